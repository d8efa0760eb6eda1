// The object-index messages (1/14, 1/15, 1/18): builders and readers agree, the
// answer's size follows what it holds, and readers refuse images, names and
// counts that run past the message.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/file_messages.h"

namespace {

std::vector<u8> Bytes(const NetMsgPtr& msg) {
  const u32 size = reinterpret_cast<const NetMsgHeader*>(msg.get())->size;
  return std::vector<u8>(msg.get(), msg.get() + size);
}
NetMsg View(const std::vector<u8>& m) { return NetMsg(m.data(), static_cast<u32>(m.size())); }
void Put32(std::vector<u8>* m, u32 offset, u32 v) { std::memcpy(m->data() + offset, &v, 4); }
void Put16(std::vector<u8>* m, u32 offset, u16 v) { std::memcpy(m->data() + offset, &v, 2); }

QD_Time Start() {
  QD_Time t;
  t.wYear = 2009;
  t.wMonth = 1;
  t.wDay = 2;
  t.wHour = 8;
  t.wMinute = 30;
  return t;
}

TEST(ObjIdxMessagesTest, RequestsRoundTrip) {
  const std::vector<u8> fetch = Bytes(BuildMsgFile14Req(7, 1, 0xABCD, Start()));
  ASSERT_EQ(fetch.size(), 104u);
  EXPECT_EQ(fetch[3], 0);  // answered by a stream
  ObjIdxRequest asked;
  ASSERT_TRUE(ReadMsgFile14Req(View(fetch), &asked));
  EXPECT_EQ(asked.camera, 7);
  EXPECT_EQ(asked.time_filter, 1);
  EXPECT_EQ(asked.handle, 0u);
  EXPECT_EQ(asked.callback, 0xABCDu);
  EXPECT_EQ(asked.start, Start());

  const std::vector<u8> cancel = Bytes(BuildMsgFile15Req(Start()));
  ASSERT_EQ(cancel.size(), 88u);
  QD_Time start;
  ASSERT_TRUE(ReadMsgFile15Req(View(cancel), &start));
  EXPECT_EQ(start, Start());

  const std::vector<u8> list = Bytes(BuildMsgFile18Req(3, 0x55, Start()));
  ASSERT_EQ(list.size(), 92u);
  u16 camera = 0;
  u32 callback = 0;
  QD_Time time;
  ASSERT_TRUE(ReadMsgFile18Req(View(list), &camera, &callback, &time));
  EXPECT_EQ(camera, 3);
  EXPECT_EQ(callback, 0x55u);
  EXPECT_EQ(time, Start());
  // Short or of another code: refused.
  EXPECT_FALSE(ReadMsgFile14Req(View(std::vector<u8>(fetch.begin(), fetch.begin() + 103)), &asked));
  EXPECT_FALSE(ReadMsgFile15Req(View(fetch), &start));
}

TEST(ObjIdxMessagesTest, SnapshotAnswerHoldsImageThenName) {
  const std::vector<u8> request = Bytes(BuildMsgFile14Req(2, 0, 9, Start()));
  NetMsgPtr reply = NewMsgFile14Reply(*View(request).Header(), 9, 2, Start(), 64);
  ASSERT_NE(reply, nullptr);
  std::memcpy(MsgFile14ReplyImage(reply.get()), "IMAGE", 5);
  SetMsgFile14Reply(reply.get(), 64, 48, 5, "car", true);
  const std::vector<u8> bytes = Bytes(reply);
  ASSERT_EQ(bytes.size(), 108u + 5 + 3);
  ObjIdxSnapshot s;
  ASSERT_TRUE(ReadMsgFile14Reply(View(bytes), &s));
  EXPECT_TRUE(s.end);
  EXPECT_EQ(s.callback, 9u);
  EXPECT_EQ(s.camera, 2);
  EXPECT_EQ(s.width, 64);
  EXPECT_EQ(s.height, 48);
  EXPECT_EQ(std::string(s.image.begin(), s.image.end()), "IMAGE");
  EXPECT_EQ(s.name, "car");
  EXPECT_EQ(s.start, Start());
  u16 format = 0, end_copy = 0;
  std::memcpy(&end_copy, s.record, 2);
  std::memcpy(&format, s.record + 2, 2);
  EXPECT_EQ(end_copy, 1);
  EXPECT_EQ(format, 2);
  // An image or a name that runs past the message is refused.
  for (const auto& [image, name] : std::vector<std::pair<u32, u16>>{{0xFFFFFFFF, 3}, {9, 0}, {5, 4}, {0, 9}}) {
    SCOPED_TRACE(image);
    std::vector<u8> bad = bytes;
    Put32(&bad, 88, image);
    Put16(&bad, 82, name);
    EXPECT_FALSE(ReadMsgFile14Reply(View(bad), &s));
  }
}

TEST(ObjIdxMessagesTest, ListAnswerCountsItsNumbers) {
  const std::vector<u8> request = Bytes(BuildMsgFile18Req(1, 4, Start()));
  const std::vector<i64> numbers = {200901020800, -5, 1};
  const std::vector<u8> reply =
      Bytes(BuildMsgFile18Reply(*View(request).Header(), 1, 4, Start(), numbers.data(), 3));
  ASSERT_EQ(reply.size(), 92u + 24);
  ObjIdxList list;
  ASSERT_TRUE(ReadMsgFile18Reply(View(reply), &list));
  ASSERT_EQ(list.count, 3);
  i64 second = 0;
  std::memcpy(&second, list.numbers.data() + 8, 8);
  EXPECT_EQ(second, -5);
  std::vector<u8> bad = reply;
  Put16(&bad, 66, 4);
  EXPECT_FALSE(ReadMsgFile18Reply(View(bad), &list));
  // More than a 16-bit count holds: cut to 65,535.
  const std::vector<i64> many(70000, 7);
  NetMsgPtr big = BuildMsgFile18Reply(*View(request).Header(), 1, 4, Start(), many.data(), 70000);
  ASSERT_NE(big, nullptr);
  ASSERT_TRUE(ReadMsgFile18Reply(NetMsg(big.get(), 92 + 8 * 65535), &list));
  EXPECT_EQ(list.count, 65535);
  const std::vector<u8> none = Bytes(BuildMsgFile18Reply(*View(request).Header(), 1, 4, Start(), nullptr, 9));
  EXPECT_EQ(none.size(), 92u);
}

}  // namespace
