// QdNetAviFile over generated recordings: the time range and the extra last
// frame, recorded and derived frame times, texts, key-frame searches, the frame
// of a time, the largest frame rate, and the repair of a damaged recording on
// open (confined by the policy, never of a file still being written).
#include "media/qd_net_avi_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "QDLQLNetAvi.h"
#include "core/dmipc_interface.h"
#include "platform/file_attributes.h"
#include "platform/native_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/media_writer.h"

namespace {

using samplegen::AviRecipe;

class Notices : public DMIPCInterface {
 public:
  void NotifyDriveAccess(const char*, BOOL reading) override { ++(reading ? begun : ended); }
  int begun = 0, ended = 0;
};

class NetAviFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string native = dir_.Child(name);
    EXPECT_TRUE(samplegen::WriteBytes(native, bytes));
    return plat::ToWindowsPath(native);
  }
  std::string Write(const std::string& name, const AviRecipe& recipe, samplegen::AviLayout* layout = nullptr) {
    return Write(name, samplegen::BuildAviImage(recipe, layout));
  }
  // Makes a file look as if nothing wrote it for a minute.
  void Age(const std::string& windows_path) {
    plat::FileStatus status;
    ASSERT_TRUE(plat::GetFileStatus(windows_path, &status));
    status.mtime -= 60;
    status.atime = 0;
    ASSERT_TRUE(plat::SetFileStatus(windows_path, status));
  }
  std::string ReadAll(const std::string& native) {
    std::ifstream in(native, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fixtures::TempDir dir_;
};

TEST_F(NetAviFileTest, OpenKnowsTheFileAndTellsTheDriveAroundEveryRead) {
  samplegen::AviLayout layout;
  AviRecipe recipe;
  const std::string path = Write("a.avi", recipe, &layout);
  Notices notices;
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(path.c_str(), TRUE, FALSE, &notices));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.frame_count(), 30);
  EXPECT_EQ(file.frame_rate(), 30u);
  EXPECT_EQ(file.width(), 64);
  EXPECT_EQ(file.start(), QD_Time(layout.frame_times[0]));
  std::vector<u8> data(static_cast<size_t>(file.GetFrameSize(3)));
  EXPECT_EQ(file.ReadFrame(3, static_cast<i32>(data.size()), data.data()), static_cast<i32>(layout.frame_sizes[3]));
  EXPECT_EQ(file.ReadFrame(30, 100, data.data()), -1);
  EXPECT_GT(notices.begun, 0);
  EXPECT_EQ(notices.begun, notices.ended);
  file.Close();
  EXPECT_EQ(file.frame_count(), 0);
  EXPECT_EQ(file.GetFrameSize(0), -1);
  EXPECT_EQ(file.FindNextKeyFrame(0), -1);
  EXPECT_EQ(file.width(), 0);
}

TEST_F(NetAviFileTest, ARecordingOfOneFrameGetsAnExtraFrameWithATimeOnly) {
  AviRecipe one;
  one.frames = 1;
  one.time_chunk = one.tz_chunk = false;
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(Write("one.avi", one).c_str(), TRUE, FALSE, nullptr));
  EXPECT_EQ(file.frame_count(), 2);
  EXPECT_EQ(file.reader_frame_count(), 1);
  QD_Time end = file.start();
  end.AddMilliseconds(33);
  EXPECT_EQ(file.end(), end);
  QD_Time t;
  EXPECT_TRUE(file.ReadFrameTime(1, &t));
  EXPECT_EQ(t, end);
  EXPECT_EQ(file.GetFrameSize(1), 0);
  EXPECT_FALSE(file.GetFrameTimeText(1, 300, std::vector<char>(300).data()));
}

TEST_F(NetAviFileTest, FrameTimesAreDerivedWhereTheTextSaysNothing) {
  AviRecipe recipe;
  recipe.frames = 61;
  recipe.time_texts = false;  // only the time chunk knows the start
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(Write("t.avi", recipe).c_str(), TRUE, FALSE, nullptr));
  QD_Time t;
  EXPECT_FALSE(file.ReadFrameTime(3, &t));
  ASSERT_TRUE(file.GetFrameTime(3, &t));
  QD_Time want = file.start();
  want.AddMilliseconds(33 + 34 + 33);
  EXPECT_EQ(t, want);
  // Walking frame by frame each derived time steps 33 ms from the one before:
  // frames 0 to 30 lie within the first second.
  QdNetAviFile walk;
  ASSERT_TRUE(walk.Open(file.path().c_str(), TRUE, FALSE, nullptr));
  EXPECT_EQ(walk.GetMaxFramesPerSecond(), 31);

  // Every frame within one second: no window closes.
  AviRecipe fast;
  fast.frames = 20;
  fast.rate = 3000;  // 300 frames a second
  ASSERT_TRUE(file.Open(Write("fast.avi", fast).c_str(), TRUE, FALSE, nullptr));
  EXPECT_EQ(file.GetMaxFramesPerSecond(), 0);
}

