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
#include "tests/tools/host_fixture.h"

namespace {


constexpr char kPassword[] = "log keeper 9";

// Expects an absolute path: "/tmp/t/rec" becomes "C:\tmp\t\rec". A relative "rec" would come out
// as "C:rec", which on Windows is relative to the drive's current folder.
std::string WindowsForm(std::string native) {
  std::replace(native.begin(), native.end(), '/', '\\');
  return "C:" + native;
}

class QdlqlSessionTest : public tools_test::HostFixture {
 protected:
  void SetUp() override {
    MakeEnv("qdlqlsession");
    const std::string rec = WindowsForm(dir_.Child("rec"));
    // Three cameras are announced but [Camera 2] is left out, so the server test can see that a
    // camera without a section is named after its number.
    dir_.WriteFile("windows/QenMulti.ini", "[General]\nnCamera=3\nDOM=" + rec +
                                               "\n[Camera 1]\nNaming=Entrance\n[Camera 3]\nNaming=Dock\n"
                                               "[MDB]\nLocation=" + rec + "\n");
    // The count constructor writes 264 real zero bytes. The tests look for this file by name in
    // the 2019 listing and do not read its content.
    dir_.WriteFile("rec/DataBase/Delete2019.log", std::string(264, '\0'));
    ASSERT_TRUE(AddUser("carol", kPassword));
    ASSERT_TRUE(StartHost());
  }
  // The password line is fed to stdin on every call; with_password just decides whether
  // --password-stdin is added. Pass false for commands that do not log in, such as --read and
  // --help.
  int Run(const std::vector<std::string>& args, std::string* output, bool with_password = true) {
    std::vector<std::string> argv = args;
    if (with_password) argv.push_back("--password-stdin");
    return RunQdlql(argv, std::string(kPassword) + "\n", output);
  }
};

TEST_F(QdlqlSessionTest, ServerShowsItsTimeCamerasAndBookmarks) {
  dir_.WriteFile("rec/BookMark/first.bmk", "12345");
  std::string output;
  ASSERT_EQ(Run({"server", Target(), "carol"}, &output), 0) << output;
  // The time changes from run to run, so just its first digit is compared.
  EXPECT_NE(output.find("time: 2"), std::string::npos) << output;
  EXPECT_NE(output.find("cameras: 3"), std::string::npos) << output;
  EXPECT_NE(output.find("camera 1: Entrance"), std::string::npos) << output;
  EXPECT_NE(output.find("camera 2: Camera 2"), std::string::npos) << output;
  EXPECT_NE(output.find("camera 3: Dock"), std::string::npos) << output;
  EXPECT_NE(output.find("bookmarks: 1"), std::string::npos) << output;
  EXPECT_NE(output.find("first.bmk (5 bytes)"), std::string::npos) << output;

  ASSERT_EQ(Run({"server", Target(), "carol", "time"}, &output), 0) << output;
  // The previous output did contain "cameras:", so this also relies on RunQdlql replacing the text
  // in output rather than adding to it.
  EXPECT_EQ(output.find("cameras:"), std::string::npos) << "only the time";
  EXPECT_EQ(output.find(kPassword), std::string::npos);
}

TEST_F(QdlqlSessionTest, LogsAddsARecordThroughTheServerAndReadsItBack) {
  std::string output;
  // One run does both steps: it adds the record, then lists the files of 2021. SetUp writes no
  // file for that year, so the count of 1 must come from the record just added.
  ASSERT_EQ(Run({"logs", Target(), "carol", "2021", "--add", "merge", "--target", "E:\\Merged", "--cameras", "2,64",
                 "--count", "0"},
                &output),
            0)
      << output;
  EXPECT_NE(output.find("logged a merge record on the server"), std::string::npos) << output;
  EXPECT_NE(output.find("log files of 2021: 1"), std::string::npos) << output;
  EXPECT_NE(output.find("Merge2021.log"), std::string::npos) << output;

  // The file is read straight from the recorder's folder, without a server or a login, so no
  // password flag is given.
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
  // The rows show 64 for arguments that are turned down, 2 for a login the host refuses and 70 for
  // a log that cannot be read. The two --read rows differ in the file name: Backup2020.log fits
  // the naming rule but cannot be opened, while hostname fails on its name.
  const std::vector<FailureCase> cases = {
      {"a year that is no number", {"logs", "TARGET", "carol", "20x1"}, true, 64, "YEAR must be a year"},
      {"a year out of range", {"logs", "TARGET", "carol", "99999"}, true, 64, "YEAR must be a year"},
      {"backup without a target", {"logs", "TARGET", "carol", "2020", "--add", "backup"}, true, 64, "--target"},
      {"an unknown kind", {"logs", "TARGET", "carol", "2020", "--add", "copy"}, true, 64, "copy not in {backup,delete,merge}"},
      {"a camera out of range", {"logs", "TARGET", "carol", "2020", "--cameras", "65"}, true, 64, "1-64"},
      {"an unknown user", {"server", "TARGET", "dave"}, true, 2, "refused"},
      {"an unknown question", {"server", "TARGET", "carol", "weather"}, true, 64, "weather not in {time,cameras,bookmarks,all}"},
      {"a missing log file", {"logs", "--read", "/nonexistent/Backup2020.log"}, false, 70, "cannot read"},
      {"a file that is no log", {"logs", "--read", "/etc/hostname"}, false, 64, "not named as"},
  };
  for (const FailureCase& c : cases) {
    // Target() is known once the host runs, so the placeholder is replaced here, in a copy because
    // the rows are const.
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
