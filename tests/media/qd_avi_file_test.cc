// QD_AviFile over generated recordings: the frame and key-frame tables, stream
// data, the trailing chunks, the verdict of each damaged variant, and the repair.
#include "media/qd_avi_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_attributes.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/media_writer.h"

namespace {

using samplegen::AviDamage;
using samplegen::AviLayout;
using samplegen::AviRecipe;

// Takes the native path form, not the Windows form that Write returns. A file that cannot be
// opened yields an empty string, so a lost recording shows up as a failed comparison in the
// caller.
std::string ReadAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AviFileTest : public ::testing::Test {
 protected:
  // Writes the image and returns its Windows-form path.
  std::string Write(const std::string& name, const std::string& bytes) {
    // Each file has two names here: the native one for POSIX calls and ReadAll, and the Windows
    // form for QD_AviFile and RepairAviFile. Tests that need the native one build it again with
    // dir_.Child.
    const std::string native = dir_.Child(name);
    // An ASSERT macro returns void and would not compile in a function that returns a string, so
    // this check only records the failure.
    EXPECT_TRUE(samplegen::WriteBytes(native, bytes));
    return plat::ToWindowsPath(native);
  }
  // Holds the folder for one test; tests that call Write with the same name in a loop work on the
  // same path in each pass.
  fixtures::TempDir dir_;
};

TEST_F(AviFileTest, ReadsFramesKeyFramesAndTexts) {
  AviRecipe recipe;
  recipe.frames = 25;
  recipe.gps_texts = true;
  AviLayout layout;
  // The builder fills layout with the sizes and texts it put into the image, and the checks below
  // take their expected values from it.
  const std::string path = Write("a.avi", samplegen::BuildAviImage(recipe, &layout));
  QD_AviFile avi;
  riff::BitmapInfoHeader format{};
  ASSERT_EQ(avi.Open(path.c_str(), &format, QD_File::modeRead), kAviOpenGood);
  EXPECT_EQ(format.compression, MakeFourCC("MJPG"));
  EXPECT_EQ(format.width, 64);
  EXPECT_EQ(avi.GetFrameCount(), 25);
  EXPECT_EQ(avi.GetFrameRate(), 30);
  EXPECT_EQ(avi.gps_text_stream(), 2);
  // The array has room for more key frames than the file holds, so the returned 3 is the number
  // found and not the capacity.
  u32 keys[8] = {};
  ASSERT_EQ(avi.GetKeyFrames(8, keys), 3);
  EXPECT_EQ(keys[0], 0u);
  EXPECT_EQ(keys[1], 10u);
  EXPECT_EQ(keys[2], 20u);
  for (i32 n : {0, 7, 24}) {
    // A zero size with a null buffer asks only for the length of the item; the second call then
    // passes a buffer of exactly that length.
    const i32 size = avi.ReadStreamData(kAviStreamVideo, n, 0, nullptr);
    ASSERT_EQ(size, static_cast<i32>(layout.frame_sizes[n]));
    std::string data(size, '\0');
    ASSERT_EQ(avi.ReadStreamData(kAviStreamVideo, n, size, data.data()), size);
    EXPECT_EQ(static_cast<u8>(data[0]), 0xFF);  // a JPEG's start-of-image marker
    EXPECT_EQ(static_cast<u8>(data[1]), 0xD8);
    // A buffer one byte too small is refused with -1 instead of being filled with a shortened
    // frame.
    EXPECT_EQ(avi.ReadStreamData(kAviStreamVideo, n, size - 1, data.data()), -1);
    // The texts are compared as C strings, so the comparison ends at the first zero byte.
    char text[300] = {};
    ASSERT_GT(avi.ReadStreamData(kAviStreamTimeText, n, sizeof text, text), 0);
    EXPECT_EQ(layout.time_texts[n], text);
    ASSERT_GT(avi.ReadStreamData(kAviStreamGpsText, n, sizeof text, text), 0);
    EXPECT_EQ(layout.gps_texts[n], text);
  }
  // With 25 frames the valid numbers are 0 to 24, so 25 is the first one refused. The next call
  // uses a valid frame, so there it is the stream kind 3 that is refused.
  EXPECT_EQ(avi.ReadStreamData(kAviStreamVideo, 25, 0, nullptr), -1);
  EXPECT_EQ(avi.ReadStreamData(3, 0, 0, nullptr), -1);
  avi.Close();
  // A closed object still answers queries: no frames, a rate of 30, and for the last key frame the
  // caller's own fallback value, here -7.
  EXPECT_EQ(avi.GetFrameCount(), 0);
  EXPECT_EQ(avi.GetFrameRate(), 30);
  EXPECT_EQ(avi.GetLastKeyFrame(-7), -7);
}

TEST_F(AviFileTest, GpsKindOfAFileWithoutGpsIsRefused) {
  const std::string path = Write("a.avi", samplegen::BuildAviImage(AviRecipe{}));
  QD_AviFile avi;
  ASSERT_EQ(avi.Open(path.c_str(), nullptr, QD_File::modeRead), kAviOpenGood);
  // The same kind is accepted in the test above, where the recipe asks for GPS texts. Without them
  // even the length query fails, so a caller can tell a missing stream from an empty text.
  EXPECT_EQ(avi.ReadStreamData(kAviStreamGpsText, 0, 0, nullptr), -1);
}

TEST_F(AviFileTest, KeyFrameQueries) {
  const std::string path = Write("a.avi", samplegen::BuildAviImage(AviRecipe{}));  // keys 0, 10, 20 of 30
  QD_AviFile avi;
  ASSERT_EQ(avi.Open(path.c_str(), nullptr, QD_File::modeRead), kAviOpenGood);
  struct Case {
    i32 frame, prev, next, nearest;
  };
  // The previous key frame may be the frame itself, while the next one must lie later: 10 gives 10
  // and 20. The nearest goes by distance, and a tie goes to the later one: 14 is 4 from 10 and 6
  // from 20, while 15 is 5 from both and gives 20. Frame 25 has no later key frame, so the nearest
  // is 20. Frames outside 0 to 29 give -1 throughout.
  const Case cases[] = {{14, 10, 20, 10}, {15, 10, 20, 20}, {25, 20, -1, 20}, {10, 10, 20, 10},
                        {20, 20, -1, 20}, {0, 0, 10, 0},    {30, -1, -1, -1}, {-1, -1, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(avi.FindPrevKeyFrame(c.frame), c.prev) << c.frame;
    EXPECT_EQ(avi.FindNextKeyFrame(c.frame), c.next) << c.frame;
    EXPECT_EQ(avi.FindNearestKeyFrame(c.frame), c.nearest) << c.frame;
  }
  // The argument is only a fallback; as this file has key frames, the last of them is returned and
  // not -1.
  EXPECT_EQ(avi.GetLastKeyFrame(-1), 20);
  EXPECT_EQ(avi.IsKeyFrame(10), 1);
  EXPECT_EQ(avi.IsKeyFrame(11), 0);
  EXPECT_EQ(avi.IsKeyFrame(99), 0);
}

TEST_F(AviFileTest, FrameRateSnaps) {
  struct Case {
    u32 scale, rate;
    i32 want;
  };
  // The true rate is rate divided by scale, and the answer is one of a few whole rates: 60000/1001
  // is about 59.94 and gives 60, 2997/100 is 29.97 and gives 30, but 3100/100 is 31 and already
  // gives 60.
  const Case cases[] = {{10, 300, 30}, {100, 2500, 25}, {1001, 60000, 60}, {100, 2997, 30}, {100, 3100, 60}};
  for (const Case& c : cases) {
    AviRecipe recipe;
    recipe.frames = 3;
    recipe.scale = c.scale;
    recipe.rate = c.rate;
    const std::string path = Write("r.avi", samplegen::BuildAviImage(recipe));
    QD_AviFile avi;
    ASSERT_EQ(avi.Open(path.c_str(), nullptr, QD_File::modeRead), kAviOpenGood);
    EXPECT_EQ(avi.GetFrameRate(), c.want) << c.rate << "/" << c.scale;
  }
}

TEST_F(AviFileTest, TrailingChunks) {
  struct Case {
    const char* end;  // chunk end; empty: the last frame
    i32 dst;
    BOOL want_time, want_tz;
    const char* want_end;  // stamp of the end read from the chunks
  };
  // The last frame of 30 starts 29/30 of a second after the first, hence 966 ms, and one frame
  // later than the start is 33 ms. In the third case the end, 02:05:00, lies before the start,
  // 03:04:05; only the time zone chunk carries the 60 minutes that lift it to 03:05:00. With no
  // correction the last case stays reversed, and both reads refuse it.
  const Case cases[] = {
      {"", 0, 1, 1, "20090102030405966"},                    // 30 frames at 30 fps
      {"20090102030405000", 0, 1, 1, "20090102030405033"},   // equal: one frame later
      {"20090102020500000", 60, 0, 1, "20090102030500000"},  // end before start: one hour later
      {"20090102020500000", 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    AviRecipe recipe;
    recipe.chunk_end = c.end;
    recipe.dst_correction = c.dst;
    recipe.tz_value = 480;
    const std::string path = Write("t.avi", samplegen::BuildAviImage(recipe));
    QD_AviFile avi;
    ASSERT_EQ(avi.Open(path.c_str(), nullptr, QD_File::modeRead), kAviOpenGood);
    QD_Time start, end;
    u32 z1 = 0, z2 = 0;
    EXPECT_EQ(avi.ReadTimeChunk(&start, &end), c.want_time) << c.end;
    // Runs second on purpose: both reads write to the same start and end, so the stamps checked
    // below come from this one, which also succeeds where the plain time chunk is refused.
    EXPECT_EQ(avi.ReadTimeZoneChunk(&start, &end, &z1, &z2), c.want_tz) << c.end;
    // A null want_end marks the case where both reads fail, so the outputs are not looked at.
    if (c.want_end != nullptr) {
      EXPECT_EQ(start.ToText(), "20090102030405000");
      EXPECT_EQ(end.ToText(), c.want_end);
      EXPECT_EQ(z1, 480u);
      EXPECT_EQ(z2, static_cast<u32>(c.dst));
    }
  }
}

TEST_F(AviFileTest, VerdictOfDamagedVariants) {
  AviLayout layout;
  const std::string image = samplegen::BuildAviImage(AviRecipe{}, &layout);
  struct Case {
    AviDamage damage;
    i32 want;
  };
  // Damaged and failed are separate verdicts: the variants listed as damaged are, apart from the
  // undamaged first row, the ones that the repair test below rebuilds, while the last two rows are
  // rejected outright.
  const Case cases[] = {
      {AviDamage::kNone, kAviOpenGood},
      {AviDamage::kTruncatedMidFrame, kAviOpenDamaged},
      {AviDamage::kTornTail, kAviOpenDamaged},
      {AviDamage::kBrokenIndex, kAviOpenDamaged},
      {AviDamage::kBadMoviSize, kAviOpenDamaged},
      {AviDamage::kZeroLength, kAviOpenDamaged},
      {AviDamage::kTextHeaderCut, kAviOpenDamaged},
      {AviDamage::kIndexOutsideFile, kAviOpenDamaged},
      {AviDamage::kAvihTooLarge, kAviOpenFailed},
      {AviDamage::kNotRiff, kAviOpenFailed},
  };
  for (const Case& c : cases) {
    const std::string path = Write("d.avi", samplegen::DamageAvi(image, layout, c.damage));
    QD_AviFile avi;
    EXPECT_EQ(avi.Open(path.c_str(), nullptr, QD_File::modeRead), c.want) << static_cast<int>(c.damage);
    // Only the good verdict leaves the object open. After a damaged one nothing can be read until
    // the file is repaired and opened again.
    EXPECT_EQ(avi.IsOpen(), c.want == kAviOpenGood ? TRUE : FALSE);
  }
  QD_AviFile avi;
  // A null path and a missing file count as failed, not damaged, so a caller that repairs on the
  // damaged verdict does not try it on them.
  EXPECT_EQ(avi.Open(nullptr, nullptr, 0), kAviOpenFailed);
  EXPECT_EQ(avi.Open((plat::ToWindowsPath(dir_.path()) + "\\missing.avi").c_str(), nullptr, 0), kAviOpenFailed);
}

TEST_F(AviFileTest, IndexWithFewerVideoEntriesLowersTheFrameCount) {
  AviLayout layout;
  std::string image = samplegen::BuildAviImage(AviRecipe{}, &layout);
  // Raise the stream header's length: the index still holds 30 video entries.
  const u32 length = 40;
  // Patches the field in place. The offset is that of the video stream header within the file
  // header plus that of length within the stream header, which holds because the image starts with
  // that structure.
  std::memcpy(image.data() + offsetof(riff::RecorderAviHeader, video) + offsetof(riff::AviStreamHeader, length),
              &length, 4);
  const std::string path = Write("f.avi", image);
  QD_AviFile avi;
  ASSERT_EQ(avi.Open(path.c_str(), nullptr, QD_File::modeRead), kAviOpenGood);
  // The header now claims 40 frames and the index holds 30. The smaller number wins and the file
  // still opens as good, so frames 30 to 39 are never offered to a caller.
  EXPECT_EQ(avi.GetFrameCount(), 30);
}

TEST_F(AviFileTest, LargeKeyFrame) {
  AviRecipe recipe;
  recipe.frames = 3;
  // Makes each key frame 1,048,576 bytes long; frame 0 is one, so both the length query and the
  // read must return exactly that number.
  recipe.key_frame_bytes = 1 << 20;
  const std::string path = Write("big.avi", samplegen::BuildAviImage(recipe));
  QD_AviFile avi;
  ASSERT_EQ(avi.Open(path.c_str(), nullptr, QD_File::modeRead), kAviOpenGood);
  const i32 size = avi.ReadStreamData(kAviStreamVideo, 0, 0, nullptr);
  ASSERT_EQ(size, 1 << 20);
  std::vector<u8> data(size);
  EXPECT_EQ(avi.ReadStreamData(kAviStreamVideo, 0, size, data.data()), size);
}

// Repair ------------------------------------------------------------------

class AviRepairTest : public AviFileTest {
 protected:
  // The fault setting lives outside the fixture. Resetting it here, and not at the end of the
  // test, also covers a test that stops early at a failed assertion.
  void TearDown() override { SetAviRepairFaultForTesting(0); }
  // Names in the folder other than |keep|: no temporary file may be left.
  int OtherFiles(const std::string& keep) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) n += e.path().filename() != keep;
    return n;
  }
  // The frame size and format are handed in by the caller; a width of 64 and MJPG match what Open
  // reports for the generated images.
  BOOL Repair(const std::string& path) { return RepairAviFile(path.c_str(), 64, 48, MakeFourCC("MJPG"), false, nullptr); }
};

TEST_F(AviRepairTest, RebuildsEachRepairableVariant) {
  AviRecipe recipe;
  recipe.gps_texts = true;
  AviLayout layout;
  const std::string image = samplegen::BuildAviImage(recipe, &layout);
  struct Case {
    AviDamage damage;
    i32 frames;  // frames that survive
    bool trailer;  // TIME and QDTZ carried over (only when they stand behind a readable index)
  };
  // A file cut in mid-frame keeps only the 15 whole frames in front of the cut, numbers 0 to 14.
  // The other variants lose no picture, though a torn tail or a broken index costs the trailing
  // chunks.
  const Case cases[] = {
      {AviDamage::kTruncatedMidFrame, 15, false}, {AviDamage::kTornTail, 30, false},
      {AviDamage::kBrokenIndex, 30, false},       {AviDamage::kBadMoviSize, 30, true},
      {AviDamage::kZeroLength, 30, true},         {AviDamage::kTextHeaderCut, 30, true},
      {AviDamage::kIndexOutsideFile, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.damage));
    const std::string path = Write("d.avi", samplegen::DamageAvi(image, layout, c.damage));
    ASSERT_EQ(Repair(path), TRUE);
    EXPECT_EQ(OtherFiles("d.avi"), 0);
    QD_AviFile avi;
    // The repair must satisfy the same strict Open that gave the damaged verdict before, so its
    // own return value is not enough.
    ASSERT_EQ(avi.Open(path.c_str(), nullptr, QD_File::modeRead), kAviOpenGood);
    EXPECT_EQ(avi.GetFrameCount(), c.frames);
    EXPECT_EQ(avi.GetFrameRate(), 30);
    EXPECT_EQ(avi.IsKeyFrame(0), 1);  // frame 0 keeps its key-frame flag
    EXPECT_EQ(avi.IsKeyFrame(10), 1);
    EXPECT_EQ(avi.IsKeyFrame(11), 0);
    // The last surviving frame is the one most exposed to a wrong offset or count. For the
    // mid-frame cut it is frame 14, and its texts must still be those of frame 14.
    const i32 last = c.frames - 1;
    std::string data(layout.frame_sizes[last], '\0');
    ASSERT_EQ(avi.ReadStreamData(kAviStreamVideo, last, static_cast<i32>(data.size()), data.data()),
              static_cast<i32>(data.size()));
    // The 8 skipped bytes are the chunk header, a four-character id and a 32-bit size. The
    // comparison is with the undamaged image, so the picture must come through byte for byte.
    EXPECT_EQ(data, image.substr(layout.frame_offsets[last] + 8, data.size()));
    char text[300] = {};
    ASSERT_GT(avi.ReadStreamData(kAviStreamTimeText, last, sizeof text, text), 0);
    EXPECT_EQ(layout.time_texts[last], text);
    ASSERT_GT(avi.ReadStreamData(kAviStreamGpsText, last, sizeof text, text), 0);
    EXPECT_EQ(layout.gps_texts[last], text);
    QD_Time start, end;
    EXPECT_EQ(avi.ReadTimeZoneChunk(&start, &end, nullptr, nullptr), c.trailer ? TRUE : FALSE);
  }
}

