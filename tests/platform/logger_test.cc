// Logger: events on stderr and debug lines off by default, levels and their
// settings, the line form (ISO 8601 time with zone, none under journald), the
// host's handler, one line per call, whole lines from many threads, and secrets
// that never reach the output.
#include "platform/logger.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/temp_dir.h"

namespace {

// Captures logged lines through the sink and restores the logger afterwards.
class LoggerTest : public ::testing::Test {
 protected:
  // The target is read before the sink goes in, so TearDown can put back what the test found. The
  // sink stores its own std::string of each line, so lines_ does not depend on the view after the
  // call returns.
  void SetUp() override {
    saved_target_ = plat::GetLogTarget();
    plat::SetLogSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The sink's lambda captures this, so it has to be removed before the fixture is destroyed.
  // Tests that removed the sink themselves simply repeat that step here.
  void TearDown() override {
    plat::SetLogSinkForTesting(nullptr);
    plat::SetLogTarget(saved_target_);
  }
  std::vector<std::string> lines_;  // written under the logger's lock, read after the calls
  plat::LogTarget saved_target_ = plat::LogTarget::kOff;
};

// Runs fn with stderr sent to a file and returns what was written.
template <typename Fn>
std::string CaptureStderr(Fn fn) {
  fixtures::TempDir dir;
  const std::string path = dir.Child("stderr.txt");
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Keeps a duplicate of the real stderr so that the second dup2 can restore it. Redirecting the
  // descriptor, not a C++ stream, also catches code that writes straight to descriptor 2.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  // The file is read while dir is still alive, because the returned string has to be built before
  // the temporary directory goes out of scope.
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Four calls have to give four entries, whatever breaks the text holds. Trailing line breaks are
// dropped, inner ones become visible escapes, and a text three times the limit is cut to exactly
// kMaxLogLine bytes.
TEST_F(LoggerTest, EachCallIsOneLine) {
  plat::DebugLog("%s want to Lock ( Thread ID : %d, TickCnt = %d )\n", "$VK-235$ Cam 3 MDB", 42, 7);
  plat::OutputDebugStringA("$$$ AudioDll_OpenA throw a error message.\n");
  plat::DebugLogText("two\nlines\r\nhere\n\n");
  plat::DebugLog("%s", std::string(3 * plat::kMaxLogLine, 'x').c_str());
  // An ASSERT, because the checks below index lines_ and must not run on a shorter vector.
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], "$VK-235$ Cam 3 MDB want to Lock ( Thread ID : 42, TickCnt = 7 )");
  EXPECT_EQ(lines_[1], "$$$ AudioDll_OpenA throw a error message.");
  EXPECT_EQ(lines_[2], "two\\nlines\\r\\nhere");
  EXPECT_EQ(lines_[3].size(), plat::kMaxLogLine);
}

// Checks a wrapped secret on both ways out: first through the sink, then through the real stderr
// writer, which the sink would otherwise replace. Each secret prints as the same three stars, so
// its length does not show either.
TEST_F(LoggerTest, SecretsNeverReachTheOutput) {
  const std::string password = "hunter2-topsecret";
  plat::DebugLogParts("login of ", "admin", " with password ", plat::Secret(password), " key ",
                      plat::Secret("0xDEADBEEF"));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "login of admin with password *** key ***");

  plat::SetLogSinkForTesting(nullptr);
  plat::SetLogTarget(plat::LogTarget::kStderr);
  const std::string err = CaptureStderr([&] { plat::DebugLogParts("pwd=", plat::Secret(password)); });
  EXPECT_EQ(err.find(password), std::string::npos);
  EXPECT_NE(err.find("pwd=***"), std::string::npos);
}

