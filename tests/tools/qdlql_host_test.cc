// Tests with real host processes: qdlql-host serves a port that answers
// keep-alives, refuses a second instance, stops on SIGTERM and keeps only password
// hashes; the test host checks the life-cycle exports inside a real library load.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "companions/QdCrypto/QdCrypto.h"
#include "protocol/session_messages.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::BinFolder;
using Child = fixtures::ChildProcess;
unsigned FreePort() { return fixtures::FreeLoopbackPort(); }
std::string ReadFile(const std::string& path) { return fixtures::ReadTextFile(path); }

// On success the caller owns the descriptor and must close it. On failure the socket is closed
// here and -1 comes back, so a retry loop leaks nothing.
int Connect(unsigned port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  close(fd);
  return -1;
}

// The children of one test share env_, and with it one object namespace made of the process id and
// the test name. For process 4711 the first test below gets
// "hosttest4711-LibraryLifeCycleInARealHost", so parallel runs do not meet each other's hosts.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = dir_.Child("windows");
    mkdir(windows_.c_str(), 0700);
    dir_.WriteFile("windows/QenMulti.ini", "[General]\nLocation=Recorder7\n");
    env_ = {"QDLQL_OBJECT_NAMESPACE=hosttest" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            "QDLQL_WINDOWS_DIR=" + windows_, "HOME=" + dir_.path(), "XDG_CONFIG_HOME=" + dir_.Child("config"),
            "QDLQL_RUNTIME_DIR=" + dir_.path(), "QDLQL_KEEPALIVE_MS=200"};
    // Just a path: the fixture does not create the file, so it exists only in tests that run
    // adduser.
    accounts_ = dir_.Child("accounts");
  }
  std::string Host() const { return BinFolder() + "qdlql-host"; }

  fixtures::TempDir dir_;
  std::string windows_;
  std::string accounts_;
  std::vector<std::string> env_;
};

TEST_F(HostTest, LibraryLifeCycleInARealHost) {
  const std::string output = dir_.Child("lib_host.out");
  Child host({std::string(QDLQL_LIB_HOST), std::to_string(FreePort()), std::to_string(FreePort())}, env_, output);
  EXPECT_EQ(host.Wait(20000), 0) << ReadFile(output);
  EXPECT_NE(ReadFile(output).find("ALL OK"), std::string::npos) << ReadFile(output);
}