TEST_F(AviRepairTest, RefusesWhatItMustNotTouch) {
  AviLayout layout;
  const std::string image = samplegen::BuildAviImage(AviRecipe{}, &layout);
  const std::string damaged = samplegen::DamageAvi(image, layout, AviDamage::kTruncatedMidFrame);
  // The bytes are the same ones written as d.avi below, so the refusal can only come from the
  // name.
  const std::string other = Write("d.tmp", damaged);
  EXPECT_EQ(Repair(other), FALSE);  // only ".avi" names
  const std::string shorter = Write("s.avi", damaged.substr(0, 2051));
  EXPECT_EQ(Repair(shorter), FALSE);
  const std::string path = Write("d.avi", damaged);
  // A zero width is refused before anything is written: the final check finds this file unchanged.
  EXPECT_EQ(RepairAviFile(path.c_str(), 0, 48, 0, false, nullptr), FALSE);
  EXPECT_EQ(RepairAviFile(nullptr, 64, 48, 0, false, nullptr), FALSE);
  const std::string no_frames = Write("n.avi", samplegen::DamageAvi(image, layout, AviDamage::kNotRiff).substr(0, 4000));
  EXPECT_EQ(Repair(no_frames), FALSE);
  EXPECT_EQ(ReadAll(dir_.Child("d.avi")), damaged);
}

