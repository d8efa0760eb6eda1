// qdlql cameras, days and events end to end: a real qdlql-host child serves a
// recorder folder with generated event databases, and qdlql children list its
// cameras, the recorded days of a month and the events of a day; their exit
// statuses for bad arguments and cameras without a database.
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


constexpr char kPassword[] = "correct horse 7";

// Builds an event of 20 seconds from stamp, so 20090131235800000 ends at 20090131235820000, still
// before midnight. The state decides whether the listing shows it as normal, damaged or protected.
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

class QdlqlEventDbTest : public tools_test::HostFixture {
 protected:
  // The databases and the account are written before StartHost, so the host serves them from its
  // start. Cameras 1 and 2 get a database; the tests use camera 7 as one without.
  void SetUp() override {
    MakeEnv("qdlqldbtest", dir_.path() + "/recorder");
    dir_.WriteFile("recorder/QenMulti.ini",
                   "[General]\nDOM=" + plat::ToWindowsPath(dir_.path() + "/recorder/db") + "\n");
    dir_.WriteFile("recorder/db/.keep", "");
    // The pair {4, 1} marks a deleted run of one event at index 4. Counting from 0, that is
    // 20090205120000000, so this day must not show up in any listing below.
    ASSERT_TRUE(samplegen::WriteEventDbFile(
        dir_.Child("recorder/db/Cam1.db"),
        {Ev("20090131235800000"), Ev("20090201080000000"), Ev("20090201090000000", kEventDamaged),
         Ev("20090201100000000", kEventProtected), Ev("20090205120000000"), Ev("20090301000000000")},
        {}, {{4, 1}}));
    ASSERT_TRUE(samplegen::WriteEventDbFile(dir_.Child("recorder/db/Cam2.db"), {Ev("20090301101010000")}, {}));
    ASSERT_TRUE(AddUser("alice", kPassword));
    ASSERT_TRUE(StartHost({"--recorder", dir_.Child("recorder")}));
  }

  int Run(std::vector<std::string> args, std::string* output) {
    // TARGET is replaced by the running host's address in this method's own copy of the arguments,
    // which lets the table of bad cases be written before any address is known to it.
    for (std::string& a : args) {
      if (a == "TARGET") a = Target();
    }
    args.push_back("--password-stdin");
    return RunQdlql(args, std::string(kPassword) + "\n", output, 30000);
  }
};

TEST_F(QdlqlEventDbTest, CamerasDaysAndEventsOfARemoteRecorder) {
  std::string out;
  ASSERT_EQ(Run({"cameras", "TARGET", "alice"}, &out), 0) << out;
  // Six events make three days: three fall on 20090201, and the deleted one on 20090205 does not
  // count.
  EXPECT_NE(out.find("camera 1: Camera 1, 3 recorded days (20090131 .. 20090301)"), std::string::npos) << out;
  EXPECT_NE(out.find("camera 2: Camera 2, 1 recorded days (20090301 .. 20090301)"), std::string::npos) << out;
  EXPECT_EQ(out.find("camera 3"), std::string::npos) << out;

  ASSERT_EQ(Run({"days", "TARGET", "alice", "1", "200902"}, &out), 0) << out;
  EXPECT_EQ(out, "20090201\n") << "20090205 lies in a deleted run";
  ASSERT_EQ(Run({"days", "TARGET", "alice", "1"}, &out), 0) << out;
  EXPECT_EQ(out, "20090131\n20090201\n20090301\n");
  // Camera 2 has recordings in March alone, so February is an empty answer with status 0, not an
  // error.
  ASSERT_EQ(Run({"days", "TARGET", "alice", "2", "200902"}, &out), 0) << out;
  EXPECT_EQ(out, "no recorded days\n");

  ASSERT_EQ(Run({"events", "TARGET", "alice", "1", "20090201"}, &out), 0) << out;
  // The event is over at 23:58:20 and still belongs to the answer for 20090201, so the listing
  // starts some minutes before the day does.
  EXPECT_NE(out.find("2009-01-31 23:58:00.000  2009-01-31 23:58:20.000  normal"), std::string::npos)
      << "the minutes before midnight reach into the day\n" << out;
  EXPECT_NE(out.find("2009-02-01 09:00:00.000  2009-02-01 09:00:20.000  damaged    video"), std::string::npos) << out;
  EXPECT_NE(out.find("2009-02-01 10:00:00.000  2009-02-01 10:00:20.000  protected  video"), std::string::npos) << out;
  EXPECT_EQ(out.find("2009-02-05"), std::string::npos);
  // The events of 20090201 end that same morning, so nothing reaches into the 2nd; an empty day is
  // a success with its own text.
  ASSERT_EQ(Run({"events", "TARGET", "alice", "1", "20090202"}, &out), 0) << out;
  EXPECT_EQ(out, "no events on 20090202\n");
  EXPECT_EQ(out.find(kPassword), std::string::npos);
}

// One command line that has to fail: name labels the failure message, args goes to Run, and status
// is the expected exit status.
struct BadCase {
  const char* name;
  std::vector<std::string> args;
  int status;
};

TEST_F(QdlqlEventDbTest, BadArgumentsAndMissingDatabasesFail) {
  // Status 64 is for arguments that are wrong in themselves, such as month 13 or 30 February,
  // whose eight digits look right. Status 70 is for a valid request that the recorder cannot
  // answer, here for camera 7, asked through both events and days.
  const BadCase cases[] = {
      {"no camera", {"days", "TARGET", "alice"}, 64},
      {"camera 65", {"days", "TARGET", "alice", "65"}, 64},
      {"a month that is not one", {"days", "TARGET", "alice", "1", "200913"}, 64},
      {"a date that is not one", {"events", "TARGET", "alice", "1", "20090230"}, 64},
      {"no date", {"events", "TARGET", "alice", "1"}, 64},
      {"an unknown option", {"cameras", "TARGET", "alice", "--fast"}, 64},
      {"a camera without a database", {"events", "TARGET", "alice", "7", "20090201"}, 70},
      {"a camera without a database", {"days", "TARGET", "alice", "7"}, 70},
  };
  for (const BadCase& c : cases) {
    std::string out;
    EXPECT_EQ(Run(c.args, &out), c.status) << c.name << "\n" << out;
  }
  std::string out;
  // Help wins over the missing target, user and date: the same command without them would end with
  // 64.
  EXPECT_EQ(Run({"events", "--help"}, &out), 0);
  EXPECT_NE(out.find("usage: qdlql events"), std::string::npos) << out;
}

}  // namespace
