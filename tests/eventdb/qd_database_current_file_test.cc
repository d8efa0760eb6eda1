// The channel's current recording as the event databases get it from the AVI
// reader module: a file another process holds open for writing becomes the
// single-file item, its record replaces it, and the reader's answers are
// remembered for a bounded time only.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "companions/QenEditAVIDllV2/QenEditAVIDllV2.h"
#include "eventdb/avi_channel_file.h"
#include "platform/native_file.h"
#include "tests/eventdb/qd_database_fixture.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/fake_clock.h"

namespace {

using namespace dbtest;

bool WaitFor(const std::function<bool()>& done) {
  for (int waited = 0; waited < 20000; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A recorder stand-in: a child process that holds a media file open for
// writing until it is stopped.
class Writer {
 public:
  Writer(const std::string& native, const std::string& log)
      : native_(native), child_({"/bin/sh", "-c", "exec 3>>\"$1\"; exec sleep 300", "sh", native}, {}, log) {}
  bool Holding() {
    return WaitFor([&] { return plat::IsNativeFileInUse(native_); });
  }
  bool Stop() {
    child_.Signal(SIGKILL);
    child_.Wait(20000);
    return WaitFor([&] { return !plat::IsNativeFileInUse(native_); });
  }

 private:
  std::string native_;
  fixtures::ChildProcess child_;
};

class DbCurrentFileTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    QenReadAVI_SetRecordingRoot(plat::ToWindowsPath(dir_.Child("rec")).c_str());
  }
  void TearDown() override {
    QenReadAVI_SetRecordingRoot(nullptr);
    DbTest::TearDown();
  }
  // A recording of camera 1 on 2 January; its native path.
  std::string Recording(const std::string& stamp) {
    const std::string native = dir_.Child("rec/CAM01/20090102/Event" + stamp + ".Avi");
    EXPECT_TRUE(samplegen::WriteBytes(native, samplegen::BuildAviImage(samplegen::AviRecipe{})));
    return native;
  }
};

TEST_F(DbCurrentFileTest, TheFileAnotherProcessWritesIsTheSingleFileItemUntilItsRecordArrives) {
  auto items = DayOf("20090102", 3, "0900");
  const std::string db_path = Write(items);
  Recording("20090102090000000");  // an earlier recording, closed
  const std::string current = Recording("20090102100000000");
  {
    QD_DataBase idle;  // nothing is being recorded
    ASSERT_TRUE(idle.Open(db_path, FALSE, nullptr));
    EXPECT_EQ(idle.single_file_item(), nullptr);
    EXPECT_EQ(idle.GetItemCount(0), 3);
  }

  fixtures::ScopedFakeClock clock;  // the reader's answers age only when told
  auto writer = std::make_unique<Writer>(current, dir_.Child("writer.log"));
  ASSERT_TRUE(writer->Holding());
  QD_DataBase db;
  ASSERT_TRUE(db.Open(db_path, FALSE, nullptr));
  const EventItem2* live = db.single_file_item();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->time_name, "20090102100000000");
  EXPECT_EQ(live->state, kEventFixed6);
  EXPECT_EQ(live->media_type, kMediaAvi);
  EXPECT_EQ(db.GetItemCount(0), 4);
  EXPECT_EQ(db.GetMonthAt(0)->day_positions[1], kDayLiveFilePosition);
  // The file being recorded is never deleted through the database.
  EventItem2 copy = *live;
  EXPECT_FALSE(db.MayDeleteMedia(&copy));
  // Loading the day again keeps the item.
  ASSERT_TRUE(db.EnsureDateLoaded("20090102", TRUE));
  ASSERT_NE(db.single_file_item(), nullptr);

  // The recorder closes the file and appends its record: the record replaces
  // the stand-in, and the reader is asked again at once (no stale item).
  ASSERT_TRUE(writer->Stop());
  items.push_back(Ev("20090102100000000"));
  Write(items);
  EXPECT_TRUE(db.Update("20090102"));
  EXPECT_EQ(db.single_file_item(), nullptr);
  ASSERT_EQ(db.GetItemCount(0), 4);
  EXPECT_EQ(db.GetItem(0, 3, kGetExact)->state, kEventNormal);