TEST_F(NetAviFileTest, TimeTextsParseAndAGarbageTextIsAZeroTime) {
  AviRecipe recipe;
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(Write("p.avi", recipe).c_str(), FALSE, FALSE, nullptr));
  struct Case {
    BOOL first;
    const char* text;
    bool ok;
    const char* stamp;
  } cases[] = {
      {TRUE, "CAM01-03:04:05(2009/01/02)", true, "20090102030405000"},
      {FALSE, "CAM01-03:04:05.678", true, "20090102030405678"},
      {FALSE, "CAM01-01:00:00(x)", true, "20090103010000000"},  // before the start's hour: the next day
      {TRUE, "CAM01-03:04:05", false, nullptr},
      {FALSE, "garbage", false, nullptr},
  };
  for (const Case& c : cases) {
    QD_Time t;
    EXPECT_EQ(file.ParseFrameTimeText(c.first, c.text, &t) != 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t, QD_Time(c.stamp)) << c.text;
    }
  }
}

TEST_F(NetAviFileTest, KeyFrameSearchesAndTheFrameOfATime) {
  AviRecipe recipe;
  recipe.fourcc = MakeFourCC("XVID");
  recipe.frames = 61;
  recipe.key_interval = 30;
  samplegen::AviLayout layout;
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(Write("k.avi", recipe, &layout).c_str(), TRUE, FALSE, nullptr));
  std::vector<u32> keys;
  file.GetKeyFrameList(&keys);
  EXPECT_EQ(keys, (std::vector<u32>{0, 30, 60}));
  EXPECT_EQ(file.FindNearestKeyFrame(45), 30);  // a tie goes to the earlier one
  EXPECT_EQ(file.FindNearestKeyFrame(46), 60);
  EXPECT_EQ(file.FindPrevKeyFrame(29), 0);
  EXPECT_EQ(file.FindNextKeyFrame(31), 60);
  EXPECT_EQ(file.FindNextKeyFrame(61), -1);
  EXPECT_EQ(file.GetLastKeyFrame(), 60);
  EXPECT_TRUE(file.IsKeyFrame(30));
  EXPECT_FALSE(file.IsKeyFrame(31));

  struct Case {
    std::string time;
    BOOL nearest;
    i32 frame;
  } cases[] = {
      {layout.frame_times[10], FALSE, 10},
      {samplegen::AddMs(layout.frame_times[10], 30), TRUE, 11},
      {samplegen::AddMs(layout.frame_times[10], 30), FALSE, 10},
      {samplegen::AddMs(layout.frame_times[10], 10), TRUE, 10},
      {"20000101000000000", TRUE, -3},
      {"20991231000000000", TRUE, -2},
  };
  for (const Case& c : cases) {
    const QD_Time t(c.time);
    EXPECT_EQ(file.FindFrameByTime(&t, c.nearest, 0, -1), c.frame) << c.time << " " << c.nearest;
  }
}

TEST_F(NetAviFileTest, NearestFrameOfATimeBetweenFramesFourSecondsApart) {
  AviRecipe recipe;
  recipe.frames = 3;
  recipe.rate = 25;
  recipe.scale = 100;  // a frame every 4 seconds
  samplegen::AviLayout layout;
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(Write("slow.avi", recipe, &layout).c_str(), TRUE, FALSE, nullptr));
  // One second before the later frame: it is the nearer and within 3 s.
  QD_Time t(samplegen::AddMs(layout.frame_times[1], -1000));
  EXPECT_EQ(file.FindFrameByTime(&t, TRUE, 0, -1), 1);
  // One second after the earlier one: the later frame is 3 s away.
  t = QD_Time(samplegen::AddMs(layout.frame_times[0], 1000));
  EXPECT_EQ(file.FindFrameByTime(&t, TRUE, 0, -1), 0);
}

TEST_F(NetAviFileTest, GpsTextsComeTerminatedAndCutToTheBuffer) {
  AviRecipe recipe;
  recipe.gps_texts = true;
  samplegen::AviLayout layout;
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(Write("g.avi", recipe, &layout).c_str(), TRUE, FALSE, nullptr));
  ASSERT_TRUE(file.HasGpsStream());
  std::string text;
  ASSERT_TRUE(file.GetFrameGpsTextString(4, &text));
  EXPECT_EQ(text, layout.gps_texts[4].c_str());
  // A buffer too small for the text gets nothing, never an unterminated text.
  std::vector<char> small(4, 'x');
  QdNetAviFile fresh;
  ASSERT_TRUE(fresh.Open(file.path().c_str(), TRUE, FALSE, nullptr));
  EXPECT_FALSE(fresh.GetFrameGpsText(5, static_cast<i32>(small.size()), small.data()) &&
               std::string(small.data(), small.size()).find('\0') == std::string::npos);
  AviRecipe plain;
  ASSERT_TRUE(file.Open(Write("n.avi", plain).c_str(), TRUE, FALSE, nullptr));
  EXPECT_FALSE(file.HasGpsStream());
  EXPECT_FALSE(file.GetFrameGpsTextString(4, &text));
}

