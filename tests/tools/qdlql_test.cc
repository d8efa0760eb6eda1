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
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::BinFolder;
using Child = fixtures::ChildProcess;
unsigned FreePort() { return fixtures::FreeLoopbackPort(); }
std::string ReadFile(const std::string& path) { return fixtures::ReadTextFile(path); }

constexpr char kPassword[] = "correct horse 7";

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

    // A port handed out as free can be taken by another test before the host
    // binds it: a host that cannot start is started again on a new port.
    bool serving = false;
    for (int attempt = 0; attempt < 5 && !serving; ++attempt) {
      if (host_) {
        host_->Wait(10000);
        host_.reset();
        std::remove(dir_.Child("host.log").c_str());
      }
      port_ = FreePort();
      host_ = std::make_unique<Child>(std::vector<std::string>{bin_ + "qdlql-host", "serve", "--port",
                                                               std::to_string(port_), "--accounts", accounts_},
                                      env_, dir_.Child("host.log"));
      bool failed = false;
      for (int i = 0; i < 500 && !serving && !failed; ++i) {
        const std::string log = ReadFile(dir_.Child("host.log"));
        serving = log.find("serving on port") != std::string::npos;
        failed = log.find("cannot start") != std::string::npos;
        if (!serving && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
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
