// The recorded-video catalogue: builders give the sizes and fields of the
// layouts, and the checked readers refuse replies whose lengths and counts do
// not fit the message (a hostile peer never makes them read past it).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/avi_messages.h"

namespace {

// Copies a built message into a vector, taking its length from the header's size field at offset
// 8. The pointer must not be null, so a builder expected to refuse is compared with nullptr
// directly instead of going through here.
std::vector<u8> Bytes(const NetMsgPtr& m) {
  u32 size;
  std::memcpy(&size, m.get() + 8, 4);
  return std::vector<u8>(m.get(), m.get() + size);
}

// Overwrites a field in place without checking bounds, so offset plus the size of T must lie
// within the message. Callers name T because it sets the width: a bare literal would be written as
// a four-byte int and spill over a neighbouring u16 field.
template <typename T>
void Put(std::vector<u8>* m, u32 offset, T value) {
  std::memcpy(m->data() + offset, &value, sizeof value);
}

// Makes a reply whose header size agrees with its real length. The body is zero, so length and
// count fields a test does not set read as 0. The version goes in after the header copy, which
// would otherwise overwrite byte 0. The size must be at least that of the header.
std::vector<u8> Reply(u8 code, u32 size, u8 version = kNetMsgVersion) {
  std::vector<u8> m(size, 0);
  NetMsgHeader h(kNetCatAvi, code, size, 0);
  std::memcpy(m.data(), &h, sizeof h);
  m[0] = version;
  return m;
}

TEST(AviMessagesTest, RequestBuildersFollowTheLayouts) {
  const std::vector<u8> open = Bytes(BuildMsgAvi18Req(kAviKeyList32, true, 7, 9, "C:\\rec\\a.avi"));
  // 80 fixed bytes and the 12 characters of the path, with no terminating zero. The length field
  // checked at offset 70 is what tells the reader where the path ends.
  ASSERT_EQ(open.size(), 80u + 12);
  EXPECT_EQ(open[2], 18);
  EXPECT_EQ(open[3], kNetFlagWantReply);
  EXPECT_EQ(open[64], kAviKeyList32);
  EXPECT_EQ(open[66], 1);
  EXPECT_EQ(open[68], 7);
  EXPECT_EQ(open[70], 12);
  EXPECT_EQ(std::string(open.begin() + 80, open.end()), "C:\\rec\\a.avi");
  std::string path;
  ASSERT_TRUE(ReadAviRequestPath(NetMsg(open.data(), static_cast<u32>(open.size())), &path));
  EXPECT_EQ(path, "C:\\rec\\a.avi");
  // A path one character over the limit gives no message at all, rather than one with a shortened
  // path.
  EXPECT_EQ(BuildMsgAvi8Req(0, 0, 0, std::string(kAviMaxPath + 1, 'x')), nullptr);

  const u32 frames[] = {70000, 2};
  const std::vector<u8> list = Bytes(BuildAviFrameListReq(16, 1, 2, 3, 4, 5, QD_Time(), frames, 2));
  // Two frame numbers add only four bytes, so this request carries them as 16 bits. 70000 goes out
  // as 70000 - 65536 = 4464, the value compared below.
  ASSERT_EQ(list.size(), 104u + 4);
  u16 first;
  std::memcpy(&first, list.data() + 104, 2);
  EXPECT_EQ(first, static_cast<u16>(70000));
  const std::vector<u8> play = Bytes(BuildAviPlayReq(17, 1, 0, 0, 2, -1, 4, 5, QD_Time()));
  ASSERT_EQ(play.size(), 104u);
  EXPECT_EQ(play[67], 2);
  i32 count;
  std::memcpy(&count, play.data() + 72, 4);
  EXPECT_EQ(count, -1);
}

TEST(AviMessagesTest, RequestPathsThatDoNotFitAreRefused) {
  struct Case {
    const char* name;
    u16 length;
    u32 size;
  } cases[] = {{"longer than the message", 20, 72 + 10}, {"empty", 0, 72}, {"over the limit", 300, 72 + 300}};
  for (const Case& c : cases) {
    std::vector<u8> m = Reply(12, c.size);
    m[3] = 1;
    Put<u16>(&m, 64, c.length);
    std::memset(m.data() + 72, 'a', c.size - 72);
    std::string path;
    EXPECT_FALSE(ReadAviRequestPath(NetMsg(m.data(), static_cast<u32>(m.size())), &path)) << c.name;
  }
}

TEST(AviMessagesTest, OpenRepliesByVersionAndWithLyingCounts) {
  std::vector<u8> m = Reply(0, 148 + 3 * 4);
  m[66] = 25;
  m[67] = 1;
  Put<u32>(&m, 68, 77);
  Put<u32>(&m, 144, 90);
  // Three entries of four bytes follow the 148 fixed bytes, which fills the 160-byte reply
  // exactly.
  Put<u16>(&m, 64, 3);
  for (u32 i = 0; i < 3; ++i) Put<u32>(&m, 148 + 4 * i, 70000 + i);
  AviOpenInfo info;
  ASSERT_TRUE(ParseMsgAvi0Reply(NetMsg(m.data(), static_cast<u32>(m.size())), kAviKeyList32, &info));
  EXPECT_EQ(info.handle, 77u);
  EXPECT_EQ(info.frame_rate, 25u);
  EXPECT_TRUE(info.gps);
  EXPECT_EQ(info.key_frames, (std::vector<u32>{70000, 70001, 70002}));
  // An old sender: rate 30, no GPS flag, 16-bit entries.
  m[0] = 4;
  // The bytes for rate 25 and the GPS flag are still in the message, so the results show that the
  // version decides whether they are read. Three 16-bit entries need only 154 of the 160 bytes.
  ASSERT_TRUE(ParseMsgAvi0Reply(NetMsg(m.data(), static_cast<u32>(m.size())), kAviKeyList32, &info));
  EXPECT_EQ(info.frame_rate, 30u);
  EXPECT_FALSE(info.gps);
  EXPECT_EQ(info.key_frames.size(), 3u);
  // A count the message cannot hold.
  m[0] = kNetMsgVersion;
  // 1000 entries of four bytes would need 4148 bytes, and the reply has 160.
  Put<u16>(&m, 64, 1000);
  EXPECT_FALSE(ParseMsgAvi0Reply(NetMsg(m.data(), static_cast<u32>(m.size())), kAviKeyList32, &info));
  // The 72-byte form of a failed open.
  std::vector<u8> failed = Reply(0, 72);
  // Parsing succeeds because the short form is well formed. The failed open shows only in the
  // handle, so callers must check that for 0 as well as the return value. Here 0 also replaces the
  // 77 left from the earlier parse.
  ASSERT_TRUE(ParseMsgAvi0Reply(NetMsg(failed.data(), 72), kAviKeyList16, &info));
  EXPECT_EQ(info.handle, 0u);
}

TEST(AviMessagesTest, FrameAnswersWhoseLengthsRunPastTheMessageAreRefused) {
  struct Case {
    const char* name;
    u8 code;
    u32 fixed;
    u32 data_offset;  // offset of the data length field
    u32 text_offset;  // offset of the u16 text length (0 = none)
  } cases[] = {
      {"read", 2, 88, 68, 66}, {"list 3", 3, 128, 72, 0}, {"list 11", 11, 128, 76, 0},
      {"list 16", 16, 120, 76, 70}, {"play 7", 7, 120, 68, 0}, {"play 17", 17, 120, 72, 68},
  };
  // Every reply has 10 bytes after its fixed part, so a data length of 10 just fits and 11 is one
  // too many.
  for (const Case& c : cases) {
    std::vector<u8> m = Reply(c.code, c.fixed + 10);
    Put<u32>(&m, c.data_offset, 10);
    AviFrameAnswer a;
    ASSERT_TRUE(ParseAviFrameAnswer(NetMsg(m.data(), static_cast<u32>(m.size())), &a)) << c.name;
    EXPECT_EQ(a.data_length, 10) << c.name;
    Put<u32>(&m, c.data_offset, 11);
    EXPECT_FALSE(ParseAviFrameAnswer(NetMsg(m.data(), static_cast<u32>(m.size())), &a)) << c.name;
    if (c.text_offset != 0) {
      // Data and text share those 10 bytes: 8 + 2 fits, while 8 + 3 does not, although either
      // length alone would. The reader has to check the sum.
      Put<u32>(&m, c.data_offset, 8);
      Put<u16>(&m, c.text_offset, 2);
      ASSERT_TRUE(ParseAviFrameAnswer(NetMsg(m.data(), static_cast<u32>(m.size())), &a)) << c.name;
      EXPECT_EQ(a.gps.size(), 2u);
      Put<u16>(&m, c.text_offset, 3);
      EXPECT_FALSE(ParseAviFrameAnswer(NetMsg(m.data(), static_cast<u32>(m.size())), &a)) << c.name;
    }
    // Cut short of its fixed part.
    EXPECT_FALSE(ParseAviFrameAnswer(NetMsg(m.data(), c.fixed - 1), &a)) << c.name;
  }
}

TEST(AviMessagesTest, TextRepliesMustHoldTheirTexts) {
  std::vector<u8> m = Reply(15, 176 + 5);
  // The text lengths are an array of u16 from offset 64, so this sets the length of text 2, and
  // its five bytes fill the reply to the end.
  Put<u16>(&m, 64 + 2 * 2, 5);
  AviFrameTexts texts;
  ASSERT_TRUE(ParseMsgAvi15Reply(NetMsg(m.data(), static_cast<u32>(m.size())), &texts));
  EXPECT_EQ(texts.texts[2].size(), 5u);
  // The texts' total reaching past the reply (the bound is 176 + total <= size).
  Put<u16>(&m, 64 + 2 * 5, 1);
  EXPECT_FALSE(ParseMsgAvi15Reply(NetMsg(m.data(), static_cast<u32>(m.size())), &texts));
}

}  // namespace
