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
#include "tests/tools/host_fixture.h"

namespace {

unsigned FreePort() { return fixtures::FreeLoopbackPort(); }

constexpr char kPassword[] = "correct horse 7";

class QdlqlTest : public tools_test::HostFixture {
 protected:
  void SetUp() override {
    MakeEnv("qdlqltest");
    ASSERT_TRUE(AddUser("alice", kPassword));
    ASSERT_TRUE(StartHost());
  }

  // Runs qdlql with `args`; returns its exit status and fills its output.
  int Run(const std::vector<std::string>& args, const std::string& input, std::string* output) {
    return RunQdlql(args, input, output, 30000);
  }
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
    // The host writes "closed" in its own time, possibly after qdlql has exited. The wait is at
    // most 200 times 10 ms, about two seconds; when it runs out, the check for "closed" below
    // fails.
    if (HostLog().find("closed") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string host_log = HostLog();
  EXPECT_NE(host_log.find("login of \"alice\" from 127.0.0.1 accepted"), std::string::npos) << host_log;
  EXPECT_NE(host_log.find("closed"), std::string::npos) << host_log;
  EXPECT_EQ(host_log.find(kPassword), std::string::npos);
}

TEST_F(QdlqlTest, PasswordFromAFile) {
  // The file ends in a Windows line break. Both characters must be cut off, since a password with
  // a trailing "\r" would not match the account. Stdin is empty, so the password must have come
  // from the file.
  const std::string file = dir_.WriteFile("password", std::string(kPassword) + "\r\n");
  std::string output;
  EXPECT_EQ(Run({"login", Target(), "alice", "--password-file", file}, "", &output), 0) << output;
}

// `input` is what the child finds on stdin; an empty string leaves it without a password there.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // "TARGET" stands for the host's address
  std::string input;
  int status;
  const char* message;
};

TEST_F(QdlqlTest, FailuresExitWithTheirStatusAndAClearMessage) {
  // The port was free a moment ago and nothing in this test listens on it, so connecting fails
  // instead of reaching a host.
  const std::string dead = "127.0.0.1:" + std::to_string(FreePort());
  // A wrong password and an unknown name get the same status 2 and the same word. 66 is expected
  // when no password can be obtained, 1 when there is no connection, and 64 for bad arguments such
  // as port 99999, which is above the highest port, 65535.
  const std::vector<FailureCase> cases = {
      {"wrong password", {"login", "TARGET", "alice", "--password-stdin"}, "wrong\n", 2, "refused"},
      {"unknown user", {"login", "TARGET", "bob", "--password-stdin"}, std::string(kPassword) + "\n", 2,
       "refused"},
      {"nobody listens", {"login", dead, "alice", "--password-stdin"}, std::string(kPassword) + "\n", 1,
       "cannot connect"},
      {"password on the command line", {"login", "TARGET", "alice", kPassword}, "", 64, "never taken from the command line"},
      {"no terminal and no password source", {"login", "TARGET", "alice"}, "", 66, "password"},
      {"missing password file", {"login", "TARGET", "alice", "--password-file", "/nonexistent/pw"}, "", 66,
       "cannot read"},
      {"bad port", {"login", "127.0.0.1:99999", "alice", "--password-stdin"}, "x\n", 64, "not a server"},
  };
  for (const FailureCase& c : cases) {
    // The rows are const and the host's port is known at run time, so the placeholder is replaced
    // in a copy.
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "TARGET") a = Target();
    std::string output;
    // An EXPECT labelled with the row's name, so a failing row can be told apart and the rest
    // still run.
    EXPECT_EQ(Run(args, c.input, &output), c.status) << c.name << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.name << ": " << output;
    // Matters most for the row that passes the password as an argument: the refusal must not
    // repeat it.
    EXPECT_EQ(output.find(kPassword), std::string::npos) << c.name;
  }
}

}  // namespace
