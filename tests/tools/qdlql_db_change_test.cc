// qdlql protect, unprotect and delete end to end: a real qdlql-host child
// serves a recorder folder whose camera 1 has events with media files, and
// qdlql children change them by time and by day; the server's media files and
// the events listed afterwards show the result. Bad dates and deletions without
// --yes off a terminal are refused.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventdb/event_item2.h"
#include "platform/path_map.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/event_db_writer.h"
#include "tools/samplegen/media_writer.h"

namespace {

using Child = fixtures::ChildProcess;

constexpr char kPassword[] = "correct horse 7";

EventItem2 Ev(const std::string& stamp, u32 state = kEventNormal, u32 list = 0) {
  EventItem2 e;
  e.state = state;
  e.media_type = kMediaAvi;
  e.folder_kind = list;
  e.media_size = 4096;
  e.time_name = stamp;
  e.folder = "d:\\rec\\";
  e.start = stamp;
  e.end = samplegen::AddMs(stamp, 20000);
  e.UpdateDuration();
  return e;
}

class QdlqlDbChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {"QDLQL_WINDOWS_DIR=" + dir_.path() + "/recorder", "QDLQL_CONFIG_DIR=" + dir_.path() + "/config",
            "QDLQL_OBJECT_NAMESPACE=qdlqldbchange-" + std::to_string(getpid()), "XDG_CONFIG_HOME=" + dir_.path(),
            "TZ=UTC", "LC_ALL=C"};
    dir_.WriteFile("recorder/QenMulti.ini",
                   "[General]\nDOM=" + plat::ToWindowsPath(dir_.path() + "/recorder/db") + "\n");
    dir_.WriteFile("recorder/db/.keep", "");
    for (const std::string& stamp : kStamps) {
      EventItem2 e = Ev(stamp);
      e.folder = plat::ToWindowsPath(dir_.path() + "/recorder/db/CAM1/" + stamp.substr(0, 8)) + "\\";
      dir_.WriteFile(MediaOf(stamp).substr(dir_.path().size() + 1), "media");
      events_.push_back(e);
    }
    ASSERT_TRUE(samplegen::WriteEventDbFile(dir_.Child("recorder/db/Cam1.db"), events_, {}));
    const std::string accounts = dir_.Child("accounts");
    Child add({bin_ + "qdlql-host", "adduser", "--accounts", accounts, "--password-stdin", "alice"}, env_,
              dir_.Child("adduser.log"), std::string(kPassword) + "\n");
    ASSERT_EQ(add.Wait(20000), 0) << fixtures::ReadTextFile(dir_.Child("adduser.log"));
    port_ = fixtures::FreeLoopbackPort();
    host_ = std::make_unique<Child>(
        std::vector<std::string>{bin_ + "qdlql-host", "serve", "--port", std::to_string(port_), "--recorder",
                                 dir_.Child("recorder"), "--accounts", accounts},
        env_, dir_.Child("host.log"));
    bool serving = false;
    for (int i = 0; i < 500 && !serving; ++i) {
      serving = fixtures::ReadTextFile(dir_.Child("host.log")).find("serving on port") != std::string::npos;
      if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(serving) << fixtures::ReadTextFile(dir_.Child("host.log"));
  }
  void TearDown() override {
    if (host_) {
      host_->Signal(SIGTERM);
      EXPECT_EQ(host_->Wait(10000), 0);
    }
  }

  int Run(std::vector<std::string> args, std::string* output) {
    std::vector<std::string> argv{bin_ + "qdlql"};
    for (std::string& a : args) {
      if (a == "TARGET") a = "127.0.0.1:" + std::to_string(port_);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--password-stdin");
    const std::string log = dir_.Child("qdlql-" + std::to_string(runs_++) + ".log");
    Child child(argv, env_, log, std::string(kPassword) + "\n");
    const int status = child.Wait(30000);
    *output = fixtures::ReadTextFile(log);
    return status;
  }

  std::string MediaOf(const std::string& stamp) const {
    return dir_.path() + "/recorder/db/CAM1/" + stamp.substr(0, 8) + "/Event" + stamp + ".Avi";
  }
  bool Exists(const std::string& stamp) const { return ::access(MediaOf(stamp).c_str(), F_OK) == 0; }

  const std::vector<std::string> kStamps = {"20090201080000001", "20090201090000001", "20090201100000001",
                                            "20090202080000001", "20090202090000001"};
  std::vector<EventItem2> events_;
  fixtures::TempDir dir_;
  const std::string bin_ = fixtures::BinFolder();
  std::vector<std::string> env_;
  unsigned port_ = 0;
  std::unique_ptr<Child> host_;
  int runs_ = 0;
};

TEST_F(QdlqlDbChangeTest, ProtectUnprotectAndDeleteByTimeAndDay) {
  std::string out;
  ASSERT_EQ(Run({"protect", "TARGET", "alice", "1", "20090201090000"}, &out), 0) << out;
  EXPECT_EQ(out, "protected 1 event(s)\n");
  ASSERT_EQ(Run({"events", "TARGET", "alice", "1", "20090201"}, &out), 0) << out;
  EXPECT_NE(out.find("2009-02-01 09:00:00.001  2009-02-01 09:00:20.001  protected"), std::string::npos) << out;
  // The whole day goes but the protected event.
  ASSERT_EQ(Run({"delete", "TARGET", "alice", "1", "--day", "20090201", "--yes"}, &out), 0) << out;
  EXPECT_EQ(out, "deleted 2 event(s)\n");
  EXPECT_FALSE(Exists(kStamps[0]));
  EXPECT_TRUE(Exists(kStamps[1]));
  EXPECT_FALSE(Exists(kStamps[2]));
  ASSERT_EQ(Run({"unprotect", "TARGET", "alice", "1", "--day", "20090201"}, &out), 0) << out;
  EXPECT_EQ(out, "unprotected 1 event(s)\n");
  // By time: one known, one not.
  ASSERT_EQ(Run({"delete", "TARGET", "alice", "1", "20090202080000", "20090202230000", "--yes"}, &out), 0) << out;
  EXPECT_NE(out.find("deleted 1 event(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("20090202230000 not deleted"), std::string::npos) << out;
  EXPECT_FALSE(Exists(kStamps[3]));
  EXPECT_TRUE(Exists(kStamps[4]));
}

TEST_F(QdlqlDbChangeTest, RefusesPartialDatesAndUnconfirmedDeletions) {
  std::string out;
  for (const char* day : {"200902", "2009020", "2009020x", "20091301"}) {
    EXPECT_EQ(Run({"delete", "TARGET", "alice", "1", "--day", day, "--yes"}, &out), 64) << day << out;
  }
  EXPECT_EQ(Run({"protect", "TARGET", "alice", "1", "200902010800"}, &out), 64) << out;
  EXPECT_EQ(Run({"delete", "TARGET", "alice", "1", "--day", "20090201"}, &out), 64) << out;
  EXPECT_NE(out.find("give --yes"), std::string::npos) << out;
  EXPECT_EQ(Run({"delete", "TARGET", "alice", "1", "--day", "20090205", "--yes"}, &out), 70) << out;
  EXPECT_EQ(Run({"protect", "TARGET", "alice", "9", "--day", "20090201"}, &out), 70) << out;
  for (const std::string& stamp : kStamps) EXPECT_TRUE(Exists(stamp)) << stamp;
}

}  // namespace
