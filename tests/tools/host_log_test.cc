// The host's log end to end: qdlql-host's own lines and the library's share one
// stream and one form (ISO 8601 time with the zone, program and pid, level word),
// a failed login is the fixed line an administrator's ban filter reads, and
// under journald the lines carry the priority prefix and no time.
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/host_fixture.h"

namespace {

constexpr char kPassword[] = "correct horse 7";

class HostLogTest : public tools_test::HostFixture {
 protected:
  void SetUp() override {
    MakeEnv("hostlogtest");
    ASSERT_TRUE(AddUser("alice", kPassword));
  }
  // A wrong password through qdlql, and the host's log once it shows the failure.
  std::string FailOneLogin() {
    std::string output;
    RunQdlql({"login", Target(), "alice", "--password-stdin"}, "wrong\n", &output, 30000);
    for (int i = 0; i < 1000 && HostLog().find("login failed from") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return HostLog();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(HostLogTest, HostAndLibraryLinesShareOneFormAndAFailedLoginIsOneFixedLine) {
  ASSERT_TRUE(StartHost());
  const std::string log = FailOneLogin();
  const std::regex form(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00 qdlql-host\[\d+\]: (error|warning|notice|info|debug): .+$)");
  const std::regex failed(
      R"(: warning: login failed from 127\.0\.0\.1 port \d+: unknown user or wrong password; user "alice"$)");
  int serving = 0;
  int failures = 0;
  for (const std::string& line : Lines(log)) {
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    if (line.find(": info: serving on port") != std::string::npos) ++serving;  // the host's own line
    if (std::regex_search(line, failed)) ++failures;                            // the library's
  }
  EXPECT_EQ(serving, 1) << log;
  EXPECT_EQ(failures, 1) << log;
}

TEST_F(HostLogTest, UnderJournaldLinesCarryThePriorityAndNoTime) {
  // The host's stderr is the file its log goes to: named as the journal's stream.
  const std::string log_file = dir_.Child("host-0.log");
  dir_.WriteFile("host-0.log", "");
  struct stat st{};
  ASSERT_EQ(::stat(log_file.c_str(), &st), 0);
  env_.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  ASSERT_TRUE(StartHost());
  if (fixtures::ReadTextFile(log_file) != HostLog()) GTEST_SKIP() << "the host started on a later attempt's file";
  const std::string log = FailOneLogin();
  const std::regex form(R"(^<[3-7]>(error|warning|notice|info|debug): .+$)");
  for (const std::string& line : Lines(log)) EXPECT_TRUE(std::regex_match(line, form)) << line;
  EXPECT_NE(log.find("<6>info: serving on port"), std::string::npos) << log;
  EXPECT_NE(log.find("<4>warning: login failed from 127.0.0.1 port "), std::string::npos) << log;
}

}  // namespace
