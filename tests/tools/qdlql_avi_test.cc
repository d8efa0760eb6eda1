// qdlql's recorded-video commands end to end: a qdlql-host child serves a folder
// with generated recordings and qdlql children list frames, save one frame and
// save a time range as frames and as a clip, with their exit statuses and errors.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/qd_avi_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/host_fixture.h"
#include "tools/samplegen/media_writer.h"

namespace {

constexpr char kPassword[] = "frames and more 9";

// Serves one generated recording whose recipe and layout are known, so the tests can predict frame
// numbers, times and stored bytes. The recorder folder doubles as the host's Windows folder.
class QdlqlAviTest : public tools_test::HostFixture {
 protected:
  void SetUp() override {
    recorder_ = dir_.path() + "/recorder";
    MakeEnv("qdlqlavitest", recorder_);
    samplegen::AviRecipe recipe;
    // At 30 frames a second the recording lasts 3 s and its frames are numbered 0 to 89.
    recipe.frames = 90;
    recipe.fourcc = MakeFourCC("XVID");  // key frames of its own: 0, 30, 60
    recipe.key_interval = 30;
    recipe.start = "20090102080000000";
    const std::string native = recorder_ + "/CAM01/20090102/Event20090102080000000.Avi";
    // Building the image also fills layout_ with the offset and size of the stored frames, which
    // the single-frame test compares against.
    ASSERT_TRUE(samplegen::WriteBytes(native, samplegen::BuildAviImage(recipe, &layout_)));
    // The commands name a recording by the host's Windows-style path, not by the native one.
    path_ = plat::ToWindowsPath(native);
    ASSERT_TRUE(AddUser("alice", kPassword));
    ASSERT_TRUE(StartHost({"--recorder", recorder_}));
  }
  int Run(std::vector<std::string> args, std::string* output) {
    // The option is added here, so the argument lists in the tests leave it out.
    args.push_back("--password-stdin");
    return RunQdlql(args, std::string(kPassword) + "\n", output);
  }