TEST_F(HostTest, AddUserKeepsOnlyASaltedHash) {
  const std::string output = dir_.Child("adduser.out");
  Child add({Host(), "adduser", "--accounts", accounts_, "--password-stdin", "alice"}, env_, output,
            "s3cret-pass\n");
  ASSERT_EQ(add.Wait(10000), 0) << ReadFile(output);
  struct stat st {};
  ASSERT_EQ(stat(accounts_.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode; what is left must be read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadFile(accounts_);
  // The leading newline means the entry must start a line and cannot be the first line of the
  // file. The 0110 field is what the login test later sees as rights 0x0110.
  EXPECT_NE(text.find("\nalice:0110:"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret-pass"), std::string::npos);
  EXPECT_EQ(ReadFile(output).find("s3cret-pass"), std::string::npos);

  // The colon separates the fields of an accounts line, as in "alice:0110:", so a name that holds
  // one could not be told from its neighbour field.
  Child bad({Host(), "adduser", "--accounts", accounts_, "--password-stdin", "bad:name"}, env_, output, "x\n");
  EXPECT_EQ(bad.Wait(10000), 64) << "a bad user name is a bad command line";
}

TEST_F(HostTest, ServesKeepAlivesRefusesASecondInstanceAndStopsOnSigterm) {
  const unsigned port = FreePort();
  const std::string output = dir_.Child("serve.out");
  Child server({Host(), "serve", "--port", std::to_string(port), "--accounts", accounts_, "--recorder", windows_},
               env_, output);
  int fd = -1;
  // The child is started without waiting for its port to listen, so early connects are refused.
  // 300 tries with 10 ms pauses give it about 3 seconds.
  for (int i = 0; i < 300 && fd < 0; ++i) {
    fd = Connect(port);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fd, 0) << ReadFile(output);
  // Without a limit a silent host would block recv forever. The environment sets keep-alives to
  // 200 ms, so 3 seconds leaves room for many of them.
  timeval limit{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  unsigned char note[80];
  std::size_t got = 0;
  // TCP may deliver the 80 bytes in pieces, so they are gathered until the buffer is full. A
  // closed link, an error and the timeout all end the loop early, and the check on got reports it.
  while (got < sizeof(note)) {
    const ssize_t n = recv(fd, note + got, sizeof(note) - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Closed before the checks, because a failing ASSERT leaves the function and would skip a later
  // close.
  close(fd);
  ASSERT_EQ(got, sizeof(note)) << "no keep-alive arrived";
  uint32_t size = 0;
  std::memcpy(&size, note + 8, 4);
  EXPECT_EQ(note[1], 4) << "category";
  EXPECT_EQ(note[2], 7) << "code";
  EXPECT_EQ(size, 80u);

  const std::string second_output = dir_.Child("second.out");
  // It gets a port of its own but the same env_, so the refusal cannot come from a port clash. The
  // first server must still be running at this point.
  Child second({Host(), "serve", "--port", std::to_string(FreePort()), "--accounts", accounts_}, env_,
               second_output);
  EXPECT_EQ(second.Wait(10000), 3);
  EXPECT_NE(ReadFile(second_output).find("another recorder server already runs"), std::string::npos)
      << ReadFile(second_output);

  server.Signal(SIGTERM);
  // Waiting for the exit first means the output file is complete when the next line searches it.
  EXPECT_EQ(server.Wait(5000), 0) << ReadFile(output);
  EXPECT_NE(ReadFile(output).find("link from 127.0.0.1:"), std::string::npos) << ReadFile(output);
  EXPECT_LT(Connect(port), 0) << "the port is closed after the stop";
}

// --- Logins over a raw TCP client -----------------------------------------------------

bool SendAll(int fd, const u8* data, size_t length) {
  while (length > 0) {
    // A peer that has closed the link would otherwise raise SIGPIPE and kill the whole test
    // program; with this flag send just fails. A short send is continued from where it stopped.
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// True means exactly `length` bytes were read. A closed link, an error and a timeout all give
// false, and data may then be partly filled.
bool RecvAll(int fd, u8* data, size_t length) {
  while (length > 0) {
    const ssize_t n = recv(fd, data, length, 0);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The next message that is not a keep-alive; empty when the link ends or is silent.
std::vector<u8> ReadMessage(int fd) {
  for (;;) {
    std::vector<u8> message(64);
    if (!RecvAll(fd, message.data(), 64)) return {};
    u32 size = 0;
    std::memcpy(&size, message.data() + 8, 4);
    // The size at offset 8 counts the 64-byte header too. A smaller value would make the unsigned
    // size - 64 wrap to a huge length, and the upper bound of 1 MiB keeps a garbled header from
    // asking for a giant buffer. Exactly 64 is valid and leaves no body to read.
    if (size < 64 || size > 1 << 20) return {};
    message.resize(size);
    if (!RecvAll(fd, message.data() + 64, size - 64)) return {};
    // Skipped only after its body has been read: an 80-byte keep-alive has 16 more bytes after the
    // header, and leaving them would make the next header start in the wrong place.
    if (message[1] == 4 && message[2] == 7) continue;
    return message;
  }
}

// The number of bytes to send comes from the request's own header. An empty result stands for a
// failed send as well as for a missing reply.
std::vector<u8> Roundtrip(int fd, const NetMsgPtr& request) {
  u32 size = 0;
  std::memcpy(&size, request.get() + 8, 4);
  if (!SendAll(fd, request.get(), size)) return {};
  return ReadMessage(fd);
}

class HostLoginTest : public HostTest {
 protected:
  void SetUp() override {
    // Must come first: it fills env_, windows_ and accounts_, which the steps below use.
    HostTest::SetUp();
    // XDG_CONFIG_HOME points at the config folder, so the children find this file there. The limit
    // of one user is what the second link in the test below runs into.
    dir_.WriteFile("config/qdlql/HKEY_CURRENT_USER.ini",
                   "[Software\\Quendra\\Marshal Desk\\Network]\nMaxUserQL=dword:00000001\n");
    Child add({Host(), "adduser", "--accounts", accounts_, "--password-stdin", "alice"}, env_,
              dir_.Child("adduser.out"), "open sesame\n");
    // The account has to be in the file before the server starts. A failure here ends SetUp with
    // server_ still null.
    ASSERT_EQ(add.Wait(20000), 0) << ReadFile(dir_.Child("adduser.out"));
    port_ = FreePort();
    output_ = dir_.Child("serve.out");
    server_ = std::make_unique<Child>(
        std::vector<std::string>{Host(), "serve", "--port", std::to_string(port_), "--accounts", accounts_,
                                 "--recorder", windows_},
        env_, output_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed, so there may be no server to stop.
    if (server_ != nullptr) {
      server_->Signal(SIGTERM);
      EXPECT_EQ(server_->Wait(5000), 0) << ReadFile(output_);
    }
  }
  // A link to the server (retried while it starts or while a closed link's
  // place is still taken); -1 when none came up.
  int Open() {
    // About 5 seconds in all. A descriptor only proves that the TCP connection came up; a server
    // at its user limit may still close it, which callers notice as an empty reply.
    for (int i = 0; i < 500; ++i) {
      const int fd = Connect(port_);
      if (fd >= 0) {
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        return fd;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Key exchange, then the enciphered login of `credential`.
  std::vector<u8> EncipheredLogin(int fd, const std::string& credential) {
    const std::vector<u8> key_reply = Roundtrip(fd, BuildMsgSession3Req());
    // No answer at all: the server closed the link (its place was still taken).
    if (key_reply.empty()) return {};
    std::span<const u8> key;
    if (!ReadMsgSession3Reply(NetMsg(key_reply.data(), static_cast<u32>(key_reply.size())), &key) || key.empty()) {
      // ASSERT macros need a void function, so the failure is recorded by hand and an empty reply
      // is returned.
      ADD_FAILURE() << "no public key";
      return {};
    }
    const u32 context = QdCrypInit(1, 0);
    QdCryptResult* blob = QdEncryptByKey(context, key.data(), static_cast<u32>(key.size()),
                                         reinterpret_cast<const u8*>(credential.data()),
                                         static_cast<u32>(credential.size()));
    std::vector<u8> reply;
    if (blob != nullptr) {
      // The span borrows the blob's bytes, so the blob is freed only after the round trip. If
      // encryption gave no blob, reply stays empty.
      reply = Roundtrip(fd, BuildMsgSession4Req(1, 1, 0, 0, std::span<const u8>(blob->data, blob->length)));
    }
    QdFreeCryptBuffer(blob);
    QdCrypUninit(context);
    return reply;
  }
  unsigned port_ = 0;
  std::string output_;
  std::unique_ptr<Child> server_;
};

TEST_F(HostLoginTest, EncipheredLoginSeesTheRightsAndRefusalsSeeTheirResults) {
  const int fd = Open();
  ASSERT_GE(fd, 0) << ReadFile(output_);
  const std::vector<u8> reply = EncipheredLogin(fd, "alice:open sesame");
  ASSERT_EQ(reply.size(), 340u) << ReadFile(output_);
  SessionLoginReply got;
  ASSERT_TRUE(ReadMsgSession4Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &got));
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.server_name, "Recorder7");
  EXPECT_STREQ(got.user_block.user_name, "alice");
  EXPECT_EQ(got.user_block.password[0], '\0');
  EXPECT_EQ(got.user_block.rights, 0x0110);
  EXPECT_EQ(got.user_block.camera_mask0[3], 0xFFFF);
  EXPECT_EQ(got.user_block.camera_mask1[0], 0xFFFF);

  // The user limit (1): a second link is closed at once.
  const int second = Connect(port_);
  // Connecting succeeds even though the place is taken, because the refusal comes afterwards as an
  // orderly close. recv then gives 0, while a timeout would give -1 and fail the check. The first
  // link must stay open until then.
  ASSERT_GE(second, 0);
  timeval limit{5, 0};
  setsockopt(second, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  u8 byte = 0;
  EXPECT_EQ(recv(second, &byte, 1, 0), 0) << "refused by the user limit";
  close(second);
  close(fd);

  struct Case {
    const char* name;
    std::string credential;
    u8 version;
    bool enciphered;
    u32 size;
    u8 result;
  };
  // A wrong password and an unknown user get the same size and result, so the reply does not tell
  // them apart. The plain form gets a short 104-byte reply, with result 0 for version 0x35 and 3
  // for 0x18.
  const Case cases[] = {
      {"wrong password", "alice:open says me", 0x35, true, 340, 0},
      {"unknown user", "bob:open sesame", 0x35, true, 340, 0},
      {"legacy plain form", "alice:open sesame", 0x35, false, 104, 0},
      {"too old a version", "alice:open sesame", 0x18, false, 104, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Until the server has seen the previous link close, the user limit (1)
    // closes a new one at once: try again for a while.
    std::vector<u8> answer;
    for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // A refused link is already closed by the server, so each attempt needs a new one.
      const int link = Open();
      ASSERT_GE(link, 0);
      if (c.enciphered) {
        answer = EncipheredLogin(link, c.credential);
      } else {
        NetMsgPtr request = BuildMsgSession4Req(
            0, 0, 0, 0, std::span<const u8>(reinterpret_cast<const u8*>(c.credential.data()), c.credential.size()));
        // Byte 0 of the finished message holds the version; overwriting it after the build lets
        // one builder serve both plain cases.
        request.get()[0] = c.version;
        answer = Roundtrip(link, request);
      }
      // Closed on each attempt, since a link left open would hold the single place and block the
      // next one.
      close(link);
    }
    ASSERT_EQ(answer.size(), c.size) << ReadFile(output_);
    // Offset 64 is the first byte after the header. The size check above guarantees that it
    // exists.
    EXPECT_EQ(answer[64], c.result);
    if (c.size == 340) {
      // This is offset 178, which lies beyond the end of a 104-byte reply, hence the condition on
      // the size.
      EXPECT_EQ(answer[104 + 74], 0) << "no rights";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the closed link frees its place
  }
  const std::string log = ReadFile(output_);
  EXPECT_NE(log.find("login of \"alice\" from 127.0.0.1 accepted"), std::string::npos) << log;
  EXPECT_NE(log.find("login of \"bob\" from 127.0.0.1 refused"), std::string::npos) << log;
  // The fragment covers the password of every case but the wrong one, whose text is "open says
  // me".
  EXPECT_EQ(log.find("sesame"), std::string::npos) << "no password in the host's log";
}

}  // namespace
