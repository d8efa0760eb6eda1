// qdlql logview end to end: without a display it says so and exits 69; with
// --screenshot it renders the viewer offscreen (the program makes its own Qt
// application) into a PNG; a missing folder and bad arguments fail clearly.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "media/log_files.h"
#include "platform/path_map.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using Child = fixtures::ChildProcess;

// Each test starts with a recorder folder that holds one backup log with a single record, and runs
// qdlql as a child process on it.
class QdlqlLogviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Child("rec/DataBase"));
    BackupLogFile file;
    // The log class takes a Windows path, so the Unix path is mapped first. The DataBase folder
    // must already exist.
    ASSERT_TRUE(file.Open(plat::ToWindowsPath(dir_.Child("rec/DataBase/Backup2024.log")), TRUE));
    LogFileRecord rec;
    std::strcpy(rec.userId, "operator ( 127.0.0.1 )");
    std::strcpy(rec.selectedTime, "20240315120000000");
    std::strcpy(rec.startTime, "20240315100000000");
    // The times are digits down to the millisecond: this one is 11:30:05.000 on 15 March 2024.
    std::strcpy(rec.endTime, "20240315113005000");
    std::strcpy(rec.target, "E:\\copy");
    rec.cameraMask = 5;
    ASSERT_TRUE(file.AppendRecord(&rec));
    // Closed before a child process opens the same file.
    file.Close();
  }
  // Returns the exit status and replaces *output, so a check on the text sees the latest run only.
  int Run(const std::vector<std::string>& args, std::string* output, const std::string& input = "") {
    std::vector<std::string> argv = {fixtures::BinFolder() + "qdlql", "logview"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The counter gives each run its own file, out-1.log, then out-2.log, so outputs do not mix.
    const std::string log = dir_.Child("out-" + std::to_string(++runs_) + ".log");
    Child child(argv, env_, log, input);
    const int status = child.Wait(60000);
    *output = fixtures::ReadTextFile(log);
    return status;
  }
  // Must stay declared before env_, whose initializer calls dir_.path(); members are built in
  // declaration order.
  fixtures::TempDir dir_;
  // The empty display variables hide the desktop session the tests may run in. The tests expect
  // English messages although LANG is German.
  std::vector<std::string> env_ = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "LANG=de_DE.UTF-8",
                                   "QDLQL_WINDOWS_DIR=" + dir_.path(), "XDG_CONFIG_HOME=" + dir_.path()};
  int runs_ = 0;
};

TEST_F(QdlqlLogviewTest, WithoutDisplayItSaysSo) {
  std::string out;
  EXPECT_EQ(Run({dir_.Child("rec")}, &out), 69);
  EXPECT_NE(out.find("no display"), std::string::npos) << out;
}

TEST_F(QdlqlLogviewTest, ScreenshotRendersTheViewerOffscreen) {
  for (const bool child : {false, true}) {
    std::string out;
    // Two names, so the second pass cannot succeed on the picture left by the first.
    const std::string png = dir_.Child(child ? "child.png" : "modal.png");
    std::vector<std::string> args = {dir_.Child("rec"), "--screenshot", png};
    if (child) args.push_back("--child");
    ASSERT_EQ(Run(args, &out), 0) << out;
    EXPECT_NE(out.find(png), std::string::npos) << out;
    std::ifstream in(png, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    // The eight signature bytes of a PNG. If the file is missing or shorter, head keeps zero bytes
    // and the comparison fails.
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
  }
}

TEST_F(QdlqlLogviewTest, BadArgumentsAndMissingFolders) {
  std::string out;
  // Bad command lines end with 64, while a well-formed request that cannot be carried out, such as
  // a missing folder, ends with 70.
  EXPECT_EQ(Run({}, &out), 64);
  EXPECT_EQ(Run({dir_.Child("rec"), "--kind", "audit"}, &out), 64);
  EXPECT_EQ(Run({dir_.Child("nowhere"), "--screenshot", dir_.Child("x.png")}, &out), 70);
  EXPECT_NE(out.find("is not a folder"), std::string::npos) << out;
  // The log folder is fine here; it is the picture's parent folder that does not exist.
  EXPECT_EQ(Run({dir_.Child("rec"), "--screenshot", dir_.Child("no/such/dir/x.png")}, &out), 70);
  EXPECT_NE(out.find("cannot write"), std::string::npos) << out;
  EXPECT_EQ(Run({"--help"}, &out), 0);
  EXPECT_NE(out.find("usage: qdlql logview"), std::string::npos);
}

// The remote form: a real qdlql-host serves the recorder whose log folder holds
// the year's files; qdlql downloads them and renders the viewer.
TEST_F(QdlqlLogviewTest, RemoteLogFolderThroughTheServer) {
  std::string rec = dir_.Child("rec");
  // With the C: added below, /tmp/x/rec becomes C:\tmp\x\rec in the ini file. That file lies in
  // the folder QDLQL_WINDOWS_DIR names, so the host finds the recorder without a --recorder
  // option.
  std::replace(rec.begin(), rec.end(), '/', '\\');
  dir_.WriteFile("QenMulti.ini", "[MDB]\nLocation=C:" + rec + "\n");
  env_.push_back("QDLQL_CONFIG_DIR=" + dir_.path() + "/config");
  // Both additions must come before the first child starts, so that adduser, the host and qdlql
  // run with the same settings.
  env_.push_back("QDLQL_OBJECT_NAMESPACE=qdlqllogview-" + std::to_string(getpid()));
  const std::string accounts = dir_.Child("accounts");
  const std::string bin = fixtures::BinFolder();
  Child add({bin + "qdlql-host", "adduser", "--accounts", accounts, "--password-stdin", "vera"}, env_,
            dir_.Child("adduser.log"), "viewer pass 1\n");
  ASSERT_EQ(add.Wait(20000), 0) << fixtures::ReadTextFile(dir_.Child("adduser.log"));
  const int port = fixtures::FreeLoopbackPort();
  auto host = std::make_unique<Child>(
      std::vector<std::string>{bin + "qdlql-host", "serve", "--port", std::to_string(port), "--accounts", accounts},
      env_, dir_.Child("host.log"));
  bool serving = false;
  // Up to 20 seconds. Watching the log instead of connecting means no link is opened just to see
  // whether the host is up.
  for (int i = 0; i < 2000 && !serving; ++i) {
    serving = fixtures::ReadTextFile(dir_.Child("host.log")).find("serving on port") != std::string::npos;
    if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(serving) << fixtures::ReadTextFile(dir_.Child("host.log"));
  std::string out;
  const std::string png = dir_.Child("remote.png");
  EXPECT_EQ(Run({"127.0.0.1:" + std::to_string(port), "vera", "2024", "--password-stdin", "--screenshot", png}, &out,
                "viewer pass 1\n"),
            0)
      << out << fixtures::ReadTextFile(dir_.Child("host.log"));
  // One file, because the fixture wrote just Backup2024.log.
  EXPECT_NE(out.find("downloaded 1 log file of 2024"), std::string::npos) << out;
  // file_size throws when there is no picture, which also fails the test; the status check above
  // does not stop it.
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  // The year is no number, so this fails as a bad command line even though the host still runs and
  // the login is right.
  EXPECT_EQ(Run({"127.0.0.1:" + std::to_string(port), "vera", "20x4", "--password-stdin", "--screenshot", png}, &out,
                "viewer pass 1\n"),
            64);
  // Sent after the last run, since the downloads need a live host; a clean stop gives status 0.
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(30000), 0);
}

}  // namespace
