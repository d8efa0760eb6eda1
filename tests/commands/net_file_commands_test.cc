// The file and folder-search commands on both sides: each command's local
// answer beside its remote answer from a server on loopback for the same files,
// writes at the ends of files, downloads to a callback object (whole, cancelled,
// below the peer version), and handles of another link refused.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "commands/net_command_table.h"
#include "commands/net_file_commands.h"
#include "commands/net_file_fetch.h"
#include "companions/NetWeave/NetWeave.h"
#include "core/qd_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/child_process.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

// Hands the server a null IPC object, whatever number it asks for.
class NoIpcHooks : public FakeHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};

// A server whose links count as logged in as soon as they are accepted.
class OpenServer : public QDServer {
 public:
  // Options is static because it runs before the base class is built, when no member of this
  // object may be used yet.
  OpenServer(ServerHooks* hooks) : QDServer(0, nullptr, 0, Options(hooks)) {}
  // Shutdown is called here and not left to the base destructor: once this body ends, virtual
  // calls no longer reach the OnAccept below.
  ~OpenServer() override { Shutdown(); }
  // The base class handles the accept first, and only then is the record looked up, under the
  // server lock. A link without a record stays as it is, and its callback is returned all the
  // same.
  CLinkCallBack* OnAccept(u32 listen, u32 link, const char* peer) override {
    CLinkCallBack* callback = QDServer::OnAccept(listen, link, peer);
    ServerLockScope lock(this);
    if (ClientRecord* record = FindRecord(link)) record->login_state = 1;
    return callback;
  }

 private:
  static QDServerOptions Options(ServerHooks* hooks) {
    QDServerOptions options;
    options.timing = FastTiming();
    options.hooks = hooks;
    return options;
  }
};

// Collects the pieces of one download.
class Collector : public NetFileFetchSink {
 public:
  // Runs while the test thread may be reading, so it changes everything under the mutex. Pieces
  // are joined in order of arrival. Once a piece with the end mark has come, ended_ stays set,
  // even if another piece follows.
  void OnFetchPiece(const FileFetchPiece& piece) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.append(reinterpret_cast<const char*>(piece.data.data()), piece.data.size());
    ++pieces_;
    ended_ = ended_ || piece.end;
    cv_.notify_all();
  }
  // Gives false after 20 seconds without an end. The flag is tested before the wait starts, so an
  // end that came earlier is not missed.
  bool WaitEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
  }
  // Counts calls and not bytes, so an empty piece counts as well.
  bool WaitPieces(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return pieces_ >= n; });
  }
  // Returns a copy made under the lock, which the caller can compare while more pieces come in.
  std::string bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string bytes_;
  int pieces_ = 0;
  bool ended_ = false;
};

class NetFileCommandsTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs on
  // whatever was set up so far.
  void SetUp() override {
    ASSERT_TRUE(WsInitialize(0));
    server_ = std::make_unique<OpenServer>(&hooks_);
    ASSERT_TRUE(server_->Start(0, 0, 0, 0));
    transport_ = StartIocpClient();
    ASSERT_NE(transport_, 0u);
    link_ = Connect();
    ASSERT_NE(link_, nullptr);
    // The dispatcher is set without naming a link, so it holds for every link of the test until
    // TearDown sets it back to null.
    SetStreamedReplyDispatcher(&DispatchFileFetchReply);
    dir_ = env_.native_windows() + "rec/";
    // The empty file puts the folder in place for the test that creates its files there by path.
    // It also counts as one of the entries in the enumeration test.
    env_.WriteWindowsFile("rec/keep", "");
  }
  // Takes things down in reverse: the links go before the transport they were opened on, and the
  // server after both. link_ dangles from the first line on.
  void TearDown() override {
    links_.clear();
    StopIocpClient(transport_);
    server_.reset();
    SetStreamedReplyDispatcher(nullptr);
    WsUninitialize();
  }
  // Opens one more link to the same server. The fixture owns it through links_, and the caller
  // gets a borrowed pointer that stays valid when the vector grows, because only the unique_ptr
  // moves. If the link does not open, the client is destroyed and null returned.
  QDBasicClient* Connect() {
    QDBasicClientTiming timing;
    timing.reply_timeout_ms = 1500;  // a request the server drops gives up soon
    auto link = std::make_unique<QDBasicClient>(0, nullptr, server_->ListenPort(), "127.0.0.1", nullptr, timing);
    link->StartLinkThread();
    if (!link->OpenLink(transport_)) return nullptr;
    // The peer version is set by hand because commands depend on it: the download test lowers it
    // to 7 and is then refused.
    link->SetPeerInfo(kNetMsgVersion, 0);
    links_.push_back(std::move(link));
    return links_.back().get();
  }
  // Writes a file below rec/ and returns its Windows path, the form in which the commands take
  // paths.
  std::string Put(const std::string& name, const std::string& contents) {
    return plat::ToWindowsPath(env_.WriteWindowsFile("rec/" + name, contents));
  }
  // The link in the context picks the side: null runs the command on this machine, and a client
  // sends it to the server.
  static u32 File(i32 code, NetFileContext* c, void* p) { return QenNetFile_Command2(code, c, p); }
  static u32 Find(i32 code, NetFindFileContext* c, void* p) { return QenNetFindFile_Command2(code, c, p); }

  // What one side answers to the file commands on `path`, as text lines.
  std::vector<std::string> FileAnswers(QDBasicClient* link, const std::string& path) {
    std::vector<std::string> out;
    // The command runs first, then its outputs are read.
    const auto note = [&](const std::string& what, const std::function<u32()>& run, const auto& value) {
      // The value comes in as a callable, since a plain number would be worked out before the
      // command had filled its outputs.
      const u32 result = run();
      out.push_back(what + " " + std::to_string(result) + " " + std::to_string(value()));
    };
    // One context serves the whole sequence: the open puts its handle here and the later commands
    // use it, so their order matters.
    NetFileContext c = {link, 0, {0, 0}};
    NetFileOpenParams open = {path.c_str(), QD_File::modeRead, 0, 0, nullptr};
    note("open", [&] { return File(NETFILE_OPEN, &c, &open); }, [&] { return static_cast<u64>(open.length); });
    char buffer[64] = {};
    // The 99 is a marker in the output count. A command that leaves the count alone would show 99
    // in the text instead of 4.
    NetFileReadParams read = {buffer, 99, 4};
    note("read4", [&] { return File(NETFILE_READ, &c, &read); }, [&] { return static_cast<u64>(read.count_read); });
    out.push_back(std::string(buffer, read.count_read));
    // A read of nothing. The position noted after it shows whether it moved the file on from 4.
    NetFileReadParams none = {buffer, 99, 0};
    note("read0", [&] { return File(NETFILE_READ, &c, &none); }, [&] { return static_cast<u64>(none.count_read); });
    NetFileValueParams value = {0};
    note("position", [&] { return File(NETFILE_GET_POSITION, &c, &value); }, [&] { return static_cast<u64>(value.value); });
    // Mode 2 counts from the end, so -3 in a file of 10 bytes leads to position 7.
    NetFileSeekParams seek = {2, 0, -3, 0};
    note("seek-end-3", [&] { return File(NETFILE_SEEK, &c, &seek); }, [&] { return static_cast<u64>(seek.new_position); });
    // Clears the digits of the first read, so that they cannot pass for data of the next one.
    std::memset(buffer, 0, sizeof(buffer));
    // Asks for 64 bytes where 3 are left. The answer is a short read, "789", and not a failure.
    read = {buffer, 0, 64};
    note("read-past-end", [&] { return File(NETFILE_READ, &c, &read); }, [&] { return static_cast<u64>(read.count_read); });
    out.push_back(std::string(buffer, read.count_read));
    // The file is now at its end. The count starts at 7 so that an untouched count can be told
    // from a count of 0.
    read = {buffer, 7, 64};
    note("read-at-end", [&] { return File(NETFILE_READ, &c, &read); }, [&] { return static_cast<u64>(read.count_read); });
    note("seek-to-begin", [&] { return File(NETFILE_SEEK_TO_BEGIN, &c, nullptr); }, [&] { return static_cast<u64>(0); });
    note("position", [&] { return File(NETFILE_GET_POSITION, &c, &value); }, [&] { return static_cast<u64>(value.value); });
    note("seek-to-end", [&] { return File(NETFILE_SEEK_TO_END, &c, &value); }, [&] { return static_cast<u64>(value.value); });
    note("length", [&] { return File(NETFILE_GET_LENGTH, &c, &value); }, [&] { return static_cast<u64>(value.value); });
    char name[kMaxPath] = {};
    NetFilePathParams file_path = {name, static_cast<i32>(sizeof(name)), 0};
    note("path", [&] { return File(NETFILE_GET_FILE_PATH, &c, &file_path); }, [&] { return static_cast<u64>(0); });
    out.push_back(name);
    // Fills the buffer with a known letter. The first byte is noted after the call, so 122, the
    // code of z, means that nothing was written, and another number means a partial path.
    std::memset(name, 'z', sizeof(name));
    file_path = {name, static_cast<i32>(path.size()), 0};  // no room for the terminator
    note("path-short", [&] { return File(NETFILE_GET_FILE_PATH, &c, &file_path); }, [&] { return static_cast<u64>(static_cast<u8>(name[0])); });
    // Notes the handle after the close as well, so a side that leaves it set differs from one that
    // clears it.
    note("close", [&] { return File(NETFILE_CLOSE, &c, nullptr); }, [&] { return static_cast<u64>(c.handle); });
    FileStatusRecord status;
    // Zeroed first, so that a field neither side fills in still compares equal.
    std::memset(&status, 0, sizeof(status));
    // The status is asked by path, so it needs no open handle and can follow the close.
    NetFileGetStatusParams get = {path.c_str(), &status};
    note("status", [&] { return File(NETFILE_GET_STATUS, &c, &get); }, [&] { return static_cast<u64>(status.size); });
    // Of the attributes only the bits in 0x31 are compared; a difference in another bit does not
    // fail the test.
    out.push_back(std::to_string(status.modification_time) + " " + std::to_string(status.attribute & 0x31));
    return out;
  }
  // The entries of a folder as one side enumerates it.
  std::vector<std::string> Listing(QDBasicClient* link, const std::string& pattern, i32 buffer_size = kMaxPath) {
    std::vector<std::string> out;
    NetFindFileContext f = {link, 0, 0, 0};
    NetFindFirstParams first = {pattern.c_str()};
    // Without a first match there is nothing to step through or close, so the listing is the
    // single word none.
    if (Find(NETFINDFILE_FIND_FIRST, &f, &first) == 0) return {"none"};
    // The bound of 100 ends the loop even if the enumeration never reports its last entry.
    for (int i = 0; i < 100; ++i) {
      // The # filling tells a buffer the command left alone from one in which it wrote an empty
      // name.
      std::vector<char> buffer(kMaxPath + 1, '#');
      // The 9 is a marker too: it shows up in the line if the command does not set the kind.
      NetFindNextParams next = {9, buffer_size, buffer.data()};
      const u32 more = Find(NETFINDFILE_FIND_NEXT, &f, &next);
      out.push_back(std::to_string(more) + " " + std::to_string(next.kind) + " " +
                    (buffer[0] == '#' ? std::string("untouched") : std::string(buffer.data())));
      // The last entry arrives together with the result 0, so its line is stored before the loop
      // is left.
      if (more == 0) break;
    }
    Find(NETFINDFILE_CLOSE, &f, nullptr);
    // Closing has to reset the handle in the context, on both sides.
    EXPECT_EQ(f.handle, 0u);
    return out;
  }

  // Members are destroyed from the bottom up, so the environment and the hooks outlive the server,
  // which keeps using the hooks until it shuts down.
  ServerEnv env_;
  NoIpcHooks hooks_;
  std::unique_ptr<OpenServer> server_;
  u32 transport_ = 0;
  std::vector<std::unique_ptr<QDBasicClient>> links_;
  // The first link, borrowed from links_.
  QDBasicClient* link_ = nullptr;
  // The folder in its native form. It goes through ToWindowsPath before a command gets it, while
  // truncate and ReadTextFile take it as it is.
  std::string dir_;
};

