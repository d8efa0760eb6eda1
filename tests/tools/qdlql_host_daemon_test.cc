// qdlql-host and qdlql-storage as daemons: SIGHUP while serving, the account
// commands, refused account files, the listen addresses over IPv4 and IPv6,
// start failures told apart by status and text, and the terminal after Ctrl-C.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/host_fixture.h"

namespace {

using fixtures::ChildProcess;
using fixtures::ReadTextFile;

constexpr const char* kAlicePass = "alice pass 1";
constexpr const char* kBobPass = "bob pass 2";

// Whether this machine can listen on ::1 (a container may have no IPv6).
bool HaveIpv6Loopback() {
  // The port stays 0, so the system picks a free one and a failed bind speaks about the address,
  // not about a port in use. The socket is closed on both results.
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

class HostDaemonTest : public tools_test::HostFixture {
 protected:
  // The test's name goes into the tag, so tests do not share a namespace and SharedObjects can
  // find its own. No host is started here, because the tests prepare the account file and choose
  // the listen options first.
  void SetUp() override {
    tag_ = std::string("daemon-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    MakeEnv(tag_);
  }
  // Returns the exit status of the qdlql login child: 0 means logged in, and the tests take
  // anything else as refused.
  int Login(const std::string& target, const std::string& user, const std::string& password, std::string* output) {
    return RunQdlql({"login", target, user, "--password-stdin"}, password + "\n", output);
  }
  // Runs qdlql-host (or another program of the build) with `args`; its status and output.
  int Run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
          std::string* output) {
    std::vector<std::string> argv{bin_ + program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The counter gives each run its own log, so the output handed back is never mixed with that
    // of an earlier command in the same test.
    const std::string log = dir_.Child("run-" + std::to_string(runs_++) + ".log");
    ChildProcess child(argv, env_, log, input);
    const int status = child.Wait(60000);
    *output = ReadTextFile(log);
    return status;
  }
  // The shared-memory objects and lock files of this test's namespace.
  std::vector<std::string> SharedObjects() const {
    std::vector<std::string> found;
    // For process 1234 the prefix ends in "-1234."; the closing dot keeps the objects of a process
    // 12345 from matching.
    const std::string prefix = "qdlql." + tag_ + "-" + std::to_string(getpid()) + ".";
    // If the folder cannot be opened, the result is an empty list, the same as when nothing was
    // found.
    if (DIR* dir = opendir("/dev/shm")) {
      while (dirent* entry = readdir(dir)) {
        // Searching backwards from position 0 can match at the very start alone, so this is a test
        // for the prefix.
        if (std::string(entry->d_name).rfind(prefix, 0) == 0) found.push_back(entry->d_name);
      }
      closedir(dir);
    }
    return found;
  }

  // Waits (bounded) until the host's log holds `text`.
  bool WaitForLog(const std::string& text) {
    // At most 2000 rounds with 10 ms of sleep, about 20 seconds plus the time for reading the log.
    // The log is read anew in each round, since the host is still writing it.
    for (int i = 0; i < 2000; ++i) {
      if (HostLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string tag_;
  int runs_ = 0;
};

TEST_F(HostDaemonTest, SighupRereadsTheAccountFileAndTheHostServesOn) {
  ASSERT_TRUE(AddUser("alice", kAlicePass));
  ASSERT_TRUE(StartHost());
  EXPECT_NE(HostLog().find("accounts " + accounts_ + " (1 account)"), std::string::npos) << HostLog();

  // bob is added while the host runs, so the log's count has to go from 1 account to 2.
  ASSERT_TRUE(AddUser("bob", kBobPass));
  dir_.WriteFile("accounts", ReadTextFile(accounts_) + "stray line from an editor\n");
  // The mode is set again after the rewrite, because a file that group or others can write to
  // answers no login.
  chmod(accounts_.c_str(), 0600);
  host_->Signal(SIGHUP);
  // A signal is handled some time after it is sent, so the test waits for the log line before it
  // logs in.
  ASSERT_TRUE(WaitForLog("re-read (2 accounts)")) << HostLog();
  EXPECT_NE(HostLog().find("line 4 is not an account line"), std::string::npos) << HostLog();

  std::string output;
  EXPECT_EQ(Login(Target(), "bob", kBobPass, &output), 0) << output << HostLog();
  host_->Signal(SIGHUP);  // a second one changes nothing either
  EXPECT_EQ(Login(Target(), "alice", kAlicePass, &output), 0) << output << HostLog();
  EXPECT_EQ(StopHost(), 0) << HostLog();
  // This is looked at after StopHost, since a running host may still be using its objects.
  EXPECT_EQ(SharedObjects(), std::vector<std::string>{}) << "left behind after the stop";
}

TEST_F(HostDaemonTest, APlantedOrOpenAccountFileAnswersNoLogin) {
  ASSERT_TRUE(AddUser("alice", kAlicePass));
  // The mode is opened up after AddUser and before the start. The host still starts and logs the
  // reason, but it refuses a login even with the right password.
  chmod(accounts_.c_str(), 0666);
  ASSERT_TRUE(StartHost());
  EXPECT_NE(HostLog().find(accounts_ + " is writable by group or others"), std::string::npos) << HostLog();
  std::string output;
  EXPECT_NE(Login(Target(), "alice", kAlicePass, &output), 0) << output;
  EXPECT_NE(output.find("refused"), std::string::npos) << output;

  // Made private again, it counts from the next login.
  chmod(accounts_.c_str(), 0600);
  // Neither a restart nor a SIGHUP comes between the chmod and this login, so the mode is looked
  // at again without them.
  EXPECT_EQ(Login(Target(), "alice", kAlicePass, &output), 0) << output << HostLog();
}

TEST_F(HostDaemonTest, AccountCommandsEditListAndRefuseWithoutLosingTheFile) {
  std::string output;
  // One command with its standard input, its expected status and a piece of its output. An empty
  // says matches everything, because find of an empty string returns 0 and not npos.
  struct Step {
    std::vector<std::string> args;
    std::string input;
    int status;
    const char* says;  // in the output; "" = anything
  };
  // One character more than the 32 that the message names as the limit.
  const std::string long_password(33, 'p');
  // The steps build on each other and must stay in this order: alice and bob are added, the
  // attempts for carol fail, bob gets a new password, and alice is removed, so removing her again
  // fails. Status 1 means the command was understood but could not be done, 64 that the command
  // line was wrong. The last account listing also shows that passwd left bob's rights at 0100.
  const std::vector<Step> steps = {
      {{"adduser", "--accounts", accounts_, "--password-stdin", "alice"}, std::string(kAlicePass) + "\r\n", 0, "saved"},
      {{"adduser", "--accounts=" + accounts_, "--rights", "0100", "--password-stdin", "bob"}, "bob\n", 0, ""},
      {{"list", "-a", accounts_}, "", 0, "alice 0110\nbob 0100\n"},
      {{"adduser", "--accounts", accounts_, "--password-stdin", "carol"}, long_password + "\n", 1, "longer than 32"},
      {{"adduser", "--accounts", accounts_, "--rights", "zz", "--password-stdin", "carol"}, "pw\n", 64,
       "--rights: 'zz' is not a hex"},
      {{"adduser", "--accounts", accounts_, "--rights", "0001", "--password-stdin", "carol"}, "pw\n", 64,
       "no login right"},
      {{"adduser", "--accounts", accounts_, "--password-stdin", "bad\tname"}, "pw\n", 64, "control characters"},
      {{"passwd", "--accounts", accounts_, "--password-stdin", "nobody"}, "pw\n", 1, "no user \"nobody\""},
      {{"passwd", "--accounts", accounts_, "--password-stdin", "bob"}, std::string(kBobPass) + "\n", 0, ""},
      {{"deluser", "--accounts", accounts_, "alice"}, "", 0, "removed"},
      {{"deluser", "--accounts", accounts_, "alice"}, "", 1, "no user \"alice\""},
      {{"list", "--accounts", accounts_}, "", 0, "bob 0100\n"},
      {{"list", "--accounts", accounts_, "--bogus"}, "", 64, "Try 'qdlql-host --help'"},
      {{"--version"}, "", 0, "qdlql-host "},
      {{"serve", "--help"}, "", 0, "--listen"},
  };
  for (const Step& step : steps) {
    // Names the failing step by its first and last argument, for example "adduser alice".
    SCOPED_TRACE(step.args.front() + " " + step.args.back());
    EXPECT_EQ(Run("qdlql-host", step.args, step.input, &output), step.status) << output;
    EXPECT_NE(output.find(step.says), std::string::npos) << output;
  }
  ASSERT_TRUE(StartHost());
  // bob was added with another password, so this login proves that passwd took effect, and the
  // next one that deluser did.
  EXPECT_EQ(Login(Target(), "bob", kBobPass, &output), 0) << output;
  EXPECT_NE(Login(Target(), "alice", kAlicePass, &output), 0) << output;

  // The storage program shares the commands (and the file rules).
  const std::string storage_accounts = dir_.Child("storage-accounts");
  // Here --password-stdin is left out, and the password is still taken from the child's input. The
  // rights differ too: without --rights this program gives fffd, where qdlql-host gave 0110.
  EXPECT_EQ(Run("qdlql-storage", {"adduser", "--accounts", storage_accounts, "viewer"}, "pw\n", &output), 0) << output;
  EXPECT_EQ(Run("qdlql-storage", {"list", "--accounts", storage_accounts}, "", &output), 0) << output;
  EXPECT_NE(output.find("viewer fffd"), std::string::npos) << output;
  EXPECT_EQ(Run("qdlql-storage", {"serve", "--port", "70000", "--host", "a=/"}, "", &output), 64) << output;
  // The text spans the line break, so the hint has to follow directly after the error.
  EXPECT_NE(output.find("--port: '70000' is not a port (0 to 65535)\nTry 'qdlql-storage --help'"),
            std::string::npos)
      << output;
}

TEST_F(HostDaemonTest, ListensOnTheChosenAddressesOfOnePort) {
  ASSERT_TRUE(AddUser("alice", kAlicePass));
  // Asked once, so that the choice of branch and the skip at the end agree.
  const bool v6 = HaveIpv6Loopback();
  std::string output;
  if (v6) {
    ASSERT_TRUE(StartHost({"--listen", "127.0.0.1", "--listen", "[::1]"}));
    EXPECT_NE(HostLog().find("at 127.0.0.1 [::1] (recorder mode"), std::string::npos) << HostLog();
    // The address is put together after StartHost, when port_ holds the port of the running host.
    // Both addresses are tried on this one port.
    EXPECT_EQ(Login("[::1]:" + std::to_string(port_), "alice", kAlicePass, &output), 0) << output << HostLog();
    EXPECT_EQ(Login(Target(), "alice", kAlicePass, &output), 0) << output << HostLog();
    EXPECT_EQ(StopHost(), 0);
    // IPv4 only: the IPv6 loopback is not served.
    ASSERT_TRUE(StartHost({"--listen", "127.0.0.1"}));
    EXPECT_NE(Login("[::1]:" + std::to_string(port_), "alice", kAlicePass, &output), 0) << output;
    // A failed status could also follow a login that broke later, so the output must not report
    // one at all.
    EXPECT_EQ(output.find("logged in"), std::string::npos) << output;
    EXPECT_EQ(Login(Target(), "alice", kAlicePass, &output), 0) << output << HostLog();
  } else {
    ASSERT_TRUE(StartHost({"--listen", "127.0.0.1"}));
    EXPECT_EQ(Login(Target(), "alice", kAlicePass, &output), 0) << output << HostLog();
  }
  // Both branches leave a host running, and this stops it. What follows needs none, as it checks
  // command lines that are turned down.
  EXPECT_EQ(StopHost(), 0);

  // One port for a server: entries that disagree are a bad command line.
  EXPECT_EQ(Run("qdlql-host", {"serve", "--accounts", accounts_, "--listen", "127.0.0.1:6000", "--listen",
                               "127.0.0.2:6001"},
                "", &output),
            64);
  EXPECT_NE(output.find("ports 6000 and 6001 differ"), std::string::npos) << output;
  // The same conflict, this time between --port and the port inside a --listen entry.
  EXPECT_EQ(Run("qdlql-host", {"serve", "--accounts", accounts_, "--port", "6000", "--listen", "127.0.0.1:6001"},
                "", &output),
            64);
  EXPECT_NE(output.find("differs from --port"), std::string::npos) << output;
  // Skipping comes last, so that the IPv4 and command line checks have run by then even on a
  // machine without IPv6.
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here: the IPv6 half was not run";
}

TEST_F(HostDaemonTest, AFailedStartSaysWhyWithItsOwnStatus) {
  std::string output;
  // The port is taken by a listener of this test.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof(address);
  // length goes in as the size of the buffer; the port comes back in network byte order, so ntohs
  // is needed before it is printed.
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string busy = std::to_string(ntohs(address.sin_port));
  EXPECT_EQ(Run("qdlql-host", {"serve", "--accounts", accounts_, "--listen", "127.0.0.1:" + busy}, "", &output), 4);
  EXPECT_NE(output.find("cannot bind 127.0.0.1:" + busy + ": Address already in use"), std::string::npos) << output;
  close(taken);

  // Another host holds the instance lock: its pid is named.
  ASSERT_TRUE(StartHost());
  // A free port is passed on purpose: with the port ruled out as a cause, status 3 must come from
  // the instance lock and not be the 4 of a failed bind.
  EXPECT_EQ(Run("qdlql-host", {"serve", "--accounts", accounts_, "--port", std::to_string(fixtures::FreeLoopbackPort())},
                "", &output),
            3);
  EXPECT_NE(output.find("another recorder server already runs for this user (pid " + std::to_string(host_->pid()) +
                        ")"),
            std::string::npos)
      << output;
  // With this host stopped, the next start cannot fail because of the instance lock.
  EXPECT_EQ(StopHost(), 0);

  // A program folder without the library.
  const std::string lonely = dir_.Child("lonely");
  mkdir(lonely.c_str(), 0700);
  // The program alone is copied, because it looks for libQDLQLServer.so in its own folder and not
  // in the one it was built in. Status 2 stands for that failure.
  std::filesystem::copy_file(bin_ + "qdlql-host", lonely + "/qdlql-host");
  chmod((lonely + "/qdlql-host").c_str(), 0700);
  const std::string log = dir_.Child("lonely.log");
  ChildProcess alone({lonely + "/qdlql-host", "serve", "--accounts", accounts_}, env_, log);
  EXPECT_EQ(alone.Wait(20000), 2) << ReadTextFile(log);
  EXPECT_NE(ReadTextFile(log).find("cannot load " + lonely + "/libQDLQLServer.so"), std::string::npos)
      << ReadTextFile(log);
}

TEST_F(HostDaemonTest, CtrlCAtThePasswordPromptGivesTheTerminalItsEchoBack) {
  int master = -1;
  // The child gets a terminal of its own as its controlling terminal. A pipe would not do: it has
  // no echo to switch off, and a Ctrl-C byte would not become a signal.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string program = bin_ + "qdlql-host";
    execl(program.c_str(), program.c_str(), "adduser", "--accounts", accounts_.c_str(), "alice",
          static_cast<char*>(nullptr));
    // Reached when execl fails. _exit leaves at once, so the forked copy of the test program does
    // not go on running tests or exit handlers.
    _exit(127);
  }
  std::string seen;
  bool prompted = false;
  // Up to 600 waits of 50 ms, about 30 seconds of silence. The prompt may arrive in pieces, so all
  // output is collected and searched as a whole. A read of 0 or less means the child's side is
  // gone, and the assertion below then shows what was seen.
  for (int i = 0; i < 600 && !prompted; ++i) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    prompted = seen.find("new password: ") != std::string::npos;
  }
  ASSERT_TRUE(prompted) << seen;
  termios during{};
  // The prompt is written before the read starts; echo is off by then.
  ASSERT_EQ(tcgetattr(master, &during), 0);
  EXPECT_EQ(during.c_lflag & ECHO, 0u) << "the password would be shown";
  const char interrupt = 0x03;  // Ctrl-C
  // The terminal turns this byte into SIGINT for the child, as it would for a key press; the test
  // itself sends no signal here.
  ASSERT_EQ(write(master, &interrupt, 1), 1);
  int status = 0;
  // Polls for about 10 seconds. waitpid returns 0 while the child runs and its pid once it has
  // ended, which also fills status.
  for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // If the loop already collected the child, this call returns -1 and leaves status as it was. It
  // returns 0 just when the child is still running, and then the child is killed and collected, so
  // no process outlives the test.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "Ctrl-C did not end adduser";
  }
  // The child has to die of SIGINT itself, not exit with a status of its own, so that whoever
  // started it can see the interruption.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  termios after{};
  // The master side is still open, so the terminal outlives the child and can be asked what state
  // it was left in.
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "the terminal was left without echo";
  close(master);
  // No account was added in this test, so the file exists just if the interrupted adduser wrote
  // it.
  EXPECT_NE(access(accounts_.c_str(), F_OK), 0) << "nothing is saved";
}

}  // namespace
