// The media time readers of an event item on generated AVI and WAV files, and
// on hostile chunks and samples.
#include "eventdb/time_chunk.h"

#include <gtest/gtest.h>

#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/media_writer.h"

namespace {

using samplegen::AviRecipe;
using samplegen::WavRecipe;

// Every test writes a small media file and hands its path to a reader in an otherwise blank item,
// so the times found afterwards come from the file, its name or the fields the test set itself.
class TimeChunkTest : public ::testing::Test {
 protected:
  EventItem2 Item(const std::string& name, const std::string& bytes, u32 media_type) {
    const std::string native = dir_.Child(name);
    EXPECT_TRUE(samplegen::WriteBytes(native, bytes));
    EventItem2 item;
    item.media_type = media_type;
    item.state = kEventNormal;
    item.full_path = plat::ToWindowsPath(native);
    item.fixed_path = true;  // the path is used as given
    return item;
  }
  fixtures::TempDir dir_;
};

// The stamp has two forms. With a fraction, as in 12:34:56.789, the date comes from the prefix;
// with a date in brackets, as in (2009/1/2), the prefix is not needed, month and day are padded to
// 20090102 and the milliseconds become 000. Out-of-range or overlong numbers reject the text as a
// whole.
TEST(ParseNameFields, Forms) {
  struct Case {
    const char* text;
    const char* prefix;
    const char* want;  // null: no stamp
  };
  const Case cases[] = {
      {"CAM01-12:34:56.789", "20090102", "20090102123456789"},
      {"CAM01-12:34:56(2009/1/2)", "", "20090102123456000"},
      {"-00:00:00.000", "20241231", "20241231000000000"},
      {"CAM01 12:34:56.789", "20090102", nullptr},      // no minus
      {"CAM01-12:34.789", "20090102", nullptr},         // one colon
      {"CAM01-12:34:56", "20090102", nullptr},          // form A without "."
      {"CAM01-12:34:56(2009/1", "", nullptr},           // unclosed date
      {"CAM01-25:00:00.000", "20090102", nullptr},      // hour out of range
      {"CAM01-12:34:56.1000", "20090102", nullptr},     // milliseconds out of range
      {"CAM01-12:34:56.789", "", nullptr},              // no date
      {"CAM01-12:34:56(99999/1/2)", "", nullptr},       // year out of range
      {"CAM01-12:34:56(2009/13/2)", "", nullptr},
      {"CAM01-99999999999:34:56.789", "20090102", nullptr},
  };
  for (const Case& c : cases) {
    // A marker value shows that a rejected text leaves the output alone, so callers keep what they
    // had.
    std::string out = "unchanged";
    EXPECT_EQ(timechunk::ParseNameFields(c.text, c.prefix, &out), c.want ? TRUE : FALSE) << c.text;
    EXPECT_EQ(out, c.want ? c.want : "unchanged") << c.text;
  }
}

// The time zone flag needs both a new enough version and the complete mark: 8400 with 1 gives 7,
// while 8300, or 8400 with 0, gives 3.
TEST_F(TimeChunkTest, TimeZoneChunkSetsFlagsByVersion) {
  struct Case {
    u32 version;
    i32 complete;
    u32 want_flags;
  };
  const Case cases[] = {{8400, 1, 7}, {8300, 1, 3}, {8400, 0, 3}};
  for (const Case& c : cases) {
    AviRecipe recipe;
    recipe.tz_version = c.version;
    recipe.tz_complete = c.complete;
    recipe.tz_value = 480;
    recipe.dst_correction = -60;
    EventItem2 item = Item("a.avi", samplegen::BuildAviImage(recipe), kMediaAvi);
    item.flags = kItemFlagComplete;
    ASSERT_EQ(timechunk::LoadMediaTimes(&item, nullptr, FALSE), TRUE);
    // Setting the times flag here fixes that bit for every case, so the comparison depends on the
    // time zone bit alone.
    item.flags |= kItemFlagTimes;
    EXPECT_EQ(item.flags, c.want_flags) << c.version;
    EXPECT_EQ(item.start, "20090102030405000");
    EXPECT_EQ(item.end, "20090102030405966");
    EXPECT_EQ(item.duration, 966u);
    // The zone values are filled in for every case, even where the flag is withheld, so code that
    // uses them has to look at the flag first.
    EXPECT_EQ(item.tz_value, 480u);
    EXPECT_EQ(item.dst_correction, -60);
  }
}

TEST_F(TimeChunkTest, TimeChunkAlone) {
  AviRecipe recipe;
  recipe.tz_chunk = false;
  EventItem2 item = Item("a.avi", samplegen::BuildAviImage(recipe), kMediaAvi);
  // Left-over values are planted to show that a file without a zone chunk resets them to 0 instead
  // of keeping those of an earlier read.
  item.tz_value = 5;
  item.dst_correction = 7;
  ASSERT_EQ(timechunk::LoadMediaTimes(&item, nullptr, FALSE), TRUE);
  EXPECT_EQ(item.flags & kItemFlagTimeZone, 0u);
  EXPECT_EQ(item.tz_value, 0u);
  EXPECT_EQ(item.dst_correction, 0);
  EXPECT_EQ(item.end, "20090102030405966");
}

// With both chunks left out, the times must come from the video stream. Thirty frames end 966 ms
// after the start; a single frame has no span, so it is given a full second and the duration does
// not become 0.
TEST_F(TimeChunkTest, StreamScan) {
  struct Case {
    u32 frames;
    BOOL trusted;
    const char* want_start;
    const char* want_end;
  };
  const Case cases[] = {
      {30, FALSE, "20090102030405000", "20090102030405966"},
      {1, FALSE, "20090102030405000", "20090102030406000"},  // one frame: one second
      {30, TRUE, "20090102030405000", "20090102030405966"},
  };
  for (const Case& c : cases) {
    AviRecipe recipe;
    recipe.frames = c.frames;
    recipe.tz_chunk = false;
    recipe.time_chunk = false;
    recipe.fourcc = MakeFourCC("QENR");
    EventItem2 item = Item("s.avi", samplegen::BuildAviImage(recipe), kMediaAvi);
    // The name's 123 milliseconds must not show up in the result: the start expected below ends in
    // 000.
    item.time_name = "20090102030405123";
    ASSERT_EQ(timechunk::LoadMediaTimes(&item, nullptr, c.trusted), TRUE) << c.frames;
    EXPECT_EQ(item.start, c.want_start);
    EXPECT_EQ(item.end, c.want_end);
    EXPECT_EQ(item.frame_count, c.frames);
    EXPECT_EQ(item.codec_type, 7u);
    EXPECT_NE(item.duration, 0u);
  }
}

// The readers differ in what a failed open does to the item. ReadTimesFromAvi and ReadFrameCount
// mark it damaged, and a protected item stays protected in its damaged form, while LoadMediaTimes
// only returns FALSE.
TEST_F(TimeChunkTest, AviThatDoesNotOpenIsMarkedDamaged) {
  EventItem2 item = Item("bad.avi", "not an avi at all", kMediaAvi);
  item.state = kEventProtected;
  EXPECT_EQ(timechunk::ReadTimesFromAvi(&item), FALSE);
  EXPECT_EQ(item.state, static_cast<u32>(kEventProtectedDamaged));
  EventItem2 plain = Item("bad2.avi", "", kMediaAvi);
  // This call has to come before ReadFrameCount on the same item, because that one changes the
  // state being checked.
  EXPECT_EQ(timechunk::LoadMediaTimes(&plain, nullptr, FALSE), FALSE);
  EXPECT_EQ(plain.state, static_cast<u32>(kEventNormal));  // its own open only fails
  EXPECT_EQ(timechunk::ReadFrameCount(&plain), FALSE);
  EXPECT_EQ(plain.state, static_cast<u32>(kEventDamaged));
}

TEST_F(TimeChunkTest, FrameCountFromTheVideoStream) {
  AviRecipe recipe;
  recipe.frames = 12;
  // The file is also asked to carry GPS texts, yet the count must still be the 12 video frames.
  recipe.gps_texts = true;
  EventItem2 item = Item("f.avi", samplegen::BuildAviImage(recipe), kMediaAvi);
  item.duration = 100;  // known: only the stream length is read
  ASSERT_EQ(timechunk::ReadFrameCount(&item), TRUE);
  EXPECT_EQ(item.frame_count, 12u);
}

TEST_F(TimeChunkTest, WavTimes) {
  struct Case {
    const char* name;
    WavRecipe recipe;
    BOOL use_name;
    const char* want_start;  // null: failure
    const char* want_end;
  };
  // Applies a change to a default recipe, so each row below names only what sets it apart.
  auto wav = [](auto change) {
    WavRecipe s;
    change(s);
    return s;
  };
  // Length is data size over byte rate: 16000 / 8000 gives the 2 seconds of a.wav. In b.wav 1500
  // ms ends two whole seconds after a start cut to the second. The name supplies a start only when
  // use_name is TRUE, and its end may cross a month: 20240131235959999 plus 2 s is
  // 20240201000001999. A byte rate of 0 or a short format chunk is a failure, not a division by
  // zero or a guess.
  const Case cases[] = {
      {"a.wav", wav([](WavRecipe& s) { s.data_bytes = 16000; s.avg_bytes_per_sec = 8000; }), FALSE,
       "20090102030405000", "20090102030407000"},
      {"b.wav", wav([](WavRecipe& s) { s.tz_chunk = false; s.start = "20090102030405123"; s.qen_milliseconds = 1500; }),
       FALSE, "20090102030405000", "20090102030407000"},
      {"event20240131235959999.wav", wav([](WavRecipe& s) { s.tz_chunk = false; s.qen_chunk = false; }), TRUE,
       "20240131235959999", "20240201000001999"},
      {"event20240131235959999x.wav", wav([](WavRecipe& s) { s.tz_chunk = false; s.qen_chunk = false; }), FALSE,
       nullptr, nullptr},
      {"z.wav", wav([](WavRecipe& s) { s.avg_bytes_per_sec = 0; }), FALSE, nullptr, nullptr},
      {"short.wav", wav([](WavRecipe& s) { s.fmt_size = 8; }), FALSE, nullptr, nullptr},
      {"torn.wav", wav([](WavRecipe& s) { s.torn_data_bytes = 32000; }), FALSE, "20090102030405000",
       "20090102030406000"},
  };
  for (const Case& c : cases) {
    EventItem2 item = Item(c.name, samplegen::BuildWavImage(c.recipe), kMediaWav);
    EXPECT_EQ(timechunk::ReadWavTimes(&item, c.use_name), c.want_start ? TRUE : FALSE) << c.name;
    if (c.want_start != nullptr) {
      EXPECT_EQ(item.start, c.want_start) << c.name;
      EXPECT_EQ(item.end, c.want_end) << c.name;
    } else {
      // A failed read must not leave a half-filled item: the end stays empty.
      EXPECT_TRUE(item.end.empty()) << c.name;
    }
  }
}

TEST_F(TimeChunkTest, WavThatCannotBeOpenedIsMarkedDamaged) {
  // Built by hand, since Item would create the file that has to be missing here.
  EventItem2 item;
  item.media_type = kMediaWav;
  item.state = kEventProtected;
  item.fixed_path = true;
  item.full_path = plat::ToWindowsPath(dir_.Child("missing.wav"));
  EXPECT_EQ(timechunk::ReadWavTimes(&item, TRUE), FALSE);
  EXPECT_EQ(item.state, static_cast<u32>(kEventProtectedDamaged));
}

TEST_F(TimeChunkTest, HostileChunksCountAsMissing) {
  // A QDTZ chunk of a size outside 48..112 and a TIME chunk other than 36 bytes.
  std::string image = samplegen::BuildAviImage(AviRecipe{});
  // In a RIFF file the four-character tag is followed by a 32-bit size, so the offset of 4 used
  // below overwrites the size and leaves the content alone.
  const std::size_t tz = image.rfind("QDTZ");
  const std::size_t time = image.rfind("TIME");
  ASSERT_NE(tz, std::string::npos);
  // Each size is just one past what is accepted: 113 against a maximum of 112, and 35 against
  // exactly 36.
  const u32 big = 113, small = 35;
  std::memcpy(image.data() + tz + 4, &big, 4);
  std::memcpy(image.data() + time + 4, &small, 4);
  EventItem2 item = Item("h.avi", image, kMediaAvi);
  TimeChunk t;
  QDTZInfo z;
  EXPECT_EQ(timechunk::ReadAviTimeChunk(item.full_path, &t), FALSE);
  EXPECT_EQ(timechunk::ReadAviTimeZoneChunk(item.full_path, &z), FALSE);
  // The stream scan still gives the times.
  ASSERT_EQ(timechunk::LoadMediaTimes(&item, nullptr, FALSE), TRUE);
  EXPECT_EQ(item.start, "20090102030405000");
}

}  // namespace
