// The AVI reader module: a recording's format, frames, key frames and streams;
// a damaged file does not open; the channel's current file is the newest one
// another process is writing. The media object and the event databases use it.
#include "companions/QenEditAVIDllV2/QenEditAVIDllV2.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "eventdb/avi_channel_file.h"
#include "media/qd_net_avi_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/media_writer.h"

namespace {

// Recordings are built in memory by samplegen, written to a temporary directory and read back,
// first directly through CQenReadAVI and then through QdNetAviFile. The layout filled in while
// building supplies the expected frame sizes, times and GPS texts. The last test lays out a
// channel's folder and has a forked child keep one recording open for writing, to see which file
// the reporter names.
samplegen::AviRecipe Keyed() {
  samplegen::AviRecipe recipe;
  recipe.fourcc = MakeFourCC("XVID");
  // Frames run from 0 to 60, so an interval of 30 gives the key frames 0, 30 and 60; the last
  // frame is itself a key frame.
  recipe.frames = 61;
  recipe.key_interval = 30;
  recipe.gps_texts = true;
  return recipe;
}

class QenEditAviTest : public ::testing::Test {
 protected:
  // Returns the path in Windows form, which is what the readers are given. A failed write is
  // recorded but does not stop the test, because an ASSERT cannot be used in a function that
  // returns a value.
  std::string Write(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(samplegen::WriteBytes(dir_.Child(name), bytes));
    return plat::ToWindowsPath(dir_.Child(name));
  }
  // The root is set through a free function and not on a reader, so it is cleared here to keep it
  // from reaching the next test.
  void TearDown() override { QenReadAVI_SetRecordingRoot(nullptr); }
  fixtures::TempDir dir_;
};

TEST_F(QenEditAviTest, ReadsARecordingAndRefusesADamagedOne) {
  samplegen::AviLayout layout;
  const std::string path = Write("a.avi", samplegen::BuildAviImage(Keyed(), &layout));
  CQenReadAVI* reader = QenReadAVI_Create();
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->IsReady(), 0);
  riff::BitmapInfoHeader format{};
  u32 rate = 0;
  ASSERT_EQ(reader->Open(path.c_str(), &format, &rate), 1);
  EXPECT_TRUE(reader->IsOpen());
  EXPECT_TRUE(reader->HasGpsStream());
  EXPECT_EQ(static_cast<i32>(format.width), 64);
  EXPECT_EQ(rate, 30u);
  i32 count = 0;
  EXPECT_EQ(reader->GetFrameCount(&count), 61);
  std::vector<u32> keys(61);
  i32 capacity = 61;
  EXPECT_EQ(reader->GetKeyFrames(&capacity, keys.data()), 3);
  // The buffer had room for 61 entries, one for each frame; only the three that were filled in may
  // take part in the comparison.
  keys.resize(3);
  EXPECT_EQ(keys, (std::vector<u32>{0, 30, 60}));
  std::vector<u8> data(layout.frame_sizes[5]);
  i32 size = static_cast<i32>(data.size());
  EXPECT_EQ(reader->ReadStreamData(0, 5, &size, data.data()), static_cast<i32>(layout.frame_sizes[5]));
  // The size goes in as the room in the buffer. With 4 bytes the frame does not fit, and the call
  // gives -1 rather than part of a frame.
  size = 4;  // too small
  EXPECT_EQ(reader->ReadStreamData(0, 5, &size, data.data()), -1);
  reader->Close();
  EXPECT_FALSE(reader->IsOpen());
  const std::string damaged = Write("d.avi", samplegen::DamageAvi(samplegen::BuildAviImage(Keyed(), &layout), layout,
                                                                  samplegen::AviDamage::kTornTail));
  // The same reader object is used again after Close, so this also shows that a closed reader can
  // be given another file.
  EXPECT_EQ(reader->Open(damaged.c_str(), &format, &rate), 0);
  reader->ReleaseFile();
  QenReadAVI_Release(reader);
}

TEST_F(QenEditAviTest, TheMediaObjectReadsThroughTheModuleWhenAsked) {
  samplegen::AviLayout layout;
  const std::string path = Write("a.avi", samplegen::BuildAviImage(Keyed(), &layout));
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(path.c_str(), TRUE, TRUE, nullptr));
  // Without this check the rest of the test could pass through some other reader and say nothing
  // about the module.
  EXPECT_EQ(file.reader_kind(), kAviReaderImported);
  EXPECT_EQ(file.frame_count(), 61);
  // Key frame 30 lies before the starting point 31, so the next one is 60.
  EXPECT_EQ(file.FindNextKeyFrame(31), 60);
  EXPECT_EQ(file.GetLastKeyFrame(), 60);
  // The buffer takes its size from the file object while the result is compared with the
  // generator's layout, so a wrong frame size shows up here.
  std::vector<u8> data(static_cast<size_t>(file.GetFrameSize(7)));
  EXPECT_EQ(file.ReadFrame(7, static_cast<i32>(data.size()), data.data()), static_cast<i32>(layout.frame_sizes[7]));
  QD_Time t;
  ASSERT_TRUE(file.ReadFrameTime(7, &t));  // no time chunks through the module: the texts tell
  EXPECT_EQ(t, QD_Time(layout.frame_times[7]));
  EXPECT_TRUE(file.HasGpsStream());
  std::string gps;
  EXPECT_TRUE(file.GetFrameGpsTextString(3, &gps));
  EXPECT_EQ(gps, layout.gps_texts[3].c_str());
  file.Close();
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(QenEditAviTest, TheChannelsCurrentFileIsTheOneBeingWritten) {
  const std::string image = samplegen::BuildAviImage(samplegen::AviRecipe{});
  Write("CAM02/20090102/Event20090102080000000.Avi", image);
  Write("CAM02/20090102/Event20090102090000000.Avi", image);
  QenReadAVI_SetRecordingRoot(plat::ToWindowsPath(dir_.path()).c_str());
  AviChannelFileReporter reporter;
  std::vector<char> buffer(kMaxPath);
  EXPECT_FALSE(reporter.GetChannelFile(1, buffer.data()));  // nothing is being recorded
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened without O_TRUNC and never written to, so the image stays whole. The open descriptor
    // alone marks the file as being recorded, and the child keeps it until it is killed.
    const int fd = ::open(dir_.Child("CAM02/20090102/Event20090102080000000.Avi").c_str(), O_WRONLY | O_APPEND);
    const char c = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // Channel numbers start at 0, so channel 1 is folder CAM02. The 09:00 file has the later name,
  // but the 08:00 file is the one held open for writing and must be the answer.
  EXPECT_TRUE(reporter.GetChannelFile(1, buffer.data()));
  EXPECT_EQ(std::string(buffer.data()), plat::ToWindowsPath(dir_.Child("CAM02/20090102/Event20090102080000000.Avi")));
  EXPECT_FALSE(reporter.GetChannelFile(0, buffer.data()));  // another channel
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
