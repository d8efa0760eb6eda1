// The recorded-audio messages: the catalogue's sizes, builders that refuse what
// cannot be stated, answers built from a real file, and readers that refuse
// lengths and counts running past the message.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/qd_net_wav_file.h"
#include "platform/path_map.h"
#include "protocol/wave_messages.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/wav_formats.h"

namespace {

// Takes the length from the header at the front of the buffer, so `m` must not be null. A test
// that damages a field behind the header leaves this size alone, and the reader still sees the
// whole message.
NetMsg View(const NetMsgPtr& m) {
  return NetMsg(m.get(), reinterpret_cast<const NetMsgHeader*>(m.get())->size);
}

TEST(WaveMessagesTest, OpensAreNotBuiltWithoutAPathOrWithOneTooLong) {
  // One character over the limit: 260 where `kWaveMaxPath` is 259.
  const std::string long_path(kWaveMaxPath + 1, 'a');
  EXPECT_EQ(BuildMsgWave0Req(0, "", nullptr), nullptr);
  EXPECT_EQ(BuildMsgWave6Req(1, 0, "", nullptr), nullptr);
  EXPECT_EQ(BuildMsgWave10Req(1, 0, ""), nullptr);
  EXPECT_EQ(BuildMsgWave10Req(1, 0, long_path), nullptr);
  // The camera goes in as 0xFF and comes back as -1 below, because the reader takes that byte as
  // signed.
  NetMsgPtr m = BuildMsgWave10Req(0xFF, 4096, "C:\\rec\\a.wav");
  ASSERT_NE(m, nullptr);
  WaveOpenRequest open;
  ASSERT_TRUE(ReadMsgWaveOpenReq(View(m), &open));
  EXPECT_EQ(open.camera, -1);  // the signed byte: login only
  EXPECT_EQ(open.first_block, 4096u);
  EXPECT_EQ(open.path, "C:\\rec\\a.wav");
  // The 76 fixed bytes are followed by the 12 characters of the path, with no terminating zero
  // counted.
  EXPECT_EQ(reinterpret_cast<const NetMsgHeader*>(m.get())->size, 76u + 12u);
}

// Each kind of open keeps its path length at its own place: four bytes at 64 for code 0, two bytes
// at 66 for codes 6 and 10. A wrong offset or width here would damage another field and prove
// nothing about the length check.
TEST(WaveMessagesTest, OpenRequestsWithLyingLengthsAreRefused) {
  struct Case {
    u8 code;
    u32 length_at;
    u32 length_width;
  } cases[] = {{0, 64, 4}, {6, 66, 2}, {10, 66, 2}};
  for (const Case& c : cases) {
    NetMsgPtr m = c.code == 0   ? BuildMsgWave0Req(0, "C:\\a.wav", nullptr)
                  : c.code == 6 ? BuildMsgWave6Req(0, 0, "C:\\a.wav", nullptr)
                                : BuildMsgWave10Req(0, 0, "C:\\a.wav");
    ASSERT_NE(m, nullptr);
    const u32 lie = 9;  // one byte more than the path
    // Copies only the low `length_width` bytes of the 32-bit value, which on a little-endian
    // machine gives 9 in a 16-bit field as well.
    std::memcpy(m.get() + c.length_at, &lie, c.length_width);
    WaveOpenRequest open;
    EXPECT_FALSE(ReadMsgWaveOpenReq(View(m), &open)) << int(c.code);
    // A length of zero is refused too, although the path bytes are still there.
    const u32 zero = 0;
    std::memcpy(m.get() + c.length_at, &zero, c.length_width);
    EXPECT_FALSE(ReadMsgWaveOpenReq(View(m), &open)) << int(c.code);
  }
  // A path over 259 bytes from a peer is cut to 259.
  std::vector<u8> big(MsgWave10Req::kFixedSize + 400, 'p');
  // Written by hand, since the builder returns null for such a path. The length of 400 is true
  // here, as 400 bytes follow the fixed part, so the reader shortens the path instead of refusing
  // the message.
  NetMsgHeader header(kNetCatWave, 10, static_cast<u32>(big.size()), 1);
  std::memcpy(big.data(), &header, sizeof header);
  const u16 n = 400;
  std::memcpy(big.data() + 66, &n, 2);
  WaveOpenRequest open;
  ASSERT_TRUE(ReadMsgWaveOpenReq(NetMsg(big.data(), static_cast<u32>(big.size())), &open));
  EXPECT_EQ(open.path.size(), kWaveMaxPath);
}

TEST(WaveMessagesTest, SizesAreClamped) {
  EXPECT_EQ(ClampWaveSize(-87), 0u);
  EXPECT_EQ(ClampWaveSize(0), 0u);
  EXPECT_EQ(ClampWaveSize(5000), 5000u);
  // The argument must stay wider than 32 bits: narrowed to a signed 32-bit value, 0xFFFFFFFF would
  // be -1 and clamp to 0 instead of the maximum.
  EXPECT_EQ(ClampWaveSize(0xFFFFFFFFll), kWaveMaxBlockBytes);
}

class WaveAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    samplegen::CodedWavRecipe recipe;
    recipe.codec = samplegen::WavCodec::kImaAdpcm;  // a 20-byte format, 256-byte blocks
    path_ = plat::ToWindowsPath(dir_.WriteFile("a.wav", samplegen::BuildCodedWavImage(recipe)));
    ASSERT_TRUE(file_.Open(path_.c_str(), nullptr, TRUE));
  }
  // Only a header, with no body behind its stated size of 100. The `version` matters to the
  // read-at-time answer, which picks its form by it.
  NetMsgHeader Request(u8 code, u8 version = kNetMsgVersion) {
    NetMsgHeader h(kNetCatWave, code, 100, 1);
    h.version = version;
    return h;
  }
  // Members are destroyed in reverse order, so `file_` goes before the directory that holds its
  // recording.
  fixtures::TempDir dir_;
  std::string path_;
  QdNetWavFile file_;
};

