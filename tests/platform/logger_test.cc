// Logger: off by default, one line per call, stderr output, the environment
// switch, whole lines from many threads, and secrets that never reach the output.
#include "platform/logger.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/temp_dir.h"

namespace {

// Captures logged lines through the sink and restores the logger afterwards.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_target_ = plat::GetLogTarget();
    plat::SetLogSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); });
  }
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
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(LoggerTest, EachCallIsOneLine) {
  plat::DebugLog("%s want to Lock ( Thread ID : %d, TickCnt = %d )\n", "$VK-235$ Cam 3 MDB", 42, 7);
  plat::OutputDebugStringA("$$$ AudioDll_OpenA throw a error message.\n");
  plat::DebugLogText("two\nlines\r\nhere\n\n");
  plat::DebugLog("%s", std::string(3 * plat::kMaxLogLine, 'x').c_str());
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], "$VK-235$ Cam 3 MDB want to Lock ( Thread ID : 42, TickCnt = 7 )");
  EXPECT_EQ(lines_[1], "$$$ AudioDll_OpenA throw a error message.");
  EXPECT_EQ(lines_[2], "two\\nlines\\r\\nhere");
  EXPECT_EQ(lines_[3].size(), plat::kMaxLogLine);
}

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

TEST_F(LoggerTest, OffByDefaultAndSwitchedByTheEnvironment) {
  plat::SetLogSinkForTesting(nullptr);
  const char* saved = std::getenv("QDLQL_LOG");
  const std::string saved_value = saved != nullptr ? saved : "";

  ::unsetenv("QDLQL_LOG");
  plat::ReloadLogTargetFromEnvironment();
  EXPECT_FALSE(plat::IsLogEnabled());
  EXPECT_EQ(CaptureStderr([] { plat::DebugLog("quiet %d", 1); }), "");

  ::setenv("QDLQL_LOG", "stderr", 1);
  plat::ReloadLogTargetFromEnvironment();
  EXPECT_EQ(plat::GetLogTarget(), plat::LogTarget::kStderr);
  const std::string err = CaptureStderr([] { plat::DebugLog("loud %d\n", 2); });
  EXPECT_NE(err.find("] loud 2\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("qdlql["), 0u) << err;

  if (saved != nullptr) {
    ::setenv("QDLQL_LOG", saved_value.c_str(), 1);
  } else {
    ::unsetenv("QDLQL_LOG");
  }

  struct Case {
    const char* text;
    plat::LogTarget want;
  };
  const Case cases[] = {{"stderr", plat::LogTarget::kStderr}, {"SYSLOG", plat::LogTarget::kSyslog},
                        {"off", plat::LogTarget::kOff},       {"", plat::LogTarget::kOff},
                        {"file", plat::LogTarget::kOff}};
  for (const Case& c : cases) EXPECT_EQ(plat::ParseLogTarget(c.text), c.want) << c.text;
}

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
