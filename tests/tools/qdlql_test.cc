// qdlql login end to end: a real qdlql-host child serves loopback with an account
// file, and qdlql children log in to it; their exit status and output per
// outcome, the password sources, and that no password reaches the output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace {

constexpr char kPassword[] = "correct horse 7";

std::string BinFolder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  self[n > 0 ? n : 0] = '\0';
  const std::string path(self);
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with its own environment, `input` on its stdin and its
// stdout and stderr in a file.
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
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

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

class QdlqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {"QDLQL_WINDOWS_DIR=" + dir_.path() + "/windows", "QDLQL_CONFIG_DIR=" + dir_.path() + "/config",
            "QDLQL_OBJECT_NAMESPACE=qdlqltest-" + std::to_string(getpid()), "XDG_CONFIG_HOME=" + dir_.path(),
            "TZ=UTC", "LC_ALL=C"};
    dir_.WriteFile("windows/.keep", "");
    accounts_ = dir_.Child("accounts");
    Child add({bin_ + "qdlql-host", "adduser", "--accounts", accounts_, "--password-stdin", "alice"}, env_,
              dir_.Child("adduser.log"), std::string(kPassword) + "\n");
    ASSERT_EQ(add.Wait(20000), 0) << ReadFile(dir_.Child("adduser.log"));

    port_ = FreePort();
    host_ = std::make_unique<Child>(std::vector<std::string>{bin_ + "qdlql-host", "serve", "--port",
                                                             std::to_string(port_), "--accounts", accounts_},
                                    env_, dir_.Child("host.log"));
    bool serving = false;
    for (int i = 0; i < 500 && !serving; ++i) {
      serving = ReadFile(dir_.Child("host.log")).find("serving on port") != std::string::npos;
      if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(serving) << ReadFile(dir_.Child("host.log"));
  }
  void TearDown() override {
    if (host_) {
      host_->Signal(SIGTERM);
      EXPECT_EQ(host_->Wait(10000), 0) << "the host stops cleanly";
    }
  }

  // Runs qdlql with `args`; returns its exit status and fills its output.
  int Run(const std::vector<std::string>& args, const std::string& input, std::string* output) {
    std::vector<std::string> argv{bin_ + "qdlql"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = dir_.Child("qdlql-" + std::to_string(runs_++) + ".log");
    Child child(argv, env_, log, input);
    const int status = child.Wait(30000);
    *output = ReadFile(log);
    return status;
  }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

  fixtures::TempDir dir_;
  const std::string bin_ = BinFolder();
  std::vector<std::string> env_;
  std::string accounts_;
  unsigned port_ = 0;
  std::unique_ptr<Child> host_;
  int runs_ = 0;
};

TEST_F(QdlqlTest, LoginPrintsThePeerAndTheRights) {
  std::string output;
  ASSERT_EQ(Run({"login", Target(), "alice", "--password-stdin"}, std::string(kPassword) + "\n", &output), 0)
      << output;
  EXPECT_NE(output.find("logged in to " + Target() + " as alice"), std::string::npos) << output;
  EXPECT_NE(output.find("peer version: 53"), std::string::npos) << output;
  EXPECT_NE(output.find("peer kind: 0 (recorder)"), std::string::npos) << output;
  EXPECT_NE(output.find("peer name: "), std::string::npos) << output;
  EXPECT_NE(output.find("rights: 0x0110"), std::string::npos) << output;
  EXPECT_NE(output.find("cameras (mask 0): 1-64"), std::string::npos) << output;
  EXPECT_NE(output.find("cameras (mask 1): 1-64"), std::string::npos) << output;
  EXPECT_EQ(output.find(kPassword), std::string::npos) << "the password is never printed";
  // The host saw the login and the link's end.
  for (int i = 0; i < 200; ++i) {
    if (ReadFile(dir_.Child("host.log")).find("closed") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string host_log = ReadFile(dir_.Child("host.log"));
  EXPECT_NE(host_log.find("login of \"alice\" from 127.0.0.1 accepted"), std::string::npos) << host_log;
  EXPECT_NE(host_log.find("closed"), std::string::npos) << host_log;
  EXPECT_EQ(host_log.find(kPassword), std::string::npos);
}

TEST_F(QdlqlTest, PasswordFromAFile) {
  const std::string file = dir_.WriteFile("password", std::string(kPassword) + "\r\n");
  std::string output;
  EXPECT_EQ(Run({"login", Target(), "alice", "--password-file", file}, "", &output), 0) << output;
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // "TARGET" stands for the host's address
  std::string input;
  int status;
  const char* message;
};

TEST_F(QdlqlTest, FailuresExitWithTheirStatusAndAClearMessage) {
  const std::string dead = "127.0.0.1:" + std::to_string(FreePort());
  const std::vector<FailureCase> cases = {
      {"wrong password", {"login", "TARGET", "alice", "--password-stdin"}, "wrong\n", 2, "refused"},
      {"unknown user", {"login", "TARGET", "bob", "--password-stdin"}, std::string(kPassword) + "\n", 2,
       "refused"},
      {"nobody listens", {"login", dead, "alice", "--password-stdin"}, std::string(kPassword) + "\n", 1,
       "cannot connect"},
      {"password on the command line", {"login", "TARGET", "alice", kPassword}, "", 64, "usage"},
      {"no terminal and no password source", {"login", "TARGET", "alice"}, "", 66, "password"},
      {"missing password file", {"login", "TARGET", "alice", "--password-file", "/nonexistent/pw"}, "", 66,
       "cannot read"},
      {"bad port", {"login", "127.0.0.1:99999", "alice", "--password-stdin"}, "x\n", 64, "not a server"},
  };
  for (const FailureCase& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "TARGET") a = Target();
    std::string output;
    EXPECT_EQ(Run(args, c.input, &output), c.status) << c.name << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.name << ": " << output;
    EXPECT_EQ(output.find(kPassword), std::string::npos) << c.name;
  }
}

}  // namespace