// Runs the same command sequence on the same file twice and compares the lines. Equal lines alone
// could both be wrong, so a few local ones are also checked against known values.
TEST_F(NetFileCommandsTest, EachCommandAnswersTheSameLocallyAndRemotely) {
  const std::string path = Put("Same.bin", "0123456789");
  const std::vector<std::string> local = FileAnswers(nullptr, path);
  const std::vector<std::string> remote = FileAnswers(link_, path);
  EXPECT_EQ(local, remote);
  EXPECT_EQ(local[0], "open 1 10");
  EXPECT_EQ(local[1], "read4 1 4");
  EXPECT_EQ(local[2], "0123");
  EXPECT_EQ(local[7], "789");
  // A path that does not exist opens on neither side.
  NetFileContext c = {link_, 0, {0, 0}};
  const std::string missing = path + ".none";
  NetFileOpenParams open = {missing.c_str(), 0, 0, 0, nullptr};
  EXPECT_EQ(File(NETFILE_OPEN, &c, &open), 0u);
  // The same context is used again for the local side; this relies on the failed open having left
  // its handle at 0.
  c.link = nullptr;
  EXPECT_EQ(File(NETFILE_OPEN, &c, &open), 0u);
  EXPECT_EQ(c.handle, 0u);
}

TEST_F(NetFileCommandsTest, FolderEnumerationIsTheSameOnBothSides) {
  Put("b.txt", "1");
  Put("Folder/x.txt", "2");
  // 40 letters and the 4 of .txt give the 44 characters that the short buffer below is measured
  // against.
  Put(std::string(40, 'n') + ".txt", "3");
  const std::string pattern = plat::ToWindowsPath(dir_) + "*";
  const std::vector<std::string> local = Listing(nullptr, pattern);
  EXPECT_EQ(local, Listing(link_, pattern));
  ASSERT_EQ(local.size(), 6u);
  EXPECT_EQ(local[0], "1 0 ");
  EXPECT_EQ(local.back().substr(0, 2), "0 ");
  // A buffer exactly as long as the 44-character name takes nothing, on both sides.
  const std::vector<std::string> short_local = Listing(nullptr, pattern, 44);
  EXPECT_EQ(short_local, Listing(link_, pattern, 44));
  // The name needs 45 bytes with its terminator. The entry is still reported, with its kind and as
  // the last one, but the buffer is not written to.
  EXPECT_EQ(short_local.back(), "0 2 untouched");
  EXPECT_EQ(Listing(nullptr, pattern + ".none"), std::vector<std::string>{"none"});
  EXPECT_EQ(Listing(link_, pattern + ".none"), std::vector<std::string>{"none"});
}