  std::string recorder_, path_;
  samplegen::AviLayout layout_;
};

TEST_F(QdlqlAviTest, ListsFramesAndKeyFramesWithTheirTimes) {
  std::string output;
  ASSERT_EQ(Run({"avi-frames", Target(), "alice", path_, "--keyframes"}, &output), 0) << output;
  EXPECT_NE(output.find("frames: 90  rate: 30/s  size: 64x48  codec: XVID"), std::string::npos) << output;
  // Frame 30 at 30 frames a second falls exactly 1 s after the start.
  EXPECT_NE(output.find("    30  2009-01-02 08:00:01.000  key"), std::string::npos) << output;
  // Frame 31 is no key frame, so --keyframes must drop it.
  EXPECT_EQ(output.find("    31  "), std::string::npos) << output;
  ASSERT_EQ(Run({"avi-frames", Target(), "alice", path_}, &output), 0) << output;
  EXPECT_NE(output.find("    89  "), std::string::npos) << output;
  // Frame 1 is 33.3 ms in and shows as .033; the line break right after the time proves that it
  // has no key mark.
  EXPECT_NE(output.find("     1  2009-01-02 08:00:00.033\n"), std::string::npos) << output;
}

TEST_F(QdlqlAviTest, SavesOneFrameAsItIsStored) {
  std::string output;
  const std::string file = dir_.Child("f12.jpg");
  ASSERT_EQ(Run({"avi-frame", Target(), "alice", path_, "12", "--output", file}, &output), 0) << output;
  // The image is built again from the recipe of SetUp. The two recipes must stay the same, or the
  // offsets in layout_ no longer fit this image.
  const std::string image = samplegen::BuildAviImage([] {
    samplegen::AviRecipe r;
    r.frames = 90;
    r.fourcc = MakeFourCC("XVID");
    r.key_interval = 30;
    r.start = "20090102080000000";
    return r;
  }());
  const std::string saved = fixtures::ReadTextFile(file);
  ASSERT_EQ(saved.size(), layout_.frame_sizes[12]);
  // The offset points at the chunk's header, a four-character code and a size, so the frame's own
  // bytes start 8 further on.
  EXPECT_EQ(saved, image.substr(layout_.frame_offsets[12] + 8, layout_.frame_sizes[12]));
  EXPECT_EQ(static_cast<unsigned char>(saved[0]), 0xFF);  // a JPEG's start
}

TEST_F(QdlqlAviTest, SavesATimeRangeAsFramesAndAsAClip) {
  std::string output;
  const std::string folder = dir_.Child("frames");
  // A start in seconds is mixed with an absolute end time. 1 s is frame 30 and 08:00:01.500 is
  // frame 45; both ends are included, which makes 16 frames.
  ASSERT_EQ(Run({"avi-save", Target(), "alice", path_, "--from", "1", "--to", "20090102080001500", "--frames", folder},
                &output),
            0)
      << output;
  EXPECT_NE(output.find("saved frames 30 to 45 (16 frames)"), std::string::npos) << output;
  // Files are numbered by their frame in the recording, not from zero within the range.
  EXPECT_TRUE(std::filesystem::exists(folder + "/frame_000030.jpg"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 16);

  const std::string clip = dir_.Child("clip.avi");
  // Without --from the range begins at frame 0; 0.5 s is frame 15, so the clip also has 16 frames.
  ASSERT_EQ(Run({"avi-save", Target(), "alice", path_, "--to", "0.5", "--clip", clip}, &output), 0) << output;
  QD_AviFile reader;
  riff::BitmapInfoHeader format{};
  ASSERT_EQ(reader.Open(plat::ToWindowsPath(clip).c_str(), &format, 0), kAviOpenGood);
  EXPECT_EQ(reader.GetFrameCount(), 16);
  EXPECT_EQ(static_cast<i32>(format.width), 64);
  // The buffer starts zero-filled, so a text shorter than 64 bytes reads as a terminated string.
  std::vector<char> text(64);
  ASSERT_GT(reader.ReadStreamData(kAviStreamTimeText, 1, 64, text.data()), 0);
  // The clip keeps the recording's times: its frame 1 is still 33 ms after 08:00:00.
  EXPECT_STREQ(text.data(), "CLIP-08:00:00.033");
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // "TARGET" and "PATH" stand for the host and the recording
  int status;
  const char* message;
};

// Frame 90 is one past the last, 89. A range from 2 to 1 is made of valid times, so it fails with
// 70 as an empty selection and not with 64 as a bad line.
TEST_F(QdlqlAviTest, FailuresExitWithTheirStatusAndAClearMessage) {
  const std::vector<FailureCase> cases = {
      {"no such recording", {"avi-frames", "TARGET", "alice", "C:\\nonexistent\\x.avi"}, 70, "did not open"},
      {"frame past the end", {"avi-frame", "TARGET", "alice", "PATH", "90", "-o", "/tmp/x"}, 70, "no frame 90"},
      {"frame not a number", {"avi-frame", "TARGET", "alice", "PATH", "x", "-o", "/tmp/x"}, 64, "FRAME must be a number"},
      {"no output", {"avi-frame", "TARGET", "alice", "PATH", "3"}, 64, "--output is required"},
      {"unwritable output", {"avi-frame", "TARGET", "alice", "PATH", "3", "-o", "/nonexistent/f.jpg"}, 73,
       "cannot write"},
      {"both clip and frames", {"avi-save", "TARGET", "alice", "PATH", "--clip", "a", "--frames", "b"}, 64, "one of --clip FILE and --frames FOLDER"},
      {"bad time", {"avi-save", "TARGET", "alice", "PATH", "--from", "soon", "--frames", "b"}, 64, "not a time"},
      {"empty range", {"avi-save", "TARGET", "alice", "PATH", "--from", "2", "--to", "1", "--frames", "b"}, 70,
       "no frames"},
  };
  for (const FailureCase& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "TARGET") a = Target();
      if (a == "PATH") a = path_;
    }
    std::string output;
    EXPECT_EQ(Run(args, &output), c.status) << c.name << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.name << ": " << output;
  }
  std::string output;
  // Run still adds --password-stdin, so this also shows that --help wins over another option.
  EXPECT_EQ(Run({"avi-save", "--help"}, &output), 0) << output;
}

}  // namespace
