// Tonrell.so, the audio reader module: every format it reads, generated with the
// sample generator (length, raw format, decoded samples against the tone, raw
// blocks, seeks and reads across the end), hostile WAV headers, and handles.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companions/Tonrell/Tonrell.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/wav_formats.h"

namespace {

using samplegen::WavCodec;

// Runs the QdAudio calls on WAV images that are built in memory, written to a temporary folder and
// opened by path. One table drives a single handle per codec through format, decoding, seeking and
// closing, with the tone as the reference. A second table breaks a clean image in one place per
// row and expects the open to fail and zero the handle. The remaining tests cover torn data, bad
// arguments and random damage. Offsets into the image rest on the layout PlainImage produces, so a
// change to the generator's chunks shifts them.
struct CodecCase {
  WavCodec codec;
  // Expected in the first two bytes of the raw format; the test also uses it to decide whether the
  // codec must match the duration exactly.
  u16 tag;
  u16 channels;
  u32 rate;
  i32 max_error;  // largest decoded difference from the tone
};

// The limits are in 16-bit units: 16-bit PCM must come back unchanged, while one 8-bit step is
// already worth 256. The ADPCM rows get the widest margin because they store predicted
// differences.
const CodecCase kCodecs[] = {
    {WavCodec::kPcm16, 1, 1, 8000, 0},       {WavCodec::kPcm16, 1, 2, 16000, 0},
    {WavCodec::kPcm8, 1, 1, 8000, 256},      {WavCodec::kALaw, 6, 1, 8000, 300},
    {WavCodec::kMuLaw, 7, 1, 8000, 300},     {WavCodec::kImaAdpcm, 0x11, 1, 8000, 1500},
    {WavCodec::kMsAdpcm, 2, 1, 8000, 1500},  {WavCodec::kImaAdpcm, 0x11, 2, 11025, 1500},
};

class TonrellCodecTest : public ::testing::TestWithParam<CodecCase> {
 protected:
  // EXPECT is used since gtest's ASSERT macros cannot stand in a function that returns a value; an
  // empty image is therefore reported and the test goes on.
  std::string Write(const samplegen::CodedWavRecipe& recipe) {
    const std::string image = samplegen::BuildCodedWavImage(recipe);
    EXPECT_FALSE(image.empty());
    return dir_.WriteFile("a.wav", image);
  }
  // A member, so that the folder outlives Write and the returned path can still be opened in the
  // test body.
  fixtures::TempDir dir_;
};

TEST_P(TonrellCodecTest, OpensDecodesAndReadsRawBlocksByTime) {
  const CodecCase c = GetParam();
  samplegen::CodedWavRecipe recipe;
  recipe.codec = c.codec;
  recipe.channels = c.channels;
  recipe.rate = c.rate;
  recipe.frames = c.rate;  // one second
  const std::string path = Write(recipe);
  u32 handle = 0;
  ASSERT_TRUE(QdAudioOpenA(path.c_str(), 0, 0, 0, &handle));
  ASSERT_NE(handle, 0u);

  const void* format = nullptr;
  u32 length = 0;
  ASSERT_TRUE(QdAudioGetRawDataFormat(handle, &format, &length));
  // The copies below reach up to byte 14, so the length has to be checked first. memcpy avoids
  // relying on the alignment of the returned pointer.
  ASSERT_GE(length, 18u);
  u16 tag = 0, channels = 0, align = 0;
  std::memcpy(&tag, format, 2);
  std::memcpy(&channels, static_cast<const u8*>(format) + 2, 2);
  std::memcpy(&align, static_cast<const u8*>(format) + 12, 2);
  EXPECT_EQ(tag, c.tag);
  EXPECT_EQ(channels, c.channels);
  // PCM and G.711 are exact; ADPCM ends with a whole (padded) block.
  const i32 duration = QdAudioGetDuration(handle);
  const bool exact = c.tag == 1 || c.tag == 6 || c.tag == 7;
  EXPECT_GE(duration, 1000);
  // The padding may add up to 2048 frames: 2048000 / 8000 = 256 ms gives a limit of 1256 at 8000
  // Hz, and 1185 at 11025 Hz.
  EXPECT_LE(duration, exact ? 1000 : 1000 + 1000 * 2048 / static_cast<i32>(c.rate));

  // Decoded: 16-bit samples close to the tone.
  std::vector<i16> pcm(2 * c.rate * c.channels);
  u32 bytes = 0;
  // The size is in bytes, two per sample. The buffer holds two seconds, more than the longest
  // duration accepted above, so a single read gets to the end.
  ASSERT_TRUE(QdAudioReadData(handle, pcm.data(), static_cast<i32>(pcm.size() * 2), &bytes));
  ASSERT_GT(bytes, 0u);
  EXPECT_EQ(bytes % (2u * c.channels), 0u);
  const std::vector<i16> tone = samplegen::WavTone(recipe.frames, c.channels, c.rate);
  EXPECT_GE(bytes / 2, tone.size());
  i32 worst = 0;
  // Counts interleaved samples, so stereo skips 64 values, 32 for each channel.
  const size_t settle = exact ? 0 : 32u * c.channels;  // ADPCM's step size adapts first
  // Bounded by both lengths because the EXPECT_GE above does not stop the test after a short read.
  for (size_t i = settle; i < tone.size() && i < bytes / 2; ++i) worst = std::max(worst, std::abs(pcm[i] - tone[i]));
  EXPECT_LE(worst, c.max_error) << samplegen::WavCodecName(c.codec);
  EXPECT_EQ(QdAudioGetTime(handle), static_cast<u32>(duration));
  // Reading at the end still succeeds; zero bytes is the sign that nothing is left.
  ASSERT_TRUE(QdAudioReadData(handle, pcm.data(), 64, &bytes));
  EXPECT_EQ(bytes, 0u);  // at the end

  // Raw by time: whole blocks from the block holding the time.
  ASSERT_TRUE(QdAudioSeekToTime(handle, 500));
  std::vector<u8> raw(4096);
  u32 ms = 0;
  ASSERT_TRUE(QdAudioGetRawData(handle, raw.data(), static_cast<i32>(raw.size()), &bytes, &ms));
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(bytes % align, 0u);
  // ms is the time of the first block returned, which may start before the 500 asked for. Values
  // from 401 to 500 pass; adding 100 on the left avoids an unsigned subtraction that could wrap.
  EXPECT_LE(ms, 500u);
  EXPECT_GT(ms + 100, 500u);
  // Across the end: what is left, then nothing; the time stands at the duration.
  ASSERT_TRUE(QdAudioSeekToTime(handle, duration));
  ASSERT_TRUE(QdAudioGetRawData(handle, raw.data(), static_cast<i32>(raw.size()), &bytes, &ms));
  // A duration in whole milliseconds may fall inside the last block, so one block may still come
  // back.
  EXPECT_LE(bytes, static_cast<u32>(align));
  // The duration itself is a valid target, as the seek above shows; one millisecond more is not.
  EXPECT_FALSE(QdAudioSeekToTime(handle, duration + 1));
  EXPECT_FALSE(QdAudioSeekToTime(handle, -1));
  // A size below one block reads nothing; a negative size too.
  ASSERT_TRUE(QdAudioSeekToTime(handle, 0));
  // With one-byte blocks this asks for 0 bytes. The call succeeds either way, so callers must look
  // at the byte count.
  ASSERT_TRUE(QdAudioGetRawData(handle, raw.data(), align - 1, &bytes, &ms));
  EXPECT_EQ(bytes, 0u);
  ASSERT_TRUE(QdAudioGetRawData(handle, raw.data(), -5, &bytes, &ms));
  EXPECT_EQ(bytes, 0u);

  EXPECT_TRUE(QdAudioClose(handle));
  // A closed handle is unknown from then on: a second close fails and the duration reads as 0.
  EXPECT_FALSE(QdAudioClose(handle));
  EXPECT_EQ(QdAudioGetDuration(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, TonrellCodecTest, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                           // Channels and rate are part of the name because gtest needs unique
                           // names and a codec can have two rows, such as 16-bit PCM.
                           return std::string(samplegen::WavCodecName(info.param.codec)) + "_" +
                                  std::to_string(info.param.channels) + "ch_" + std::to_string(info.param.rate);
                         });

TEST(TonrellTest, StartChunksAndWantedFormats) {
  fixtures::TempDir dir;
  samplegen::CodedWavRecipe recipe;
  recipe.start = "20240131235959123";
  recipe.qen_milliseconds = 1500;  // as stored: not checked here
  const std::string path = dir.WriteFile("a.wav", samplegen::BuildCodedWavImage(recipe));
  u32 handle = 0;
  ASSERT_TRUE(QdAudioOpenA(path.c_str(), 0, 0, 0, &handle));
  QDTZInfo tz;
  ASSERT_TRUE(QdAudioGetQDTZInfo(handle, &tz));
  EXPECT_STREQ(tz.start, "20240131235959123");
  riff::SystemTimeFields start{};
  ASSERT_TRUE(QdAudioGetFileStartTime(handle, &start));
  EXPECT_EQ(start.year, 2024);
  EXPECT_EQ(start.milliseconds, 1500);
  QdAudioClose(handle);

  // Without the two chunks the file still opens; just the start queries fail.
  recipe.tz_chunk = recipe.qen_chunk = false;
  const std::string bare = dir.WriteFile("b.wav", samplegen::BuildCodedWavImage(recipe));
  ASSERT_TRUE(QdAudioOpenA(bare.c_str(), 0, 0, 0, &handle));
  EXPECT_FALSE(QdAudioGetQDTZInfo(handle, &tz));
  EXPECT_FALSE(QdAudioGetFileStartTime(handle, &start));
  QdAudioClose(handle);

  // A wanted format must be the file's channels and rate; 8-bit output is unsigned.
  EXPECT_FALSE(QdAudioOpenA(bare.c_str(), 2, 8000, 16, &handle));
  EXPECT_EQ(handle, 0u);
  EXPECT_FALSE(QdAudioOpenA(bare.c_str(), 1, 16000, 16, &handle));
  EXPECT_FALSE(QdAudioOpenA(bare.c_str(), 1, 8000, 12, &handle));
  ASSERT_TRUE(QdAudioOpenA(bare.c_str(), 1, 8000, 8, &handle));
  u8 pcm8[100];
  u32 bytes = 0;
  ASSERT_TRUE(QdAudioReadData(handle, pcm8, sizeof pcm8, &bytes));
  EXPECT_EQ(bytes, sizeof pcm8);
  EXPECT_EQ(pcm8[0], 128);  // the tone starts at 0
  QdAudioClose(handle);
}

// --- Hostile headers --------------------------------------------------------------

void Put32(std::string& s, size_t at, u32 v) { std::memcpy(s.data() + at, &v, 4); }
// Copies in host byte order, which matches WAV's little-endian fields on a little-endian host. The
// caller must keep at + 2 within the string.
void Put16(std::string& s, size_t at, u16 v) { std::memcpy(s.data() + at, &v, 2); }

// A plain 8 kHz 16-bit file: "RIFF" @0, "fmt " @12 (16 bytes from 20), then LIST, data.
std::string PlainImage() {
  samplegen::CodedWavRecipe recipe;
  recipe.tz_chunk = recipe.qen_chunk = false;
  return samplegen::BuildCodedWavImage(recipe);
}

// Gives the offset of the chunk id: the size field is 4 bytes further and the samples start 8
// bytes further.
size_t DataChunkAt(const std::string& image) { return image.find("data"); }

struct HostileCase {
  const char* name;
  // Edits the image in place and may shorten it. Lambdas without captures convert to this plain
  // pointer.
  void (*damage)(std::string& image);
};

// Offsets are absolute: format size at 16, tag 20, channels 22, rate 24, byte rate 28, block align
// 32. A size of 0xFFFFFFF0 added to 20 would wrap to 4 in 32 bits. Cutting to 30 leaves 10 of the
// 16 format bytes, and cutting 9 bytes after the data id leaves half a sample. An align of 3
// contradicts 16-bit mono, which needs 2.
const HostileCase kHostile[] = {
    {"not_riff", [](std::string& s) { s[0] = 'X'; }},
    {"not_wave", [](std::string& s) { s[8] = 'X'; }},
    {"format_of_4_gib", [](std::string& s) { Put32(s, 16, 0xFFFFFFF0u); }},
    {"format_past_the_end", [](std::string& s) { s.resize(30); }},
    {"format_too_short", [](std::string& s) { Put32(s, 16, 12); }},
    {"zero_rate", [](std::string& s) { Put32(s, 24, 0); }},
    {"zero_byte_rate", [](std::string& s) { Put32(s, 28, 0); }},
    {"zero_block_align", [](std::string& s) { Put16(s, 32, 0); }},
    {"zero_channels", [](std::string& s) { Put16(s, 22, 0); }},
    {"many_channels", [](std::string& s) { Put16(s, 22, 300); }},
    {"block_align_off", [](std::string& s) { Put16(s, 32, 3); }},
    {"unknown_format", [](std::string& s) { Put16(s, 20, 0x55); }},
    {"no_data", [](std::string& s) { s[DataChunkAt(s)] = 'x'; }},
    {"data_of_no_whole_block", [](std::string& s) { s.resize(DataChunkAt(s) + 9); }},
    {"empty", [](std::string& s) { s.clear(); }},
};

class TonrellHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(TonrellHostileTest, IsRefused) {
  fixtures::TempDir dir;
  std::string image = PlainImage();
  GetParam().damage(image);
  const std::string path = dir.WriteFile("bad.wav", image);
  // Starts non-zero so that the final check proves the failed open wrote 0.
  u32 handle = 7;
  EXPECT_FALSE(QdAudioOpenA(path.c_str(), 0, 0, 0, &handle));
  EXPECT_EQ(handle, 0u);
}

INSTANTIATE_TEST_SUITE_P(Headers, TonrellHostileTest, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST(TonrellTest, DataChunkPastTheEndReadsWhatIsThere) {
  fixtures::TempDir dir;
  std::string image = PlainImage();
  Put32(image, DataChunkAt(image) + 4, 0x7FFFFFF0u);  // claims far more than the file
  image.resize(image.size() - 1001);                    // and the tail is torn off mid-sample
  const std::string path = dir.WriteFile("torn.wav", image);
  u32 handle = 0;
  ASSERT_TRUE(QdAudioOpenA(path.c_str(), 0, 0, 0, &handle));
  // 16000 - 1001 leaves 14999 bytes, and the odd one is half a sample, so 14998 count. At 16 bytes
  // per millisecond that is 937 ms, rounded down.
  EXPECT_EQ(QdAudioGetDuration(handle), (16000 - 1002) / 16);  // whole samples that are there
  std::vector<u8> all(40000);
  u32 bytes = 0;
  // The buffer exceeds all the data, so one call returns everything. The time pointer may be null,
  // unlike the byte count.
  ASSERT_TRUE(QdAudioGetRawData(handle, all.data(), static_cast<i32>(all.size()), &bytes, nullptr));
  EXPECT_EQ(bytes, 16000u - 1002u);
  QdAudioClose(handle);
}

TEST(TonrellTest, FailsForBadArgumentsUnknownHandlesAndNonFiles) {
  fixtures::TempDir dir;
  u32 handle = 5;
  EXPECT_FALSE(QdAudioOpenA(nullptr, 0, 0, 0, &handle));
  EXPECT_FALSE(QdAudioOpenA(dir.path().c_str(), 0, 0, 0, &handle));  // a folder
  // A readable device without an end: a reader that loaded the whole file first would not return.
  EXPECT_FALSE(QdAudioOpenA("/dev/zero", 0, 0, 0, &handle));
  EXPECT_FALSE(QdAudioOpenA(dir.Child("missing.wav").c_str(), 0, 0, 0, &handle));
  EXPECT_EQ(handle, 0u);
  u32 bytes = 0;
  u8 buffer[16];
  EXPECT_FALSE(QdAudioReadData(12345, buffer, sizeof buffer, &bytes));
  EXPECT_FALSE(QdAudioSeekToTime(0, 0));
  EXPECT_EQ(QdAudioGetTime(12345), 0u);

  const std::string path = dir.WriteFile("a.wav", PlainImage());
  ASSERT_TRUE(QdAudioOpenA(path.c_str(), 0, 0, 0, &handle));
  EXPECT_FALSE(QdAudioReadData(handle, nullptr, 16, &bytes));
  EXPECT_FALSE(QdAudioGetRawData(handle, buffer, 16, nullptr, nullptr));
  u32 other = 0;
  ASSERT_TRUE(QdAudioOpenA(path.c_str(), 0, 0, 0, &other));
  EXPECT_NE(other, handle);  // two opens, two positions
  // Moving one handle must leave the other at 0, although both have the same file open.
  ASSERT_TRUE(QdAudioSeekToTime(handle, 900));
  EXPECT_EQ(QdAudioGetTime(other), 0u);
  QdAudioClose(other);
  QdAudioClose(handle);
}

}  // namespace

namespace {

// Damaged headers of every format, made by a fixed random sequence: whatever
// opens reads within its buffers (the sanitizer build watches) and never claims
// more bytes than it was asked for.
TEST(TonrellTest, RandomlyDamagedHeadersNeverReadOutOfBounds) {
  fixtures::TempDir dir;
  // The standard fixes mt19937's output, and plain remainders keep the derived values the same
  // across libraries, so a failing round can be repeated.
  std::mt19937 random(20261229);
  for (WavCodec codec : {WavCodec::kPcm16, WavCodec::kPcm8, WavCodec::kALaw, WavCodec::kMuLaw,
                         WavCodec::kImaAdpcm, WavCodec::kMsAdpcm}) {
    samplegen::CodedWavRecipe recipe;
    recipe.codec = codec;
    recipe.frames = 2000;
    const std::string clean = samplegen::BuildCodedWavImage(recipe);
    for (int round = 0; round < 100; ++round) {
      std::string image = clean;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; ++i) {
        // Damage stays in the first 200 bytes, where the headers are.
        const size_t at = random() % std::min<size_t>(image.size(), 200);
        // About a quarter of the changes write 0xFF, which pushes size and count fields towards
        // their extremes.
        image[at] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
      }
      // About one round in five also cuts the file, to anything from empty to one byte short.
      if (random() % 5 == 0) image.resize(random() % image.size());
      const std::string path = dir.WriteFile("fuzz.wav", image);
      u32 handle = 0;
      // Refusal is a valid outcome here, and it leaves no handle to close.
      if (!QdAudioOpenA(path.c_str(), 0, 0, 0, &handle)) continue;
      std::vector<u8> buffer(3000);
      u32 bytes = 0;
      for (int i = 0; i < 8; ++i) {
        // A raw read needs no decoding, so it must succeed on whatever opened, even when it has
        // nothing to return.
        ASSERT_TRUE(QdAudioGetRawData(handle, buffer.data(), 1000, &bytes, nullptr));
        ASSERT_LE(bytes, 1000u);
        QdAudioReadData(handle, buffer.data(), 3000, &bytes);  // a decoder may refuse damaged blocks
        ASSERT_LE(bytes, 3000u);
      }
      // The result is ignored because a damaged header can yield an odd duration; the read after
      // it must stay in bounds either way.
      QdAudioSeekToTime(handle, QdAudioGetDuration(handle) / 2);
      QdAudioReadData(handle, buffer.data(), 3000, &bytes);
      ASSERT_LE(bytes, 3000u);
      QdAudioClose(handle);
    }
  }
}

}  // namespace