TEST_F(AviRepairTest, FailureMidwayLeavesTheOriginal) {
  AviLayout layout;
  const std::string image = samplegen::BuildAviImage(AviRecipe{}, &layout);
  const std::string damaged = samplegen::DamageAvi(image, layout, AviDamage::kTornTail);
  const std::string path = Write("d.avi", damaged);
  // Makes the repair fail partway; the same kind of damage without the fault is repaired in the
  // test above, so the FALSE comes from the fault.
  SetAviRepairFaultForTesting(5);
  EXPECT_EQ(Repair(path), FALSE);
  // Both results matter: the recording must keep its old bytes, and the unfinished copy must be
  // gone from the folder.
  EXPECT_EQ(ReadAll(dir_.Child("d.avi")), damaged);
  EXPECT_EQ(OtherFiles("d.avi"), 0);
}

TEST_F(AviRepairTest, FileHeldOpenForWritingIsInUse) {
  AviLayout layout;
  const std::string image = samplegen::BuildAviImage(AviRecipe{}, &layout);
  const std::string damaged = samplegen::DamageAvi(image, layout, AviDamage::kTornTail);
  const std::string path = Write("d.avi", damaged);
  // The pipe orders the two processes. Without it Repair could run before the child has opened the
  // file, find no writer and succeed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the file but writes nothing, so the bytes can be compared later. It reports
    // a failed open as 'n' instead of staying silent, which would leave the parent blocked in
    // read.
    const int fd = ::open(dir_.Child("d.avi").c_str(), O_WRONLY | O_APPEND);
    char c = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(Repair(path), FALSE);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(ReadAll(dir_.Child("d.avi")), damaged);
  // Works only because the child has been killed and waited for: by then the kernel has closed its
  // descriptor, and nothing else has the file open for writing.
  EXPECT_EQ(Repair(path), TRUE);  // the writer is gone
}

