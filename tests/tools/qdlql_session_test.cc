// qdlql server and qdlql logs end to end: a real qdlql-host child serves a
// recorder's settings on loopback; qdlql children ask for its time, cameras and
// bookmarks, log records through it and read its log files; bad arguments and
// refusals exit with their statuses and a clear message.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::BinFolder;
using Child = fixtures::ChildProcess;
std::string ReadFile(const std::string& path) { return fixtures::ReadTextFile(path); }

constexpr char kPassword[] = "log keeper 9";

std::string WindowsForm(std::string native) {
  std::replace(native.begin(), native.end(), '/', '\\');
  return "C:" + native;
}

class QdlqlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {"QDLQL_WINDOWS_DIR=" + dir_.path() + "/windows", "QDLQL_CONFIG_DIR=" + dir_.path() + "/config",
            "QDLQL_OBJECT_NAMESPACE=qdlqlsession-" + std::to_string(getpid()), "XDG_CONFIG_HOME=" + dir_.path(),
            "TZ=UTC", "LC_ALL=C"};
    const std::string rec = WindowsForm(dir_.Child("rec"));
    dir_.WriteFile("windows/QenMulti.ini", "[General]\nnCamera=3\nDOM=" + rec +
                                               "\n[Camera 1]\nNaming=Entrance\n[Camera 3]\nNaming=Dock\n"
                                               "[MDB]\nLocation=" + rec + "\n");
    dir_.WriteFile("rec/DataBase/Delete2019.log", std::string(264, '\0'));
    accounts_ = dir_.Child("accounts");
    Child add({bin_ + "qdlql-host", "adduser", "--accounts", accounts_, "--password-stdin", "carol"}, env_,
              dir_.Child("adduser.log"), std::string(kPassword) + "\n");
    ASSERT_EQ(add.Wait(20000), 0) << ReadFile(dir_.Child("adduser.log"));
    port_ = fixtures::FreeLoopbackPort();
    host_ = std::make_unique<Child>(std::vector<std::string>{bin_ + "qdlql-host", "serve", "--port",
                                                             std::to_string(port_), "--accounts", accounts_},
                                    env_, dir_.Child("host.log"));
    bool serving = false;
    for (int i = 0; i < 1000 && !serving; ++i) {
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
  int Run(const std::vector<std::string>& args, std::string* output, bool with_password = true) {
    std::vector<std::string> argv{bin_ + "qdlql"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (with_password) argv.push_back("--password-stdin");
    const std::string log = dir_.Child("qdlql-" + std::to_string(runs_++) + ".log");
    Child child(argv, env_, log, std::string(kPassword) + "\n");
    const int status = child.Wait(60000);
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

TEST_F(QdlqlSessionTest, ServerShowsItsTimeCamerasAndBookmarks) {
  dir_.WriteFile("rec/BookMark/first.bmk", "12345");
  std::string output;
  ASSERT_EQ(Run({"server", Target(), "carol"}, &output), 0) << output;
  EXPECT_NE(output.find("time: 2"), std::string::npos) << output;
  EXPECT_NE(output.find("cameras: 3"), std::string::npos) << output;
  EXPECT_NE(output.find("camera 1: Entrance"), std::string::npos) << output;
  EXPECT_NE(output.find("camera 2: Camera 2"), std::string::npos) << output;
  EXPECT_NE(output.find("camera 3: Dock"), std::string::npos) << output;
  EXPECT_NE(output.find("bookmarks: 1"), std::string::npos) << output;
  EXPECT_NE(output.find("first.bmk (5 bytes)"), std::string::npos) << output;

  ASSERT_EQ(Run({"server", Target(), "carol", "time"}, &output), 0) << output;
  EXPECT_EQ(output.find("cameras:"), std::string::npos) << "only the time";
  EXPECT_EQ(output.find(kPassword), std::string::npos);
}

TEST_F(QdlqlSessionTest, LogsAddsARecordThroughTheServerAndReadsItBack) {
  std::string output;
  ASSERT_EQ(Run({"logs", Target(), "carol", "2021", "--add", "merge", "--target", "E:\\Merged", "--cameras", "2,64",
                 "--count", "0"},
                &output),
            0)
      << output;
  EXPECT_NE(output.find("logged a merge record on the server"), std::string::npos) << output;
  EXPECT_NE(output.find("log files of 2021: 1"), std::string::npos) << output;
  EXPECT_NE(output.find("Merge2021.log"), std::string::npos) << output;

  ASSERT_EQ(Run({"logs", "--read", dir_.Child("rec/DataBase/Merge2021.log")}, &output, false), 0) << output;
  EXPECT_NE(output.find("carol ( 127.0.0.1 )"), std::string::npos) << output;
  EXPECT_NE(output.find("2,64"), std::string::npos) << output;
  EXPECT_NE(output.find("\\\\127.0.0.1\\Merged, N"), std::string::npos) << output;
  EXPECT_NE(output.find("1 record"), std::string::npos) << output;

  ASSERT_EQ(Run({"logs", Target(), "carol", "2019"}, &output), 0) << output;
  EXPECT_NE(output.find("Delete2019.log"), std::string::npos) << output;
  EXPECT_EQ(output.find("Merge2021.log"), std::string::npos) << "only the year asked for";
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // "TARGET" stands for the host's address
  bool password;
  int status;
  const char* message;
};

TEST_F(QdlqlSessionTest, BadArgumentsAndRefusalsExitWithTheirStatus) {
  const std::vector<FailureCase> cases = {
      {"a year that is no number", {"logs", "TARGET", "carol", "20x1"}, true, 64, "YEAR must be a year"},
      {"a year out of range", {"logs", "TARGET", "carol", "99999"}, true, 64, "YEAR must be a year"},
      {"backup without a target", {"logs", "TARGET", "carol", "2020", "--add", "backup"}, true, 64, "--target"},
      {"an unknown kind", {"logs", "TARGET", "carol", "2020", "--add", "copy"}, true, 64, "backup, delete or merge"},
      {"a camera out of range", {"logs", "TARGET", "carol", "2020", "--cameras", "65"}, true, 64, "1-64"},
      {"an unknown user", {"server", "TARGET", "dave"}, true, 2, "refused"},
      {"an unknown question", {"server", "TARGET", "carol", "weather"}, true, 64, "usage"},
      {"a missing log file", {"logs", "--read", "/nonexistent/Backup2020.log"}, false, 70, "cannot read"},
      {"a file that is no log", {"logs", "--read", "/etc/hostname"}, false, 64, "not named as"},
  };
  for (const FailureCase& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "TARGET") a = Target();
    std::string output;
    EXPECT_EQ(Run(args, &output, c.password), c.status) << c.name << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.name << ": " << output;
  }
  std::string output;
  EXPECT_EQ(Run({"logs", "--help"}, &output, false), 0);
  EXPECT_NE(output.find("usage: qdlql logs"), std::string::npos) << output;
  EXPECT_EQ(Run({"server", "--help"}, &output, false), 0);
  EXPECT_NE(output.find("usage: qdlql server"), std::string::npos) << output;
}

}  // namespace