TEST_F(WaveAnswerTest, OpenAnswersCarryTheFormatAndTheFirstBlock) {
  NetMsgPtr m = BuildMsgWave10Reply(Request(10), &file_, 77, 1024);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(reinterpret_cast<const NetMsgHeader*>(m.get())->size, 112u + 20u + 1024u);
  WaveOpenReply reply;
  ASSERT_TRUE(ReadMsgWaveOpenReply(View(m), &reply));
  EXPECT_EQ(reply.handle, 77u);
  EXPECT_EQ(reply.data_flag, 1);
  EXPECT_EQ(reply.format.size(), 20u);
  EXPECT_EQ(reply.data.size(), 1024u);
  EXPECT_EQ(reply.end.DiffMs(reply.start), file_.duration());

  // With no data asked for, the format is still sent: 112 + 20 = 132 bytes.
  m = BuildMsgWave10Reply(Request(10), &file_, 77, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(reinterpret_cast<const NetMsgHeader*>(m.get())->size, 132u);
  EXPECT_EQ(m.get()[64], 0);

  // Without a file: the fixed part alone, every field zero.
  for (u8 code : {0, 6, 10}) {
    // The 4096 bytes asked for must have no effect when there is no file to read from.
    m = code == 0 ? BuildMsgWave0Reply(Request(0), nullptr, 0, 4096)
        : code == 6 ? BuildMsgWave6Reply(Request(6), nullptr, 0, 4096)
                    : BuildMsgWave10Reply(Request(10), nullptr, 0, 4096);
    ASSERT_NE(m, nullptr);
    const u32 fixed = code == 0 ? 104u : code == 6 ? 128u : 112u;
    EXPECT_EQ(reinterpret_cast<const NetMsgHeader*>(m.get())->size, fixed);
    for (u32 i = 64; i < fixed; ++i) ASSERT_EQ(m.get()[i], 0) << int(code) << " @" << i;
    ASSERT_TRUE(ReadMsgWaveOpenReply(View(m), &reply));
    EXPECT_EQ(reply.handle, 0u);
  }
  // 3/6 answers with decoded data and the format's first 18 bytes.
  m = BuildMsgWave6Reply(Request(6), &file_, 5, 640);
  ASSERT_TRUE(ReadMsgWaveOpenReply(View(m), &reply));
  EXPECT_EQ(reply.data.size(), 640u);
  // The first byte of the format is the low byte of its tag, and 0x11 is IMA ADPCM: the format
  // still names the file's codec although the data is decoded.
  EXPECT_EQ(reply.format[0], 0x11);
}

// The same request, code 2, is answered with code 2 for version 14 and with code 7 for version 15.
// Only the newer form carries the time at which the data begins; in the older one the reader
// leaves it zero.
TEST_F(WaveAnswerTest, ReadAtTimeAnswersByTheSendersVersion) {
  QD_Time inside = file_.time_range().start;
  inside.AddMilliseconds(100);
  NetMsgPtr m = BuildMsgWaveReadAtTimeReply(Request(2, 14), &file_, inside, 512);
  WaveDataReply reply;
  ASSERT_TRUE(ReadMsgWaveReadAtTimeReply(View(m), &reply));
  EXPECT_EQ(reply.code, 2);
  EXPECT_EQ(reply.seek_ok, 1);
  EXPECT_EQ(reply.data.size(), 512u);
  EXPECT_TRUE(reply.time.IsZero());

  m = BuildMsgWaveReadAtTimeReply(Request(2, 15), &file_, inside, 512);
  ASSERT_TRUE(ReadMsgWaveReadAtTimeReply(View(m), &reply));
  EXPECT_EQ(reply.code, 7);
  EXPECT_EQ(reply.data_flag, 1);
  EXPECT_LE(reply.time, inside);  // the ADPCM block holding the time
  // Together with the check above, this puts the time more than 50 and at most 100 ms after the
  // start, so an answer that merely gave the file's start would fail.
  EXPECT_GT(reply.time.DiffMs(file_.time_range().start), 50);

  QD_Time outside = file_.time_range().end;
  // One millisecond past the end is already outside. The seek fails and the answer is the 88 fixed
  // bytes alone, despite the 512 asked for.
  outside.AddMilliseconds(1);
  m = BuildMsgWaveReadAtTimeReply(Request(2), &file_, outside, 512);
  ASSERT_TRUE(ReadMsgWaveReadAtTimeReply(View(m), &reply));
  EXPECT_EQ(reply.seek_ok, 0);
  EXPECT_TRUE(reply.data.empty());
  EXPECT_EQ(reinterpret_cast<const NetMsgHeader*>(m.get())->size, 88u);
}

TEST_F(WaveAnswerTest, StreamedBlockEndsWithTheFile) {
  MsgWave4Req ask{};
  // The callback and values of the request must come back unchanged in the answer.
  ask.callback = 0xC0FFEE;
  ask.value[0] = 9;
  NetMsgPtr m = BuildMsgWave9Reply(Request(4), ask, &file_, kWaveMaxBlockBytes);
  WaveDataReply reply;
  ASSERT_TRUE(ReadMsgWaveStreamReply(View(m), &reply));
  EXPECT_EQ(reply.end_flag, 1);  // the last bytes were read
  EXPECT_EQ(reply.data_flag, 1);
  EXPECT_EQ(reply.callback, 0xC0FFEEu);
  EXPECT_EQ(reply.value[0], 9);
  // Depends on the call before it, which left `file_` at its end. A further read finds nothing, so
  // the data flag drops to 0 while the end flag stays 1.
  m = BuildMsgWave9Reply(Request(4), ask, &file_, 4096);
  ASSERT_TRUE(ReadMsgWaveStreamReply(View(m), &reply));
  EXPECT_EQ(reply.end_flag, 1);
  EXPECT_EQ(reply.data_flag, 0);
  EXPECT_TRUE(reply.data.empty());
}

TEST(WaveMessagesTest, ReadersRefuseCountsPastTheMessage) {
  struct Case {
    u8 code;
    u32 fixed;
    u32 count_at;
    bool (*read)(const NetMsg&);
  } cases[] = {
      {0, 104, 64, [](const NetMsg& m) { WaveOpenReply r; return ReadMsgWaveOpenReply(m, &r); }},
      {6, 128, 68, [](const NetMsg& m) { WaveOpenReply r; return ReadMsgWaveOpenReply(m, &r); }},
      {10, 112, 68, [](const NetMsg& m) { WaveOpenReply r; return ReadMsgWaveOpenReply(m, &r); }},
      {2, 72, 68, [](const NetMsg& m) { WaveDataReply r; return ReadMsgWaveReadAtTimeReply(m, &r); }},
      {7, 88, 68, [](const NetMsg& m) { WaveDataReply r; return ReadMsgWaveReadAtTimeReply(m, &r); }},
      {8, 88, 68, [](const NetMsg& m) { WaveDataReply r; return ReadMsgWaveReadReply(m, &r); }},
      {3, 68, 64, [](const NetMsg& m) { WaveDataReply r; return ReadMsgWaveReadReply(m, &r); }},
      {9, 108, 68, [](const NetMsg& m) { WaveDataReply r; return ReadMsgWaveStreamReply(m, &r); }},
      {4, 92, 68, [](const NetMsg& m) { WaveDataReply r; return ReadMsgWaveStreamReply(m, &r); }},
  };
  for (const Case& c : cases) {
    // Ten bytes follow the fixed part, and all fields behind the header start at zero, so the
    // count is the only thing that decides the result.
    std::vector<u8> m(c.fixed + 10, 0);
    NetMsgHeader header(kNetCatWave, c.code, static_cast<u32>(m.size()), 0);
    std::memcpy(m.data(), &header, sizeof header);
    // Made once, before the counts are written, so it has to look at the buffer of `m` itself for
    // each new count to be seen.
    const NetMsg view(m.data(), static_cast<u32>(m.size()));
    // Ten fits exactly and eleven is one too many. A negative count is accepted, so it must not be
    // compared as a huge unsigned number.
    for (const auto& [count, ok] : {std::pair{10, true}, std::pair{11, false}, std::pair{-5, true}}) {
      std::memcpy(m.data() + c.count_at, &count, 4);
      EXPECT_EQ(c.read(view), ok) << int(c.code) << " count " << count;
    }
    // Shorter than the fixed part: refused.
    EXPECT_FALSE(c.read(NetMsg(m.data(), c.fixed - 1))) << int(c.code);
  }
  // A 3/10 answer whose format length runs past the end.
  std::vector<u8> m(112 + 4, 0);
  NetMsgHeader header(kNetCatWave, 10, static_cast<u32>(m.size()), 0);
  std::memcpy(m.data(), &header, sizeof header);
  // Four bytes follow the fixed 112, so a format length of 5 is one too many. The data count at 68
  // stays zero and cannot be the reason for the refusal.
  const u16 f = 5;
  std::memcpy(m.data() + 66, &f, 2);
  WaveOpenReply reply;
  EXPECT_FALSE(ReadMsgWaveOpenReply(NetMsg(m.data(), static_cast<u32>(m.size())), &reply));
}

}  // namespace