// Does the same writes on each side and compares the files. Most results are not checked one by
// one, since a failed step shows in the positions, the length or the bytes.
TEST_F(NetFileCommandsTest, WritesAtTheEndsOfFilesGiveTheSameFile) {
  // The cast gives both list elements the same type; a bare nullptr beside a pointer would not
  // compile here.
  for (QDBasicClient* link : {static_cast<QDBasicClient*>(nullptr), link_}) {
    const std::string name = link == nullptr ? "local.bin" : "remote.bin";
    const std::string path = plat::ToWindowsPath(dir_ + name);
    NetFileContext c = {link, 0, {0, 0}};
    NetFileOpenParams open = {path.c_str(), QD_File::modeCreate | QD_File::modeReadWrite, 0, 0, nullptr};
    ASSERT_EQ(File(NETFILE_OPEN, &c, &open), 1u);
    NetFileWriteParams write = {"abcdef", 6, 0};
    EXPECT_EQ(File(NETFILE_WRITE, &c, &write), 1u);
    // Goes to offset 2 from the start, so XY replaces cd and abcdef becomes abXYef, still 6 bytes
    // long.
    NetFileSeekParams seek = {0, 0, 2, 0};
    File(NETFILE_SEEK, &c, &seek);
    write = {"XY", 2, 0};
    File(NETFILE_WRITE, &c, &write);
    NetFileValueParams end = {0};
    File(NETFILE_SEEK_TO_END, &c, &end);
    EXPECT_EQ(end.value, 6u);
    // Written at offset 6, the end, so this write makes the file longer: 7 bytes.
    write = {"!", 1, 0};
    File(NETFILE_WRITE, &c, &write);
    seek = {0, 0, 100, 0};  // past the end: the next write leaves a hole of zeros
    File(NETFILE_SEEK, &c, &seek);
    write = {"Z", 1, 0};
    File(NETFILE_WRITE, &c, &write);
    NetFileValueParams length = {0};
    File(NETFILE_GET_LENGTH, &c, &length);
    // The Z lies at offset 100, which makes 101 bytes. Offsets 7 to 99 are the hole.
    EXPECT_EQ(length.value, 101u);
    File(NETFILE_CLOSE, &c, nullptr);
  }
  const std::string local = fixtures::ReadTextFile(dir_ + "local.bin");
  EXPECT_EQ(local.substr(0, 7), "abXYef!");
  // Compares the whole files, so the hole and the last byte count too.
  EXPECT_EQ(local, fixtures::ReadTextFile(dir_ + "remote.bin"));
}

