// QdNetWavFile over the audio reader module: where a recording's start comes
// from (QDTZ, "QEN ", the file name, bounded name parsing), the current time's
// advance and its snap to the end, seeks by wall-clock time, the raw format
// copy and the drive-in-use notices.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "media/qd_net_wav_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/wav_formats.h"

namespace {

using samplegen::WavCodec;

class Notices : public DMIPCInterface {
 public:
  void NotifyDriveAccess(const char* drive, BOOL reading) override { seen.emplace_back(drive, reading); }
  std::vector<std::pair<std::string, BOOL>> seen;
};

class WavFileTest : public ::testing::Test {
 protected:
  // Writes the image under `name` and answers its Windows-form path.
  std::string Write(const std::string& name, const samplegen::CodedWavRecipe& recipe) {
    const std::string image = samplegen::BuildCodedWavImage(recipe);
    EXPECT_FALSE(image.empty());
    return plat::ToWindowsPath(dir_.WriteFile(name, image));
  }
  fixtures::TempDir dir_;
};

QD_Time T(const char* stamp) { return QD_Time(std::string(stamp)); }

TEST(WavFileNameTest, LastWavOfTheFileNameAndNeverBeforeTheText) {
  EXPECT_EQ(WavMillisecondsFromFileName("C:\\rec\\Event20240131235959123.WAV"), 123);
  EXPECT_EQ(WavMillisecondsFromFileName("C:\\x.wav\\Event20240131235959045.wav"), 45);
  EXPECT_EQ(WavMillisecondsFromFileName("C:\\rec\\7.wav"), 7);       // fewer than 3 characters
  EXPECT_EQ(WavMillisecondsFromFileName("C:\\rec\\.wav"), 0);
  EXPECT_EQ(WavMillisecondsFromFileName("C:\\rec\\a12.wav.wav"), 0);  // "WAV" is no number
  EXPECT_EQ(WavMillisecondsFromFileName("C:\\rec\\noext"), 0);
  EXPECT_EQ(WavStartFromFileName("C:\\rec\\20240131235959999.WAV"), T("20240131235959000"));
  EXPECT_EQ(WavStartFromFileName("C:\\2024013123595999.wav\\x.wav"), QD_Time());  // folder names do not count
  EXPECT_EQ(WavStartFromFileName("C:\\rec\\.wav"), QD_Time());
  EXPECT_EQ(WavStartFromFileName(nullptr), QD_Time());
}

TEST_F(WavFileTest, StartFromTheZoneChunkTheStartChunkOrTheName) {
  struct Case {
    const char* name;
    bool tz, qen;
    u16 qen_ms;
    const char* start;
  } cases[] = {
      {"Event20090102030405678.wav", true, true, 0xFFFF, "20240131235959123"},   // QDTZ wins
      {"Event20090102030405678.wav", false, true, 500, "20240131235959500"},     // QEN as it is
      {"Event20090102030405678.wav", false, true, 1500, "20240131235959678"},    // ms from the name
      {"20240131235959999.WAV", false, false, 0, "20240131235959000"},           // the name's stamp
      {"short.wav", false, false, 0, nullptr},                                    // nothing: zero time
  };
  for (const Case& c : cases) {
    samplegen::CodedWavRecipe recipe;
    recipe.start = "20240131235959123";
    recipe.tz_chunk = c.tz;
    recipe.qen_chunk = c.qen;
    recipe.qen_milliseconds = c.qen_ms;
    const std::string path = Write(c.name, recipe);
    QdNetWavFile file;
    ASSERT_TRUE(file.Open(path.c_str(), nullptr, TRUE)) << c.name;
    QD_Time start, end;
    ASSERT_TRUE(file.GetTimeRange(&start, &end));
    const QD_Time expected = c.start != nullptr ? T(c.start) : QD_Time();
    EXPECT_EQ(start, expected) << c.name << " " << start.ToText();
    if (c.start != nullptr) {
      EXPECT_EQ(end.DiffMs(start), 1000) << c.name;
    }
    EXPECT_EQ(file.current_time(), start);
  }
}

TEST_F(WavFileTest, CurrentTimeAdvancesByBytesOverBitsAndSnapsToTheEnd) {
  samplegen::CodedWavRecipe recipe;  // 8 kHz 16-bit mono, one second
  const std::string path = Write("a.wav", recipe);
  QdNetWavFile file;
  ASSERT_TRUE(file.Open(path.c_str(), nullptr, TRUE));
  EXPECT_TRUE(file.IsAtStart());
  const QD_Time start = file.time_range().start;
  std::vector<u8> buffer(20000);
  EXPECT_EQ(file.GetRawData(buffer.data(), 3200, nullptr), 3200);
  EXPECT_EQ(file.current_time().DiffMs(start), 200);
  EXPECT_EQ(file.position(), 200u);  // the two clocks agree for this format
  EXPECT_FALSE(file.IsAtStart());
  EXPECT_EQ(file.GetRawData(buffer.data(), 15, nullptr), 14);  // whole samples
  EXPECT_EQ(file.current_time().DiffMs(start), 200);          // 14 / 16 = 0 ms
  // A read past the end gets what is left; the time stands at the end.
  QD_Time at;
  EXPECT_EQ(file.GetRawData(buffer.data(), static_cast<i32>(buffer.size()), &at), 16000 - 3214);
  EXPECT_EQ(at.DiffMs(start), 200);
  EXPECT_EQ(file.current_time(), file.time_range().end);
  EXPECT_TRUE(file.IsAtEnd());
  EXPECT_EQ(file.GetRawData(buffer.data(), 100, nullptr), 0);
}

TEST_F(WavFileTest, ShortReadSnapsWithinTenMillisecondsOfTheEndOnly) {
  samplegen::CodedWavRecipe recipe;
  recipe.codec = WavCodec::kMuLaw;  // 8 raw bytes a millisecond: half of what the rule counts
  const std::string path = Write("a.wav", recipe);
  for (const auto& [before_end, snaps] : {std::pair{20, true}, std::pair{22, false}}) {
    QdNetWavFile file;
    ASSERT_TRUE(file.Open(path.c_str(), nullptr, TRUE));
    QD_Time seek = file.time_range().end;
    seek.SubtractMilliseconds(before_end);
    ASSERT_TRUE(file.SeekToTime(seek));
    std::vector<u8> buffer(1000);
    const i32 got = file.GetRawData(buffer.data(), 1000, nullptr);
    EXPECT_EQ(got, 8 * before_end);
    const i64 left = file.current_time().DiffMs(file.time_range().end);
    if (snaps) {
      EXPECT_EQ(left, 0);
    } else {
      EXPECT_EQ(left, -11);
    }
    EXPECT_TRUE(file.IsAtEnd());
  }
}

TEST_F(WavFileTest, SeeksInsideTheRecordingBothEndsIncluded) {
  const std::string path = Write("a.wav", samplegen::CodedWavRecipe());
  Notices notices;
  QdNetWavFile file;
  EXPECT_FALSE(file.SeekToTime(T("20090102030405000")));  // closed
  EXPECT_TRUE(file.IsAtEnd());
  ASSERT_TRUE(file.Open(path.c_str(), &notices, TRUE));
  const QD_TimeRange range = file.time_range();
  EXPECT_TRUE(file.SeekToTime(range.start));
  EXPECT_TRUE(file.SeekToTime(range.end));
  EXPECT_TRUE(file.IsAtEnd());
  QD_Time late = range.end;
  late.AddMilliseconds(1);
  EXPECT_FALSE(file.SeekToTime(late));
  QD_Time mid = range.start;
  mid.AddMilliseconds(250);
  ASSERT_TRUE(file.SeekToTime(mid));
  EXPECT_EQ(file.current_time(), mid);
  EXPECT_EQ(file.position(), 250u);
  u8 pcm[320];
  EXPECT_EQ(file.ReadData(pcm, sizeof pcm), 320);  // decoded: 16-bit samples
  // Each seek and read is bracketed by a notice pair on the drive "C"; the
  // refused seek reached nothing.
  const std::vector<std::pair<std::string, BOOL>> pair = {{"C", 1}, {"C", 0}};
  ASSERT_EQ(notices.seen.size(), 8u);
  for (size_t i = 0; i < notices.seen.size(); i += 2) {
    EXPECT_EQ(notices.seen[i], pair[0]);
    EXPECT_EQ(notices.seen[i + 1], pair[1]);
  }
  file.Close();
  EXPECT_FALSE(file.is_open());
  QD_Time s;
  EXPECT_FALSE(file.GetTimeRange(&s, nullptr));
  EXPECT_EQ(file.ReadData(pcm, sizeof pcm), 0);
}

TEST_F(WavFileTest, RawFormatCopiesWhatFitsAndTellsTheWholeLength) {
  samplegen::CodedWavRecipe recipe;
  recipe.codec = WavCodec::kImaAdpcm;
  const std::string path = Write("a.wav", recipe);
  QdNetWavFile file;
  ASSERT_TRUE(file.Open(path.c_str(), nullptr, TRUE));
  EXPECT_EQ(file.GetRawDataFormat(nullptr, 0), 20u);
  u8 format[24];
  std::memset(format, 0xEE, sizeof format);
  EXPECT_EQ(file.GetRawDataFormat(format, 10), 20u);
  EXPECT_EQ(format[0], 0x11);
  EXPECT_EQ(format[10], 0xEE);  // not written past the buffer's size
}

TEST_F(WavFileTest, ARecordingShorterThanAMillisecondDoesNotOpen) {
  samplegen::CodedWavRecipe recipe;
  recipe.frames = 4;  // half a millisecond
  const std::string path = Write("a.wav", recipe);
  QdNetWavFile file;
  EXPECT_FALSE(file.Open(path.c_str(), nullptr, TRUE));
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(file.Open("C:\\no\\such\\file.wav", nullptr, TRUE));
  EXPECT_FALSE(file.Open(nullptr, nullptr, TRUE));
}

TEST_F(WavFileTest, AFailedOpenLeavesTheOpenFileAsItWas) {
  const std::string path = Write("a.wav", samplegen::CodedWavRecipe());
  QdNetWavFile file;
  ASSERT_TRUE(file.Open(path.c_str(), nullptr, TRUE));
  const QD_TimeRange range = file.time_range();
  EXPECT_FALSE(file.Open("C:\\no\\such\\file.wav", nullptr, TRUE));
  EXPECT_TRUE(file.is_open());
  EXPECT_EQ(file.time_range().start, range.start);
}

}  // namespace
