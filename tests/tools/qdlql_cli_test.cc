// The command lines of qdlql and qdlql-samples: help and version on stdout, one
// error line and a pointer to the help for a bad line, the exit statuses that
// tell a failed connection apart, the echo restored after Ctrl-C at a password
// prompt, the sample folder's refusals and the generated manual pages.
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/qdlql/terminal_text.h"

namespace {

namespace fs = std::filesystem;

// Runs the built programs without a host. Tests that need a peer bring their own listener or use a
// port where none is expected.
class ProgramLineTest : public ::testing::Test {
 protected:
  // Runs `program` (a file of the build's program folder, or an absolute path)
  // with `args`; its status, and what it wrote in *output (stdout and stderr,
  // or stdout alone when `stdout_only`).
  int Run(const std::string& program, const std::vector<std::string>& args, std::string* output,
          bool stdout_only = false, const std::string& input = "") {
    // The first character decides between an absolute path and a name in the program folder, so
    // program must not be empty.
    std::vector<std::string> argv{program[0] == '/' ? program : bin_ + program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The log receives both streams, so a shell drops stderr to leave stdout alone. With exec the
    // program takes the shell's place and its status reaches Wait directly. Arguments go between
    // single quotes and must not contain one.
    if (stdout_only) {
      std::string line = "exec";
      for (const std::string& a : argv) line += " '" + a + "'";
      argv = {"/bin/sh", "-c", line + " 2>/dev/null"};
    }
    // Each run gets a log of its own, so output from an earlier run cannot satisfy a later check.
    const std::string log = dir_.Child("run-" + std::to_string(runs_++) + ".log");
    fixtures::ChildProcess child(argv, env_, log, input);
    const int status = child.Wait(60000);
    *output = fixtures::ReadTextFile(log);
    return status;
  }

  fixtures::TempDir dir_;
  const std::string bin_ = fixtures::BinFolder();
  // Its value uses dir_, so it must stay declared after dir_: members are initialized in the order
  // of declaration.
  const std::vector<std::string> env_ = {"QDLQL_CONFIG_DIR=" + dir_.path() + "/config",
                                         "XDG_CONFIG_HOME=" + dir_.path(), "LC_ALL=C"};
  int runs_ = 0;
};

// The break at the end of the text adds no extra line, and an empty text gives no lines; the tests
// that count messages rely on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The command names of the overview's "Commands:" block.
std::vector<std::string> CommandNames(const std::string& overview) {
  // Collects names from the heading to the first line without a two-space indent, so a blank line
  // ends the block as well.
  std::vector<std::string> names;
  bool in_block = false;
  for (const std::string& line : Lines(overview)) {
    if (line == "Commands:") {
      in_block = true;
    } else if (in_block && line.rfind("  ", 0) == 0) {
      // The name runs from column 2 to the next space: for "  login HOST" the space is at 7, which
      // gives 5 characters. A deeper indent would give an empty name.
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (in_block) {
      break;
    }
  }
  return names;
}

TEST_F(ProgramLineTest, HelpAndVersionGoToStdoutWithStatusZero) {
  std::string overview;
  // Only stdout is captured, so help written to stderr would fail the checks below.
  ASSERT_EQ(Run("qdlql", {"--help"}, &overview, true), 0);
  const std::vector<std::string> commands = CommandNames(overview);
  // The floor guards the loop below, which would pass without testing anything if no names were
  // found.
  ASSERT_GE(commands.size(), 10u) << overview;
  EXPECT_NE(overview.find("--connect-timeout"), std::string::npos) << overview;
  for (const char* status : {"68 cannot resolve", "69 a module", "75 time-out"})
    EXPECT_NE(overview.find(status), std::string::npos) << "the statuses are documented: " << status;
  for (const std::string& command : commands) {
    std::string help;
    EXPECT_EQ(Run("qdlql", {command, "--help"}, &help, true), 0) << command;
    // rfind from position 0 tests for a prefix. The space after the command keeps avi-frame from
    // accepting the usage line of avi-frames.
    EXPECT_EQ(help.rfind("usage: qdlql " + command + " ", 0), 0u) << command << ":\n" << help;
  }
  const struct {
    const char* program;
    // The trailing space tells "qdlql " from the start of "qdlql-samples".
    const char* line;
  } versions[] = {{"qdlql", "qdlql "}, {"qdlql-samples", "qdlql-samples "}};
  for (const auto& v : versions) {
    std::string out;
    EXPECT_EQ(Run(v.program, {"--version"}, &out, true), 0) << v.program;
    EXPECT_EQ(out.rfind(v.line, 0), 0u) << out;
    EXPECT_NE(out.find("(protocol 0x"), std::string::npos) << out;
    EXPECT_EQ(Run(v.program, {"--help"}, &out, true), 0) << v.program;
    EXPECT_NE(out.find("--version"), std::string::npos) << out;
  }
}

TEST_F(ProgramLineTest, ABadLineGivesOneErrorLineAndThePointerToTheHelp) {
  // Values just outside a range are rejected with the limits named: 5 is under the 100 of
  // --timeout, 700000 over its 600000, camera 65 over 64, and 200913 has a thirteenth month. The
  // short -t is reported under its long name. Where no command is recognized, the prefix is plain
  // qdlql.
  const struct {
    std::vector<std::string> args;
    const char* command;  // the "qdlql CMD" of both lines
    std::vector<const char*> names;  // what the error line must name
  } cases[] = {
      {{"login", "127.0.0.1", "alice", "--timeout=5"}, "qdlql login", {"--timeout", "100", "600000"}},
      {{"login", "127.0.0.1", "alice", "-t", "700000"}, "qdlql login", {"--timeout", "600000"}},
      {{"login", "127.0.0.1", "alice", "--connect-timeout", "x"}, "qdlql login", {"--connect-timeout"}},
      {{"days", "127.0.0.1", "alice", "65"}, "qdlql days", {"CAMERA", "1 to 64"}},
      {{"days", "127.0.0.1", "alice", "1", "200913"}, "qdlql days", {"YYYYMM", "200913"}},
      {{"cameras", "127.0.0.1", "alice", "--fast=1"}, "qdlql cameras", {"unknown option --fast"}},
      {{"cameras", "127.0.0.1"}, "qdlql cameras", {"USER"}},
      {{"logs", "127.0.0.1", "alice", "2020", "--count", "70000"}, "qdlql logs", {"--count", "65535"}},
      {{"nosuch"}, "qdlql", {"no command named nosuch"}},
      {{"--nosuch"}, "qdlql", {"--nosuch"}},
      {{}, "qdlql", {"command"}},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(Run("qdlql", c.args, &output), 64) << output;
    const std::vector<std::string> lines = Lines(output);
    // This must stop the test on a mismatch, because both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u) << output;
    EXPECT_EQ(lines[0].rfind(std::string(c.command) + ": ", 0), 0u) << output;
    for (const char* name : c.names) EXPECT_NE(lines[0].find(name), std::string::npos) << name << ": " << output;
    EXPECT_EQ(lines[1], std::string("Try '") + c.command + " --help'") << output;
  }
}

TEST_F(ProgramLineTest, OptionValuesTakeEitherFormAndShortNames) {
  // Each form reaches the password file (status 66 names it): the line was understood.
  const std::string missing = dir_.Child("no-such-password");
  // The file does not exist, so reading it is the expected point of failure. A form the parser
  // rejected would end with 64 instead. The last line puts the option before the positional
  // arguments.
  const std::vector<std::vector<std::string>> lines = {
      {"login", "127.0.0.1", "alice", "--password-file", missing},
      {"login", "127.0.0.1", "alice", "--password-file=" + missing},
      {"login", "127.0.0.1", "alice", "-p", missing, "-t", "2000", "--connect-timeout=2000"},
      {"login", "--password-file", missing, "127.0.0.1", "alice"},
  };
  for (const auto& line : lines) {
    std::string output;
    EXPECT_EQ(Run("qdlql", line, &output), 66) << output;
    EXPECT_NE(output.find("cannot read the password file " + missing), std::string::npos) << output;
  }
}

// A loopback listener that takes connections (the kernel completes them) but
// never reads or answers; closed by the destructor.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays zero, which lets the kernel choose a free one.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The calls depend on each other and stop at the first failure, leaving port_ at 0 for the
    // test to notice. getsockname comes last because the chosen port is known once bind has
    // succeeded.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would own the same descriptor and close it a second time.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character on, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ProgramLineTest, FailedConnectionsExitWithTheirOwnStatus) {
  // It has to outlive the loop: the time-out case needs a connection that is accepted and then
  // gets no answer.
  SilentListener silent;
  ASSERT_NE(silent.port(), 0u);
  const std::string closed = std::to_string(fixtures::FreeLoopbackPort());
  // A program folder without the cryptography module.
  const std::string program = dir_.Child("program");
  fs::create_directories(program);
  // The program folder gets a copy of qdlql and links to the build's libraries, except
  // QdCrypto.so, so the module case differs from the others by that one missing file.
  fs::copy_file(bin_ + "qdlql", program + "/qdlql");
  for (const auto& entry : fs::directory_iterator(bin_)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first because size() - 3 would wrap around for a shorter name.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 && name != "QdCrypto.so")
      fs::create_symlink(entry.path(), program + "/" + name);
  }
  // Names under .invalid are reserved and do not resolve. The module case aims at a closed port,
  // yet must give 69 and not 1, so the missing module is what gets reported. The unclosed bracket
  // gives 64.
  const struct {
    const char* name;
    std::string program;
    std::string target;
    int status;
    std::string message;
  } cases[] = {
      {"nobody listens", "qdlql", "127.0.0.1:" + closed, 1, "cannot connect to 127.0.0.1:" + closed + ": "},
      {"nobody listens on IPv6 loopback", "qdlql", "[::1]:" + closed, 1, "cannot connect to [::1]:" + closed},
      {"a name that does not resolve", "qdlql", "qdlql-test.invalid", 68, "cannot resolve qdlql-test.invalid"},
      {"a server that never answers", "qdlql", "127.0.0.1:" + std::to_string(silent.port()), 75, "within 500 ms"},
      {"no cryptography module", program + "/qdlql", "127.0.0.1:" + closed, 69, "QdCrypto.so"},
      {"an address with an open bracket", "qdlql", "[::1:" + closed, 64, "not a server address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    // The short time-out keeps the silent server case quick, and its value comes back in the
    // expected "within 500 ms".
    EXPECT_EQ(Run(c.program, {"login", c.target, "alice", "--password-stdin", "--timeout", "500"}, &output, false,
                  "pw\n"),
              c.status)
        << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    // Unlike the bad lines above, a bad address here prints its one message without a pointer to
    // the help.
    EXPECT_EQ(Lines(output).size(), 1u) << "one message: " << output;
  }
  // The OS reason comes once, not the library's words beside ours.
  std::string output;
  Run("qdlql", {"login", "127.0.0.1:" + closed, "alice", "--password-stdin"}, &output, false, "pw\n");
  EXPECT_NE(output.find("Connection refused"), std::string::npos) << output;
  // The count is case-sensitive: "cannot connect to" counts, while the system's "Connection
  // refused" does not.
  EXPECT_EQ(Count(output, "connect"), 1u) << output;
}

// Reads the pseudo-terminal until `text` shows (or 30 s pass); what came.
std::string ReadUntil(int master, const std::string& text) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The whole text so far is searched again after each read, so a prompt split over two reads is
  // still found.
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // Waiting 100 ms at a time lets the loop notice the deadline when nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(master, buffer, sizeof buffer);
    // Zero is the end of the stream; on Linux a read also fails once the other side of the
    // terminal has been closed.
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return seen;
}

TEST_F(ProgramLineTest, CtrlCAtThePasswordPromptLeavesTheEchoOn) {
  const std::string program = bin_ + "qdlql";
  int master = -1;
  // The child needs a controlling terminal of its own, so that the interrupt character becomes a
  // SIGINT for it and the echo flag can be observed from here.
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("LC_ALL", "C", 1);
    // The argument list is variadic, so its end needs a null of pointer type.
    execl(program.c_str(), program.c_str(), "login", "127.0.0.1:1", "alice", static_cast<char*>(nullptr));
    // Reached when execl fails. _exit skips the exit handlers and buffered output inherited from
    // the test process.
    _exit(127);
  }
  const std::string prompt = ReadUntil(master, "password: ");
  ASSERT_NE(prompt.find("password: "), std::string::npos) << prompt;
  termios during{};
  // The settings are read once the prompt is visible, so the echo must already be off by the time
  // the prompt appears.
  ASSERT_EQ(tcgetattr(master, &during), 0);
  EXPECT_EQ(during.c_lflag & ECHO, 0u) << "the prompt turned the echo off";
  // The byte is typed as a user would type it; the terminal turns it into the signal, which works
  // as long as the program leaves signal keys enabled.
  ASSERT_EQ(write(master, "\x03", 1), 1);  // the terminal's interrupt character
  int status = 0;
  pid_t done = 0;
  // WNOHANG gives 0 while the child runs. 3000 rounds with a 10 ms pause allow it about 30 s.
  for (int i = 0; i < 3000 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) {
      ReadUntil(master, "");  // drain
      poll(nullptr, 0, 10);
    }
  }
  // A child that hangs is killed and then reaped, so it does not outlast the test.
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "qdlql did not end on Ctrl-C";
  }
  // Death by SIGINT is required, not an ordinary exit, so a calling shell can see that the program
  // was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  termios after{};
  // The terminal outlives the child while master is open, so this reads the state the child left
  // behind.
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "the echo is back on";
  close(master);
}