class NetAviRepairTest : public NetAviFileTest {
 protected:
  std::string Damaged(const std::string& name, std::string* bytes = nullptr) {
    samplegen::AviLayout layout;
    const std::string image = samplegen::BuildAviImage(AviRecipe{}, &layout);
    const std::string damaged = samplegen::DamageAvi(image, layout, samplegen::AviDamage::kTornTail);
    if (bytes != nullptr) *bytes = damaged;
    return Write(name, damaged);
  }
  static void Heard(u32 stage, const char*) { stages_.push_back(stage); }
  void SetUp() override {
    stages_.clear();
    QenLQSvr_SetAviRepairNotice(&Heard);  // as a host installs it
  }
  void TearDown() override { QenLQSvr_SetAviRepairNotice(nullptr); }
  static std::vector<u32> stages_;
};
std::vector<u32> NetAviRepairTest::stages_;

TEST_F(NetAviRepairTest, ADamagedRecordingIsRepairedOnOpenWithoutLoss) {
  const std::string path = Damaged("d.avi");
  Age(path);
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(path.c_str(), TRUE, FALSE, nullptr));
  EXPECT_EQ(file.frame_count(), 30);
  EXPECT_EQ(stages_, (std::vector<u32>{1, 2}));
  // Repaired in place: nothing beside it, and it opens as it is now.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
  stages_.clear();
  QdNetAviFile again;
  ASSERT_TRUE(again.Open(path.c_str(), TRUE, FALSE, nullptr));
  EXPECT_TRUE(stages_.empty());
}

TEST_F(NetAviRepairTest, WhatMustNotBeTouchedIsLeftAsItIs) {
  std::string bytes;
  // A file written to just now may still be recording.
  const std::string fresh = Damaged("fresh.avi", &bytes);
  QdNetAviFile file;
  EXPECT_FALSE(file.Open(fresh.c_str(), TRUE, FALSE, nullptr));
  EXPECT_EQ(ReadAll(dir_.Child("fresh.avi")), bytes);
  // Outside what the policy allows.
  const std::string outside = Damaged("outside.avi", &bytes);
  Age(outside);
  file.SetRepairPolicy([](const char*) { return false; });
  EXPECT_FALSE(file.Open(outside.c_str(), TRUE, FALSE, nullptr));
  EXPECT_EQ(ReadAll(dir_.Child("outside.avi")), bytes);
  EXPECT_EQ(plat::GetFileAttributes(outside) & (plat::kFileAttributeReadOnly | 0x800), 0u);
  file.SetRepairPolicy(nullptr);
  // Not an ".avi" name, and a name whose derived names would be itself.
  for (const char* name : {"clip.avi.bin", "x.avi.d/clip"}) {
    std::filesystem::create_directories(dir_.Child("x.avi.d"));
    const std::string other = Damaged(name, &bytes);
    Age(other);
    EXPECT_FALSE(file.Open(other.c_str(), TRUE, FALSE, nullptr)) << name;
    EXPECT_EQ(ReadAll(dir_.Child(name)), bytes) << name;
  }
  // A read-only file is not repaired.
  const std::string locked = Damaged("locked.avi", &bytes);
  Age(locked);
  ASSERT_TRUE(plat::SetFileAttributes(locked, plat::kFileAttributeReadOnly));
  EXPECT_FALSE(file.Open(locked.c_str(), TRUE, FALSE, nullptr));
  EXPECT_EQ(ReadAll(dir_.Child("locked.avi")), bytes);
}

TEST_F(NetAviRepairTest, ARecordingAnotherProcessStillWritesIsNotRepaired) {
  std::string bytes;
  const std::string path = Damaged("recording.avi", &bytes);
  Age(path);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // the recorder: holds the file open for writing
    const int fd = ::open(dir_.Child("recording.avi").c_str(), O_WRONLY | O_APPEND);
    const char c = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  QdNetAviFile file;
  EXPECT_FALSE(file.Open(path.c_str(), TRUE, FALSE, nullptr));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(ReadAll(dir_.Child("recording.avi")), bytes);
  EXPECT_EQ(plat::GetFileAttributes(path) & plat::kFileAttributeReadOnly, 0u);  // not marked as failed
  Age(path);
  EXPECT_TRUE(file.Open(path.c_str(), TRUE, FALSE, nullptr));  // the recorder is gone
}

}  // namespace
