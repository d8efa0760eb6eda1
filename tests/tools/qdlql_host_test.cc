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

#include "tests/fixtures/temp_dir.h"

namespace {

std::string BinFolder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  self[n > 0 ? n : 0] = '\0';
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1);
}

unsigned FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with its own environment; its stdout and stderr go to a file.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& output,
        const std::string& input = "") {
    int in_pipe[2];
    if (pipe(in_pipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in_pipe[0], 0);
      close(in_pipe[1]);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in_pipe[0]);
    if (!input.empty()) (void)!write(in_pipe[1], input.data(), input.size());
    close(in_pipe[1]);
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or -1 when it did not end within timeout_ms (or died by a signal).
  int Wait(int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void Signal(int number) { kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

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
  Child host({BinFolder() + "qdlql_lib_host", std::to_string(FreePort()), std::to_string(FreePort())}, env_, output);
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadFile(accounts_);
  EXPECT_NE(text.find("\nalice:0110:"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret-pass"), std::string::npos);
  EXPECT_EQ(ReadFile(output).find("s3cret-pass"), std::string::npos);

  Child bad({Host(), "adduser", "--accounts", accounts_, "--password-stdin", "bad:name"}, env_, output, "x\n");
  EXPECT_EQ(bad.Wait(10000), 1);
}

TEST_F(HostTest, ServesKeepAlivesRefusesASecondInstanceAndStopsOnSigterm) {
  const unsigned port = FreePort();
  const std::string output = dir_.Child("serve.out");
  Child server({Host(), "serve", "--port", std::to_string(port), "--accounts", accounts_, "--recorder", windows_},
               env_, output);
  int fd = -1;
  for (int i = 0; i < 300 && fd < 0; ++i) {
    fd = Connect(port);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fd, 0) << ReadFile(output);
  timeval limit{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  unsigned char note[80];
  std::size_t got = 0;
  while (got < sizeof(note)) {
    const ssize_t n = recv(fd, note + got, sizeof(note) - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  ASSERT_EQ(got, sizeof(note)) << "no keep-alive arrived";
  uint32_t size = 0;
  std::memcpy(&size, note + 8, 4);
  EXPECT_EQ(note[1], 4) << "category";
  EXPECT_EQ(note[2], 7) << "code";
  EXPECT_EQ(size, 80u);

  const std::string second_output = dir_.Child("second.out");
  Child second({Host(), "serve", "--port", std::to_string(FreePort()), "--accounts", accounts_}, env_,
               second_output);
  EXPECT_EQ(second.Wait(10000), 3);
  EXPECT_NE(ReadFile(second_output).find("another recorder server already runs"), std::string::npos)
      << ReadFile(second_output);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0) << ReadFile(output);
  EXPECT_NE(ReadFile(output).find("link from 127.0.0.1:"), std::string::npos) << ReadFile(output);
  EXPECT_LT(Connect(port), 0) << "the port is closed after the stop";
}

}  // namespace