TEST(TerminalText, ControlCharactersAndBrokenUtf8AreShownAsCodes) {
  // Control bytes and broken UTF-8 become \x and two lowercase hex digits for each byte, while
  // backslashes and whole characters pass through. The literal with \x9b is split so that the
  // digits of 31m do not join the escape, and the one with a NUL gives its length, because the
  // text would otherwise end there.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Gate 1", "Gate 1"},
      {"C:\\rec\\CAM01", "C:\\rec\\CAM01"},
      {"name\nlogin of \"admin\" accepted", "name\\x0alogin of \"admin\" accepted"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {"tab\there\r", "tab\\x09here\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"Caf\xc3\xa9 \xe6\x97\xa5", "Caf\xc3\xa9 \xe6\x97\xa5"},  // UTF-8 stays
      {"csi \xc2\x9b" "31m", "csi \\xc2\\x9b31m"},                  // a C1 control in UTF-8 form
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
      {"cut \xe6\x97", "cut \\xe6\\x97"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(qdlql::EscapeText(c.in), c.out) << c.in;
}

TEST_F(ProgramLineTest, SamplesRefuseAFolderTheyCouldSpoil) {
  // The file's content serves as a witness: it is read again after the refusals and after --force.
  dir_.WriteFile("full/keep.txt", "mine");
  fs::create_directories(dir_.Child("empty"));
  // After -- the text -rf is a folder name and no option, and it is still refused.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"an empty argument", {""}, 64, "FOLDER is empty"},
      {"a folder that looks like an option", {"--", "-rf"}, 64, "starts with '-'"},
      {"an unknown option", {"-x", dir_.Child("new3")}, 64, "-x"},
      {"a folder with files", {dir_.Child("full")}, 64, "is not empty"},
      {"a file", {dir_.Child("full/keep.txt")}, 64, "is no folder"},
      {"both kinds at once", {dir_.Child("new2"), "--log-databases", "--watermark-key", "k.pem"}, 64, "not together"},
      {"no folder", {}, 64, "FOLDER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    EXPECT_EQ(Run("qdlql-samples", c.args, &output), c.status) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_NE(output.find("Try 'qdlql-samples --help'"), std::string::npos) << output;
  }
  // A refusal must come before any writing: the existing file is unchanged and neither new2 nor
  // new3 has been made.
  EXPECT_EQ(fixtures::ReadTextFile(dir_.Child("full/keep.txt")), "mine");
  EXPECT_FALSE(fs::exists(dir_.Child("new2")));
  EXPECT_FALSE(fs::exists(dir_.Child("new3")));
  std::string output;
  // A folder that is empty, or that does not exist yet, is accepted without --force.
  EXPECT_EQ(Run("qdlql-samples", {dir_.Child("empty")}, &output), 0) << output;
  EXPECT_TRUE(fs::exists(dir_.Child("empty/QenMulti.ini")));
  EXPECT_EQ(Run("qdlql-samples", {dir_.Child("new")}, &output), 0) << output;
  EXPECT_EQ(Run("qdlql-samples", {"--force", dir_.Child("full")}, &output), 0) << output;
  EXPECT_TRUE(fs::exists(dir_.Child("full/QenMulti.ini")));
  EXPECT_EQ(fixtures::ReadTextFile(dir_.Child("full/keep.txt")), "mine") << "--force keeps other files";
}

// The page's text without the roff escapes of '-'.
std::string PageText(const std::string& name) {
  std::string text = fixtures::ReadTextFile(fixtures::BinFolder() + "../share/man/man1/" + name + ".1");
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the backslash is skipped; the dash is added in the next round, so \-\-port becomes
    // --port and option names can be searched as typed.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') continue;
    plain += text[i];
  }
  return plain;
}

TEST(ManualPages, EachProgramHasAPageNamingItsOptions) {
  const struct {
    const char* program;
    std::vector<const char*> names;
  } pages[] = {
      {"qdlql", {"--password-file", "--password-stdin", "--connect-timeout", "avi-save", "--keyframes", "--yes"}},
      {"qdlql-samples", {"--force", "--watermark-key", "--log-databases"}},
      {"qdlql-host", {"serve", "adduser", "--accounts", "--port"}},
      {"qdlql-storage", {"serve", "--host", "--accounts"}},
  };
  for (const auto& page : pages) {
    const std::string text = PageText(page.program);
    // An empty text stands for a page that is absent, and the test stops there instead of
    // reporting each name.
    ASSERT_FALSE(text.empty()) << "no page for " << page.program;
    EXPECT_NE(text.find(".TH "), std::string::npos) << page.program;
    EXPECT_NE(text.find(".SH NAME"), std::string::npos) << page.program;
    EXPECT_NE(text.find(std::string(page.program) + " "), std::string::npos) << page.program;
    for (const char* name : page.names) EXPECT_NE(text.find(name), std::string::npos) << page.program << ": " << name;
  }
}

}  // namespace
