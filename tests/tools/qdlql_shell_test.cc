// qdlql shell end to end: a real qdlql-host child serves a recorder folder; one
// shell session lists the recorded days, the events of a day and the frames of
// a recording over one link, logging in once; unknown commands and failed ones
// are reported and the session goes on.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/qd_types.h"
#include "eventdb/event_item2.h"
#include "media/qd_avi_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/host_fixture.h"
#include "tools/samplegen/event_db_writer.h"
#include "tools/samplegen/media_writer.h"

namespace {

using Child = fixtures::ChildProcess;

constexpr char kPassword[] = "correct horse 7";

// An event of three seconds: "20090102080000000" ends at "20090102080003000", which the shell's
// event list shows as 08:00:03.000. UpdateDuration comes last because a duration needs both ends.
EventItem2 Ev(const std::string& stamp) {
  EventItem2 e;
  e.state = kEventNormal;
  e.media_type = kMediaAvi;
  e.media_size = 4096;
  e.time_name = stamp;
  e.folder = "d:\\rec\\";
  e.start = stamp;
  e.end = samplegen::AddMs(stamp, 3000);
  e.UpdateDuration();
  return e;
}

// Matches may overlap, since the search moves on by one character: "aa" is found twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class QdlqlShellTest : public tools_test::HostFixture {
 protected:
  void SetUp() override {
    const std::string recorder = dir_.path() + "/recorder";
    MakeEnv("qdlqlshelltest", recorder);
    dir_.WriteFile("recorder/QenMulti.ini", "[General]\nDOM=" + plat::ToWindowsPath(recorder + "/db") + "\n");
    dir_.WriteFile("recorder/db/.keep", "");
    // Camera 1 gets one event on each of two days, so its listing for January 2009 has two lines,
    // 20090102 and 20090103.
    ASSERT_TRUE(samplegen::WriteEventDbFile(dir_.Child("recorder/db/Cam1.db"),
                                            {Ev("20090102080000000"), Ev("20090103080000000")}, {}));
    // With a key frame every 30 frames, the 60 frames have keys at 0 and 30. Frame 30 is expected
    // one second after the start, which means 30 frames a second.
    samplegen::AviRecipe recipe;
    recipe.frames = 60;
    recipe.fourcc = MakeFourCC("XVID");
    recipe.key_interval = 30;
    recipe.start = "20090102080000000";
    const std::string native = recorder + "/CAM01/20090102/Event20090102080000000.Avi";
    ASSERT_TRUE(samplegen::WriteBytes(native, samplegen::BuildAviImage(recipe, nullptr)));
    avi_ = plat::ToWindowsPath(native);
    ASSERT_TRUE(AddUser("alice", kPassword));
    ASSERT_TRUE(StartHost({"--recorder", recorder}));
  }
  // Everything travels through stdin: the first line is the password and the rest is the script. A
  // script without quit ends with its input.
  int Shell(const std::string& script, std::string* output) {
    return RunQdlql({"shell", Target(), "alice", "--password-stdin"}, std::string(kPassword) + "\n" + script, output);
  }

  std::string avi_;
};

TEST_F(QdlqlShellTest, SeveralCommandsOverOneLogin) {
  std::string out;
  ASSERT_EQ(Shell("days 1 200901\n"
                  "events 1 20090102\n"
                  "avi-frames '" + avi_ + "' --keyframes\n"
                  "quit\n"
                  "days 1 200901\n",
                  &out),
            0)
      << out;
  EXPECT_NE(out.find("logged in to 127.0.0.1"), std::string::npos) << out;
  EXPECT_NE(out.find("20090102\n20090103\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2009-01-02 08:00:00.000  2009-01-02 08:00:03.000  normal"), std::string::npos) << out;
  EXPECT_NE(out.find("    30  2009-01-02 08:00:01.000  key"), std::string::npos) << out;
  // One days listing prints this line once; the days command after quit would make it two.
  EXPECT_EQ(CountOf(out, "20090103\n"), 1u) << "nothing runs after quit\n" << out;
  // Three commands ran, so a single login line in the host's log shows that they shared one link.
  const std::string host = HostLog();
  EXPECT_EQ(CountOf(host, "login of \"alice\""), 1u) << host;
}

// The script's last command succeeds, yet the status is 70: an earlier failure is not covered up
// by a later success.
TEST_F(QdlqlShellTest, AFailedOrUnknownCommandIsReportedAndTheSessionGoesOn) {
  std::string out;
  EXPECT_EQ(Shell("nonsense\n"
                  "avi-frames 'C:\\nonexistent\\x.avi'\n"
                  "avi-frames 'open quote\n"
                  "days 1 200901\n",
                  &out),
            70)
      << out;
  EXPECT_NE(out.find("no command named nonsense"), std::string::npos) << out;
  EXPECT_NE(out.find("avi-frames ended with status 70"), std::string::npos) << out;
  // An unclosed quote ends with its line. It does not swallow the days command below it, whose
  // output is checked next.
  EXPECT_NE(out.find("a quote is not closed"), std::string::npos) << out;
  EXPECT_NE(out.find("20090102\n20090103\n"), std::string::npos) << out;
}

TEST_F(QdlqlShellTest, AWrongPasswordEndsBeforeAnyCommand) {
  const std::string log = dir_.Child("wrong.log");
  // Shell() would send the right password, so the child is started directly. "days 1" follows the
  // wrong password to show that it is not run.
  Child child({bin_ + "qdlql", "shell", "127.0.0.1:" + std::to_string(port_), "alice", "--password-stdin"}, env_,
              log, "wrong\ndays 1\n");
  EXPECT_EQ(child.Wait(60000), 2);
  EXPECT_EQ(fixtures::ReadTextFile(log).find("2009"), std::string::npos);
}

}  // namespace