  // The next recording starts: it shows up once the last answer has aged.
  const std::string next = Recording("20090102110000000");
  writer = std::make_unique<Writer>(next, dir_.Child("writer2.log"));
  ASSERT_TRUE(writer->Holding());
  EXPECT_FALSE(db.Update("20090102"));
  EXPECT_EQ(db.single_file_item(), nullptr);
  clock->AdvanceMonotonicMs(kChannelFileAnswerMaxAgeMs);
  EXPECT_TRUE(db.Update("20090102"));
  ASSERT_NE(db.single_file_item(), nullptr);
  EXPECT_EQ(db.single_file_item()->time_name, "20090102110000000");
  EXPECT_EQ(db.GetItemCount(0), 5);
}

TEST_F(DbCurrentFileTest, AnotherChannelsRecordingAndAudioDatabasesGetNoItem) {
  const std::string current = Recording("20090102100000000");
  Writer writer(current, dir_.Child("writer.log"));
  ASSERT_TRUE(writer.Holding());
  const std::string items_path = Write(DayOf("20090102", 3, "0900"), {}, {}, "CAM02.DB");
  QD_DataBase other;  // camera 2: its folder has nothing being written
  ASSERT_TRUE(other.Open(items_path, FALSE, nullptr));
  EXPECT_EQ(other.single_file_item(), nullptr);
  QD_DataBase own;  // camera 1 with no record file yet opens on the recording alone
  ASSERT_TRUE(own.Open(WinPath("CAM01.DB"), FALSE, nullptr));
  ASSERT_NE(own.single_file_item(), nullptr);
  EXPECT_EQ(own.GetFromText(), "20090102");
  QD_DataBase none;  // no reader: no item
  none.SetAviReader(nullptr);
  EXPECT_FALSE(none.Open(WinPath("CAM01.DB"), FALSE, nullptr));
}

// Counts the questions it is asked; answers with `path` (none when empty).
class CountingReporter : public ChannelFileReporter {
 public:
  BOOL GetChannelFile(u32, char* buffer) override {
    ++asked;
    CopyToField(buffer, kMaxPath, path.c_str());
    return !path.empty();
  }
  void Forget() override { ++forgotten; }
  int asked = 0;
  int forgotten = 0;
  std::string path;
};

TEST(CachedChannelFileTest, AnswersStandForTheirAgeAndPerChannel) {
  fixtures::ScopedFakeClock clock;
  auto owned = std::make_unique<CountingReporter>();
  CountingReporter& source = *owned;
  CachedChannelFile cache(std::move(owned), 1000);
  char buffer[kMaxPath];
  struct Step {
    const char* what;
    std::string path;  // what the source answers from now on
    u64 advance_ms;    // before the question
    bool forget;       // before the question
    u32 channel;
    bool found;
    const char* answer;
    int asked;  // questions the source has had after it
  } steps[] = {
      {"first question", "D:\\rec\\a.avi", 0, false, 0, true, "D:\\rec\\a.avi", 1},
      {"within the age: remembered", "D:\\rec\\b.avi", 999, false, 0, true, "D:\\rec\\a.avi", 1},
      {"another channel asks itself", "D:\\rec\\b.avi", 0, false, 3, true, "D:\\rec\\b.avi", 2},
      {"aged: asked again", "", 1, false, 0, false, "", 3},
      {"a missing answer is remembered too", "D:\\rec\\c.avi", 10, false, 0, false, "", 3},
      {"forgotten: asked again", "D:\\rec\\c.avi", 0, true, 0, true, "D:\\rec\\c.avi", 4},
      {"channels past the module's pass through", "D:\\rec\\d.avi", 0, false, 64, true, "D:\\rec\\d.avi", 5},
      {"  ... every time", "D:\\rec\\e.avi", 0, false, 64, true, "D:\\rec\\e.avi", 6},
  };
  for (const Step& s : steps) {
    source.path = s.path;
    clock->AdvanceMonotonicMs(s.advance_ms);
    if (s.forget) cache.Forget();
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(cache.GetChannelFile(s.channel, buffer) != FALSE, s.found) << s.what;
    if (s.found) {
      EXPECT_STREQ(buffer, s.answer) << s.what;
    }
    EXPECT_EQ(source.asked, s.asked) << s.what;
  }
  EXPECT_EQ(source.forgotten, 1);
  EXPECT_FALSE(cache.GetChannelFile(0, nullptr));
}

}  // namespace
