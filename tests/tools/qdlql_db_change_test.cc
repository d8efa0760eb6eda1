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
#include "tests/tools/host_fixture.h"
#include "tools/samplegen/event_db_writer.h"
#include "tools/samplegen/media_writer.h"

namespace {

using Child = fixtures::ChildProcess;

constexpr char kPassword[] = "correct horse 7";

// Builds an event that ends 20 seconds after it starts: 20090201090000001 ends at
// 20090201090020001. The folder set here is a filler that SetUp replaces.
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

class QdlqlDbChangeTest : public tools_test::HostFixture {
 protected:
  // The ini file, media files, database and account are all in place before StartHost, so the host
  // child comes up on a complete recorder folder.
  void SetUp() override {
    MakeEnv("qdlqldbchange", dir_.path() + "/recorder");
    dir_.WriteFile("recorder/QenMulti.ini",
                   "[General]\nDOM=" + plat::ToWindowsPath(dir_.path() + "/recorder/db") + "\n");
    dir_.WriteFile("recorder/db/.keep", "");
    for (const std::string& stamp : kStamps) {
      EventItem2 e = Ev(stamp);
      // The event must name, in Windows form with a closing backslash, the same day folder that
      // MediaOf uses; otherwise a delete would not reach the file that Exists looks for.
      e.folder = plat::ToWindowsPath(dir_.path() + "/recorder/db/CAM1/" + stamp.substr(0, 8)) + "\\";
      // WriteFile takes a path below the temp folder, so that folder and the slash after it are
      // cut off.
      dir_.WriteFile(MediaOf(stamp).substr(dir_.path().size() + 1), "media");
      events_.push_back(e);
    }
    ASSERT_TRUE(samplegen::WriteEventDbFile(dir_.Child("recorder/db/Cam1.db"), events_, {}));
    ASSERT_TRUE(AddUser("alice", kPassword));
    ASSERT_TRUE(StartHost({"--recorder", dir_.Child("recorder")}));
  }

  int Run(std::vector<std::string> args, std::string* output) {
    // TARGET stands for the host's address, filled in here so that tests can write plain argument
    // lists; args is a copy, so the caller's list stays unchanged.
    for (std::string& a : args) {
      if (a == "TARGET") a = Target();
    }
    args.push_back("--password-stdin");
    return RunQdlql(args, std::string(kPassword) + "\n", output, 30000);
  }

  std::string MediaOf(const std::string& stamp) const {
    return dir_.path() + "/recorder/db/CAM1/" + stamp.substr(0, 8) + "/Event" + stamp + ".Avi";
  }
  bool Exists(const std::string& stamp) const { return ::access(MediaOf(stamp).c_str(), F_OK) == 0; }

  // Three events on one day and two on the next. They start one millisecond past the second, while
  // the commands name times to the second, so 20090201090000 has to find 20090201090000001.
  const std::vector<std::string> kStamps = {"20090201080000001", "20090201090000001", "20090201100000001",
                                            "20090202080000001", "20090202090000001"};
  std::vector<EventItem2> events_;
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
  // One event is left on this day, the protected one that the delete passed over, hence a count of
  // 1.
  ASSERT_EQ(Run({"unprotect", "TARGET", "alice", "1", "--day", "20090201"}, &out), 0) << out;
  EXPECT_EQ(out, "unprotected 1 event(s)\n");
  // By time: one known, one not.
  ASSERT_EQ(Run({"delete", "TARGET", "alice", "1", "20090202080000", "20090202230000", "--yes"}, &out), 0) << out;
  // A time without an event does not fail the command: the status stays 0 and the output names
  // both results.
  EXPECT_NE(out.find("deleted 1 event(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("20090202230000 not deleted"), std::string::npos) << out;
  EXPECT_FALSE(Exists(kStamps[3]));
  EXPECT_TRUE(Exists(kStamps[4]));
}

TEST_F(QdlqlDbChangeTest, RefusesPartialDatesAndUnconfirmedDeletions) {
  std::string out;
  // Too short by two digits, too short by one, a letter in the last place, and eight digits with a
  // month 13.
  for (const char* day : {"200902", "2009020", "2009020x", "20091301"}) {
    EXPECT_EQ(Run({"delete", "TARGET", "alice", "1", "--day", day, "--yes"}, &out), 64) << day << out;
  }
  EXPECT_EQ(Run({"protect", "TARGET", "alice", "1", "200902010800"}, &out), 64) << out;
  // The child has no terminal to ask on, so a missing --yes counts as a bad command line (64).
  EXPECT_EQ(Run({"delete", "TARGET", "alice", "1", "--day", "20090201"}, &out), 64) << out;
  EXPECT_NE(out.find("give --yes"), std::string::npos) << out;
  // From here the arguments are well formed, but the day has no events, or camera 9 has no
  // database, which gives 70 instead of 64.
  EXPECT_EQ(Run({"delete", "TARGET", "alice", "1", "--day", "20090205", "--yes"}, &out), 70) << out;
  EXPECT_EQ(Run({"protect", "TARGET", "alice", "9", "--day", "20090201"}, &out), 70) << out;
  for (const std::string& stamp : kStamps) EXPECT_TRUE(Exists(stamp)) << stamp;
}

}  // namespace