TEST_F(NetFileCommandsTest, ADownloadReachesTheCallbackObjectWhole) {
  std::string data(123456, '\0');
  // The bytes run 3, 10, 17 and so on through all 256 values. Byte 219 is a zero, so handling the
  // data as a terminated string would cut it short.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const std::string path = Put("down.bin", data);
  Collector sink;
  NetFileContext c = {link_, 0, {0, 0}};
  NetFileFetchParams fetch = {11, 0, path.c_str(), &sink, 0, 0, 0};
  // The result 1 says only that the download was asked for. The data comes later through the sink,
  // which therefore has to live until the end piece.
  ASSERT_EQ(File(NETFILE_FETCH, &c, &fetch), 1u);
  ASSERT_TRUE(sink.WaitEnd());
  EXPECT_EQ(sink.bytes(), data);
  // The server may close its file a little after the last piece has arrived, hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return server_->file_management().Count() == 0; }));
  // From an offset, and of a file that is not there: one last piece, no data.
  Collector tail;
  // The last value is the start offset: from 123000 of 123456 bytes, 456 remain.
  fetch = {12, 0, path.c_str(), &tail, 0, 0, 123000};
  ASSERT_EQ(File(NETFILE_FETCH, &c, &fetch), 1u);
  ASSERT_TRUE(tail.WaitEnd());
  EXPECT_EQ(tail.bytes(), data.substr(123000));
  Collector none;
  const std::string missing = path + ".none";
  fetch = {13, 0, missing.c_str(), &none, 0, 0, 0};
  // A missing file does not fail the command either; it shows only in what reaches the sink.
  ASSERT_EQ(File(NETFILE_FETCH, &c, &fetch), 1u);
  ASSERT_TRUE(none.WaitEnd());
  EXPECT_EQ(none.bytes(), "");
  // No local side, and no download from a peer below version 8.
  c.link = nullptr;
  EXPECT_EQ(File(NETFILE_FETCH, &c, &fetch), 0u);
  link_->SetPeerInfo(7, 0);
  c.link = link_;
  EXPECT_EQ(File(NETFILE_FETCH, &c, &fetch), 0u);
}

TEST_F(NetFileCommandsTest, ACancelledDownloadStopsAndClosesItsFile) {
  // A sparse file of 1 GiB: far longer than the download lasts before the cancel.
  const std::string path = Put("long.bin", "");
  // Growing the file with truncate writes no data, so the test gets its length without filling the
  // disk.
  ASSERT_EQ(truncate((dir_ + "long.bin").c_str(), off_t{1} << 30), 0);
  Collector sink;
  NetFileContext c = {link_, 0, {0, 0}};
  NetFileFetchParams fetch = {21, 0, path.c_str(), &sink, 0, 0, 0};
  ASSERT_EQ(File(NETFILE_FETCH, &c, &fetch), 1u);
  // Three pieces prove that the download is running, so the cancel meets an open file.
  ASSERT_TRUE(sink.WaitPieces(3));
  // The cancel repeats the number and the path of the download it is meant for.
  NetFileCancelFetchParams cancel = {21, 0, path.c_str()};
  ASSERT_EQ(File(NETFILE_CANCEL_FETCH, &c, &cancel), 1u);
  EXPECT_TRUE(WaitUntil([&] { return server_->file_management().Count() == 0; }, 10000ms));
  // What was on its way when the cancel came still arrives; then nothing more.
  size_t before = 0;
  size_t now = sink.bytes().size();
  // Compares the size every 100 ms until two readings agree, for at most 50 rounds or about 5
  // seconds. A stream that went on would leave the two values different.
  for (int i = 0; i < 50 && now != before; ++i) {
    before = now;
    std::this_thread::sleep_for(100ms);
    now = sink.bytes().size();
  }
  EXPECT_EQ(now, before) << "the stream stopped";
  EXPECT_LT(sink.bytes().size(), size_t{1} << 30);
  // A cancelled download sends no end piece, so code that waits for one after a cancel would wait
  // in vain.
  EXPECT_FALSE(sink.ended());
}

TEST_F(NetFileCommandsTest, AHandleOfAnotherLinkIsRefused) {
  const std::string path = Put("theirs.bin", "their data");
  QDBasicClient* other = Connect();
  ASSERT_NE(other, nullptr);
  NetFileContext theirs = {other, 0, {0, 0}};
  NetFileOpenParams open = {path.c_str(), 0, 0, 0, nullptr};
  ASSERT_EQ(File(NETFILE_OPEN, &theirs, &open), 1u);
  // Carries the number of the other link's handle, but sends it over the first link.
  NetFileContext mine = {link_, theirs.handle, {0, 0}};
  char buffer[16] = {};
  NetFileReadParams read = {buffer, 0, 16};
  EXPECT_EQ(File(NETFILE_READ, &mine, &read), 0u) << "no answer for a handle the link does not own";
  EXPECT_EQ(read.count_read, 0u);
  NetFileValueParams length = {0};
  EXPECT_EQ(File(NETFILE_GET_LENGTH, &mine, &length), 0u);
  read = {buffer, 0, 16};
  // The owner still reads from the first byte, so the refused read neither closed the file nor
  // moved its position.
  EXPECT_EQ(File(NETFILE_READ, &theirs, &read), 1u);
  EXPECT_EQ(std::string(buffer, read.count_read), "their data");
}

}  // namespace