// Sets environment variables for a scope and puts the old values back.
class ScopedEnv {
 public:
  // Remembers the old value at the first Set of a name and not again. A test that sets QDLQL_LOG
  // to null, then "stderr", then "off" still gets back the value from before the test.
  void Set(const char* name, const char* value) {
    if (saved_.count(name) == 0) {
      const char* old = std::getenv(name);
      // nullopt records that the variable was unset, which the destructor must tell apart from a
      // variable set to an empty text.
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // Has to follow the loop: the logger takes its settings from the environment at a reload, so
    // reloading earlier would pick up the test's values again.
    plat::ReloadLogTargetFromEnvironment();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Walks one logger through unset, "stderr", a level setting and "off", with a reload after each
// change of the environment, then checks the two parsers by table. The steps build on each other:
// the level test still uses the stderr target named before it.
TEST_F(LoggerTest, EventsReachStderrByDefaultAndDebugLinesWhenATargetIsNamed) {
  plat::SetLogSinkForTesting(nullptr);
  ScopedEnv env;
  // Removes the journal's variable, since the expectations below look for the form with a
  // bracketed process id, which the journal form leaves out.
  env.Set("JOURNAL_STREAM", nullptr);
  env.Set("QDLQL_LOG_LEVEL", nullptr);

  env.Set("QDLQL_LOG", nullptr);
  plat::ReloadLogTargetFromEnvironment();
  // IsLogEnabled is false here although the warning below is still written, so it cannot be used
  // to ask whether events go anywhere.
  EXPECT_FALSE(plat::IsLogEnabled());
  EXPECT_EQ(plat::GetLogLevel(), plat::LogLevel::kInfo);
  std::string err = CaptureStderr([] {
    plat::DebugLog("quiet %d", 1);
    plat::LogEvent(plat::LogLevel::kWarning, "link from %s dropped", "10.0.0.1 port 7");
  });
  EXPECT_EQ(err.find("quiet"), std::string::npos) << err;
  EXPECT_NE(err.find("]: warning: link from 10.0.0.1 port 7 dropped\n"), std::string::npos) << err;

  env.Set("QDLQL_LOG", "stderr");
  plat::ReloadLogTargetFromEnvironment();
  EXPECT_EQ(plat::GetLogTarget(), plat::LogTarget::kStderr);
  err = CaptureStderr([] { plat::DebugLog("loud %d\n", 2); });
  EXPECT_NE(err.find("]: debug: loud 2\n"), std::string::npos) << err;

  // The level setting holds over the target's default, in both directions.
  env.Set("QDLQL_LOG_LEVEL", "warning");
  plat::ReloadLogTargetFromEnvironment();
  // The target is still stderr, whose default let debug lines through a moment ago. With the level
  // at warning, the info event is now dropped while the error passes.
  err = CaptureStderr([] {
    plat::LogEvent(plat::LogLevel::kInfo, "serving");
    plat::LogEvent(plat::LogLevel::kError, "cannot bind");
  });
  EXPECT_EQ(err.find("serving"), std::string::npos) << err;
  EXPECT_NE(err.find("error: cannot bind"), std::string::npos) << err;

  // "off" silences even errors, unlike an unset variable, which keeps events on stderr.
  env.Set("QDLQL_LOG", "off");
  plat::ReloadLogTargetFromEnvironment();
  EXPECT_EQ(CaptureStderr([] { plat::LogEvent(plat::LogLevel::kError, "nowhere"); }), "");

  struct Case {
    const char* text;
    plat::LogTarget want;
  };
  // Case does not matter, and an empty or unknown text parses to kOff instead of being reported as
  // an error.
  const Case cases[] = {{"stderr", plat::LogTarget::kStderr}, {"SYSLOG", plat::LogTarget::kSyslog},
                        {"off", plat::LogTarget::kOff},       {"", plat::LogTarget::kOff},
                        {"file", plat::LogTarget::kOff}};
  for (const Case& c : cases) EXPECT_EQ(plat::ParseLogTarget(c.text), c.want) << c.text;

  struct LevelCase {
    const char* text;
    std::optional<plat::LogLevel> want;
  };
  // A level may be a name in any case or a syslog number, such as "4" for warning. "8" lies past
  // debug, which is 7, and "warn" is no accepted short form; both give nullopt, so a bad setting
  // stays distinct from a real level.
  const LevelCase levels[] = {{"error", plat::LogLevel::kError},  {"Warning", plat::LogLevel::kWarning},
                              {"NOTICE", plat::LogLevel::kNotice}, {"info", plat::LogLevel::kInfo},
                              {"debug", plat::LogLevel::kDebug},   {"4", plat::LogLevel::kWarning},
                              {"8", std::nullopt},                 {"warn", std::nullopt},
                              {"", std::nullopt}};
  for (const LevelCase& c : levels) EXPECT_EQ(plat::ParseLogLevel(c.text), c.want) << c.text;
}

// Runs fn with TZ set to `zone` and puts the old zone back.
template <typename Fn>
void InZone(const char* zone, Fn fn) {
  // Setting TZ is not enough by itself: localtime_r need not read the variable again, so tzset
  // must run between the change and fn.
  ScopedEnv env;
  env.Set("TZ", zone);
  ::tzset();
  fn();
  env.Set("TZ", nullptr);
  ::tzset();
}

TEST_F(LoggerTest, LinesCarryAnIsoTimeWithTheZoneAndNoneForTheJournal) {
  constexpr long long kAt = 1767000908123LL;  // 2025-12-29 09:35:08.123 UTC
  struct Case {
    const char* zone;
    const char* stamp;
  };
  // POSIX zone texts count hours west of Greenwich, so their sign is the reverse of the printed
  // offset. "IST-5:30" prints +05:30 and moves 09:35 to 15:05; "EST5" prints -05:00 and gives
  // 04:35.
  const Case cases[] = {{"UTC0", "2025-12-29T09:35:08.123+00:00"},
                        {"IST-5:30", "2025-12-29T15:05:08.123+05:30"},
                        {"EST5", "2025-12-29T04:35:08.123-05:00"}};
  for (const Case& c : cases) {
    InZone(c.zone, [&] {
      plat::LogLineStyle style;
      style.program = "qdlql-host";
      style.pid = 812;
      EXPECT_EQ(plat::FormatLogLine(plat::LogLevel::kNotice, "serving on port 5552", style, kAt),
                std::string(c.stamp) + " qdlql-host[812]: notice: serving on port 5552\n");
    });
  }
  // In journal form the line starts with the syslog number in angle brackets, 4 for a warning, and
  // carries no time, program or process id. The message is still escaped, so a line break in it
  // cannot start a second entry.
  plat::LogLineStyle journal;
  journal.journal = true;
  EXPECT_EQ(plat::FormatLogLine(plat::LogLevel::kWarning, "a\nb", journal, kAt), "<4>warning: a\\nb\n");
}

TEST_F(LoggerTest, TheJournalIsRecognisedByTheStreamItNames) {
  fixtures::TempDir dir;
  const std::string path = dir.Child("stream");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  struct stat st{};
  ASSERT_EQ(::fstat(fd, &st), 0);
  // JOURNAL_STREAM holds the device and inode numbers of the journal's stream, joined by a colon.
  // The test builds that text from an ordinary file and expects a match for the file's own
  // descriptor.
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // Same device but another inode: the variable alone must not count, because a process can
  // inherit it and have its stderr redirected elsewhere.
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  ScopedEnv env;
  const struct {
    const char* value;
    bool journal;
  } cases[] = {{mine.c_str(), true}, {other.c_str(), false}, {"", false}, {"junk", false}, {nullptr, false}};
  for (const auto& c : cases) {
    env.Set("JOURNAL_STREAM", c.value);
    EXPECT_EQ(plat::IsJournalStream(fd), c.journal) << (c.value != nullptr ? c.value : "(unset)");
  }
  ::close(fd);
}

// A host's handler: lines at or above the level, with their level, escaped; a
// handler that logs itself does not hang.
TEST_F(LoggerTest, AHostHandlerTakesTheLinesOverAtItsLevel) {
  plat::SetLogSinkForTesting(nullptr);
  ScopedEnv env;
  env.Set("QDLQL_LOG", nullptr);
  env.Set("QDLQL_LOG_LEVEL", nullptr);
  plat::ReloadLogTargetFromEnvironment();
  struct Got {
    std::vector<std::pair<int, std::string>> lines;
  } got;
  plat::SetLogHandler(
      [](void* context, int level, const char* line) {
        static_cast<Got*>(context)->lines.emplace_back(level, line);
      },
      &got);
  // Static because a member function of a local struct cannot use the automatic variables of the
  // function around it.
  static std::atomic<int> reentered{0};
  struct Reentering {
    static void Handle(void*, int, const char*) {
      ++reentered;
      plat::LogEvent(plat::LogLevel::kError, "from inside the handler");  // dropped, never waits
    }
  };
  plat::SetLogHandler(&Reentering::Handle, nullptr);
  plat::LogEvent(plat::LogLevel::kError, "outer");
  // Exactly one call: if the event logged inside the handler were delivered as well, the count
  // would go higher.
  EXPECT_EQ(reentered.load(), 1);
  plat::SetLogHandler(
      [](void* context, int level, const char* line) {
        static_cast<Got*>(context)->lines.emplace_back(level, line);
      },
      &got);
  // At info level the first debug line is dropped; after SetLogLevel the second one passes. That
  // leaves two lines for the handler and nothing for stderr.
  const std::string err = CaptureStderr([] {
    plat::DebugLog("not at info");
    plat::LogEvent(plat::LogLevel::kWarning, "login failed; user %s", "\"eve\nforged\"");
    plat::SetLogLevel(plat::LogLevel::kDebug);
    plat::DebugLog("now %s", "\xff");
  });
  // The handler holds a pointer to got, so it is removed before got goes out of scope.
  plat::SetLogHandler(nullptr, nullptr);
  EXPECT_EQ(err, "") << "the handler's lines do not reach stderr";
  ASSERT_EQ(got.lines.size(), 2u);
  // The handler receives the syslog number of the level, 4 for warning and 7 for debug. Quotes
  // inside the message pass unchanged, while the line break and the stray byte arrive as escapes.
  EXPECT_EQ(got.lines[0], std::make_pair(4, std::string("login failed; user \"eve\\nforged\"")));
  EXPECT_EQ(got.lines[1], std::make_pair(7, std::string("now \\xff")));
}

// The sink appends to lines_ without a lock of its own, so this also relies on the logger calling
// it for one line at a time. A lost line would show in the total of 8 * 200 = 1600, and a mixed
// one in its start or end.
TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) plat::DebugLog("thread %d line %d end", t, i);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines_.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const std::string& line : lines_) {
    EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
  }
}

}  // namespace