// A writer that opens the recording while the repair walks it wins: the check
// is made again just before the rename.
pid_t g_late_writer = -1;
// The hook is a plain function without arguments, so the native path reaches it through this
// variable, which must be set before the repair starts.
std::string g_late_path;
// Runs inside Repair, between the copying and the replacement. It returns after the child has
// reported its open, so the later check for writers is certain to meet one.
void OpenForWritingNow() {
  int ready[2];
  if (::pipe(ready) != 0) return;
  g_late_writer = ::fork();
  if (g_late_writer == 0) {
    const int fd = ::open(g_late_path.c_str(), O_WRONLY | O_APPEND);
    char c = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  // The answer itself is ignored. Had the open failed, Repair would find no writer and succeed,
  // and the test would fail on that.
  char c = 0;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(AviRepairTest, AWriterThatComesDuringTheRepairWins) {
  AviLayout layout;
  const std::string image = samplegen::BuildAviImage(AviRecipe{}, &layout);
  const std::string damaged = samplegen::DamageAvi(image, layout, AviDamage::kTornTail);
  const std::string path = Write("d.avi", damaged);
  g_late_path = dir_.Child("d.avi");
  SetAviRepairBeforeReplaceForTesting(&OpenForWritingNow);
  EXPECT_EQ(Repair(path), FALSE);
  // Cleared before the first assertion that can leave the test; otherwise a later repair would
  // start another writer.
  SetAviRepairBeforeReplaceForTesting(nullptr);
  // Also guards the kill below: the variable starts at -1, and kill with -1 signals every process
  // that the user may signal.
  ASSERT_GT(g_late_writer, 0);
  ::kill(g_late_writer, SIGKILL);
  ::waitpid(g_late_writer, nullptr, 0);
  EXPECT_EQ(ReadAll(dir_.Child("d.avi")), damaged);
  EXPECT_EQ(OtherFiles("d.avi"), 0);
}

TEST_F(AviRepairTest, TheRepairedFileKeepsModeAndAttributes) {
  AviLayout layout;
  const std::string image = samplegen::BuildAviImage(AviRecipe{}, &layout);
  const std::string damaged = samplegen::DamageAvi(image, layout, AviDamage::kTornTail);
  // Attributes can be stored in two ways, and the repair has to carry them over in both, since the
  // rename puts a new file in place of the old one.
  for (bool sidecar : {false, true}) {
    SCOPED_TRACE(sidecar ? "sidecar" : "extended attribute");
    plat::ForceAttributeSidecarForTesting(sidecar);
    // Each pass needs the damaged bytes again, as the pass before left a repaired file under this
    // name.
    const std::string path = Write("d.avi", damaged);
    ASSERT_EQ(::chmod(dir_.Child("d.avi").c_str(), 0640), 0);
    const u32 protect = plat::kFileAttributeSystem | plat::kFileAttributeHidden | plat::kFileAttributeArchive;
    ASSERT_TRUE(plat::SetFileAttributes(path, protect));
    ASSERT_EQ(Repair(path), TRUE);
    struct stat st {};
    ASSERT_EQ(::stat(dir_.Child("d.avi").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, ::getuid());
    // Only the three bits set above are compared; further bits that the platform layer reports do
    // not matter.
    EXPECT_EQ(plat::GetFileAttributes(path) & protect, protect);
    plat::ForceAttributeSidecarForTesting(false);
  }
}

TEST_F(AviRepairTest, LargeFramesAreCopiedWhole) {
  AviRecipe recipe;
  // Twelve frames give two large key frames, 0 and 10. Reading frame 10 back shows that positions
  // behind the first large frame are right as well.
  recipe.frames = 12;
  recipe.key_frame_bytes = 1 << 20;
  AviLayout layout;
  const std::string image = samplegen::BuildAviImage(recipe, &layout);
  const std::string path = Write("big.avi", samplegen::DamageAvi(image, layout, AviDamage::kBrokenIndex));
  ASSERT_EQ(Repair(path), TRUE);
  QD_AviFile avi;
  ASSERT_EQ(avi.Open(path.c_str(), nullptr, QD_File::modeRead), kAviOpenGood);
  ASSERT_EQ(avi.GetFrameCount(), 12);
  std::string data(1 << 20, '\0');
  ASSERT_EQ(avi.ReadStreamData(kAviStreamVideo, 10, 1 << 20, data.data()), 1 << 20);
  EXPECT_EQ(data, image.substr(layout.frame_offsets[10] + 8, 1 << 20));
}

}  // namespace
