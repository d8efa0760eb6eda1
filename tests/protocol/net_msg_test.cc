// Tests of the message frame: header rules, the checked view, the receipt check,
// the checksum and the generic result, text and list replies.
#include "protocol/net_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

NetMsgHeader RequestHeader() {
  NetMsgHeader request(kNetCatSession, 19, 80, kNetFlagWantReply);
  request.version = 0x22;  // an older peer
  request.thread_id = 0x11223344;
  request.event = 0xCAFEF00D;
  request.reserved16 = 7;
  std::memset(request.reserved, 0xAB, sizeof(request.reserved));
  return request;
}

std::vector<u8> Bytes(std::initializer_list<int> values) {
  std::vector<u8> out;
  for (int v : values) out.push_back(static_cast<u8>(v));
  return out;
}

TEST(NetMsgHeaderTest, ConstructorFillsFrame) {
  NetMsgHeader h(kNetCatDb, 11, 76, kNetFlagWantReply);
  EXPECT_EQ(h.version, 0x35);
  EXPECT_EQ(h.category, 5);
  EXPECT_EQ(h.code, 11);
  EXPECT_EQ(h.flag, 1);
  EXPECT_EQ(h.GetSize(), 76u);
  EXPECT_EQ(h.event, 0u);
  const u8* raw = reinterpret_cast<const u8*>(&h);
  for (int i = 12; i < 64; ++i) EXPECT_EQ(raw[i], 0) << i;
}

TEST(NetMsgHeaderTest, AssignmentCopiesFieldsAndZeroesTail) {
  NetMsgHeader request = RequestHeader();
  NetMsgHeader copy(kNetCatAvi, 0, 64, 0);
  copy = request;
  EXPECT_EQ(copy.version, 0x22);
  EXPECT_EQ(copy.flag, 1);
  EXPECT_EQ(copy.thread_id, 0x11223344u);
  EXPECT_EQ(copy.event, 0xCAFEF00Du);
  EXPECT_EQ(copy.reserved16, 7);
  for (u8 b : copy.reserved) EXPECT_EQ(b, 0);
  copy = copy;  // self-assignment changes nothing
  EXPECT_EQ(copy.reserved16, 7);
}

TEST(NetMsgHeaderTest, ReplyRuleKeepsRequestIdentity) {
  NetMsgHeader request = RequestHeader();
  NetMsgHeader reply;
  reply.InitFromRequest(request, 324);
  EXPECT_EQ(reply.version, 0x35);
  EXPECT_EQ(reply.category, request.category);
  EXPECT_EQ(reply.code, request.code);
  EXPECT_EQ(reply.flag, 0);
  EXPECT_EQ(reply.thread_id, request.thread_id);
  EXPECT_EQ(reply.event, request.event);
  EXPECT_EQ(reply.size, 324u);
  EXPECT_EQ(reply.reserved16, 0);
  for (u8 b : reply.reserved) EXPECT_EQ(b, 0);
}

TEST(NetMsgNamingTest, NamesFromOneTable) {
  EXPECT_EQ(NetMsgTypeName(4, 7, NetMsgKind::kNote), "MsgSession7Note");
  EXPECT_EQ(NetMsgTypeName(0, 18, NetMsgKind::kReq), "MsgAvi18Req");
  EXPECT_EQ(NetMsgTypeName(2, 1, NetMsgKind::kReply), "MsgFindFile1Reply");
  EXPECT_EQ(NetMsgTypeName(5, 11, NetMsgKind::kReply), "MsgDB11Reply");
  EXPECT_EQ(NetMsgTypeName(6, 2, NetMsgKind::kReq), "MsgMDB2Req");
  EXPECT_EQ(NetMsgTypeName(9, 3, NetMsgKind::kReq), "Msg?9/3");
  EXPECT_EQ(NetMsgTypeIndex(6, 20), 146u);
}

// --- checksum ------------------------------------------------------------------

struct ChecksumCase {
  const char* name;
  std::vector<u8> bytes;
  i32 length;
  u64 expected;
};

class ChecksumTest : public testing::TestWithParam<ChecksumCase> {};

TEST_P(ChecksumTest, MatchesHandComputedSum) {
  const ChecksumCase& c = GetParam();
  EXPECT_EQ(CalcBufferChecksum(c.bytes.empty() ? nullptr : c.bytes.data(), c.length), c.expected);
}

// 24 bytes 0..23: words at 0 (0x03020100) and 4 (0x07060504), then bytes 8..15 (= 92);
// bytes 16..23 are never read.
constexpr u64 kSum24 = 0x03020100ull + 0x07060504ull + (8 + 9 + 10 + 11 + 12 + 13 + 14 + 15);

INSTANTIATE_TEST_SUITE_P(
    Vectors, ChecksumTest,
    testing::Values(
        ChecksumCase{"empty", {}, 0, 0},
        ChecksumCase{"negative_length", Bytes({1, 2, 3}), -5, 0},
        ChecksumCase{"abc", Bytes({'a', 'b', 'c'}), 3, 294},
        // 8 bytes: no word, all bytes singly.
        ChecksumCase{"eight_bytes", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}), 8,
                     0xFF * 4 + 10},
        // 9 bytes: the word at 0 (-1) and then byte 4 (0); bytes 5..8 unread.
        ChecksumCase{"nine_bytes_minus_one", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 9, 9, 9, 9}), 9,
                     static_cast<u64>(-1)},
        ChecksumCase{"nine_bytes", Bytes({1, 0, 0, 0, 5, 0x77, 0x77, 0x77, 0x77}), 9, 6},
        ChecksumCase{"twenty_four",
                     Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 99, 99, 99, 99,
                            99, 99, 99, 99}),
                     24, kSum24}),
    [](const testing::TestParamInfo<ChecksumCase>& info) { return info.param.name; });

TEST(ChecksumTest, UnreadTailDoesNotChangeSum) {
  std::vector<u8> a(1000, 0x5A), b(1000, 0x5A);
  // W = ceil((1000 - 8) / 8) = 124 words cover bytes 0..495, then 504 singles:
  // bytes 0..999 - 4 * 124 = 504 are covered; 504..999 are not.
  for (size_t i = 504; i < b.size(); ++i) b[i] = 0x11;
  EXPECT_EQ(CalcBufferChecksum(a.data(), 1000), CalcBufferChecksum(b.data(), 1000));
  b[503] = 0x11;
  EXPECT_NE(CalcBufferChecksum(a.data(), 1000), CalcBufferChecksum(b.data(), 1000));
}

// --- view and receipt ----------------------------------------------------------

std::vector<u8> Message(u8 category, u8 code, u8 flag, u32 size, u32 buffer_length) {
  std::vector<u8> bytes(buffer_length, 0);
  NetMsgHeader h(category, code, size, flag);
  std::memcpy(bytes.data(), &h, std::min<u32>(buffer_length, 64));
  return bytes;
}

TEST(NetMsgViewTest, ReceiptCheck) {
  struct Case {
    u8 category, code, flag;
    u32 size, length;
    BOOL ok;
  } cases[] = {
      {0, 0, 0, 64, 64, TRUE},   {6, 20, 1, 100, 100, TRUE}, {7, 0, 0, 64, 64, FALSE},
      {0, 21, 0, 64, 64, FALSE}, {4, 255, 0, 64, 64, FALSE}, {0, 0, 2, 64, 64, FALSE},
      {0, 0, 0, 65, 64, FALSE},  {0, 0, 0, 63, 64, FALSE},   {0, 0, 0, 40, 40, FALSE},
  };
  for (const Case& c : cases) {
    std::vector<u8> m = Message(c.category, c.code, c.flag, c.size, std::max<u32>(c.length, 64));
    EXPECT_EQ(NetMsg::CheckReceived(m.data(), c.length), c.ok)
        << int(c.category) << "/" << int(c.code) << " flag " << int(c.flag) << " size " << c.size
        << " len " << c.length;
  }
  EXPECT_FALSE(NetMsg::CheckReceived(nullptr, 64));
}

TEST(NetMsgViewTest, ExtentIsSmallerOfSizeAndBuffer) {
  std::vector<u8> lying = Message(0, 7, 0, 4000, 90);  // claims 4000, has 90
  NetMsg view(lying.data(), 90);
  EXPECT_EQ(view.Extent(), 90u);
  u32 v;
  EXPECT_TRUE(view.ReadU32(86, &v));
  EXPECT_FALSE(view.ReadU32(87, &v));
  EXPECT_FALSE(view.ReadU32(0xFFFFFFFE, &v));  // no wrap-around
  std::vector<u8> shorter = Message(0, 7, 0, 70, 200);  // claims 70 of 200
  EXPECT_EQ(NetMsg(shorter.data(), 200).Extent(), 70u);
  std::vector<u8> tiny(10, 0);
  NetMsg none(tiny.data(), 10);
  EXPECT_FALSE(none.HasHeader());
  EXPECT_EQ(none.Category(), 0xFF);
  EXPECT_EQ(none.Header(), nullptr);
}

TEST(NetMsgViewTest, ConstViewRefusesWrites) {
  std::vector<u8> m = Message(0, 7, 0, 100, 100);
  const u8* cp = m.data();
  NetMsg ro(cp, 100);
  EXPECT_FALSE(ro.WriteU32(64, 1));
  NetMsg rw(static_cast<void*>(m.data()), 100);
  EXPECT_TRUE(rw.WriteU32(96, 0xA1B2C3D4));
  EXPECT_FALSE(rw.WriteU32(97, 1));
  EXPECT_EQ(m[96], 0xD4);
}

// --- generic replies -------------------------------------------------------------

TEST(MsgResultReplyTest, BuildAndRead) {
  const u8 data[5] = {1, 2, 3, 4, 5};
  NetMsgPtr reply = MsgResultReply::Create(RequestHeader(), 3, data, sizeof(data));
  ASSERT_NE(reply, nullptr);
  NetMsg view(reply.get(), 73);
  EXPECT_EQ(view.Header()->size, 73u);
  EXPECT_EQ(view.Flag(), 0);
  u32 n = 0;
  const u8* got = MsgResultReply::GetData(view, &n);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::memcmp(got, data, 5), 0);

  NetMsgPtr failed = MsgResultReply::Create(RequestHeader(), 0, data, sizeof(data));
  EXPECT_EQ(MsgResultReply::GetData(NetMsg(failed.get(), 73), &n), nullptr);
  std::vector<u8> short_msg = Message(4, 0, 0, 66, 66);
  EXPECT_EQ(MsgResultReply::GetData(NetMsg(short_msg.data(), 66), &n), nullptr);
}

TEST(MsgTextReplyTest, BuildAndRead) {
  NetMsgPtr reply = MsgTextReply::Create(RequestHeader(), "CAM01");
  ASSERT_NE(reply, nullptr);
  NetMsg view(reply.get(), 73);
  EXPECT_EQ(view.Extent(), 73u);
  std::string text;
  ASSERT_TRUE(MsgTextReply::Parse(view, &text));
  EXPECT_EQ(text, "CAM01");
  NetMsgPtr empty = MsgTextReply::Create(RequestHeader(), nullptr, 0);
  u32 n = 0;
  EXPECT_EQ(MsgTextReply::GetData(NetMsg(empty.get(), 68), &n), nullptr);
  EXPECT_TRUE(MsgTextReply::Parse(NetMsg(empty.get(), 68), &text));
  EXPECT_EQ(text, "");
}

TEST(MsgTextReplyTest, RefusesLengthPastEndAndOverlongText) {
  std::vector<u8> m = Message(4, 1, 0, 70, 70);
  u16 lie = 10;  // states 10 bytes, only 2 follow
  std::memcpy(m.data() + 64, &lie, 2);
  std::string text = "unchanged";
  u32 n = 0;
  EXPECT_FALSE(MsgTextReply::Parse(NetMsg(m.data(), 70), &text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(MsgTextReply::GetData(NetMsg(m.data(), 70), &n), nullptr);
  std::string huge(70000, 'x');
  EXPECT_EQ(MsgTextReply::Create(RequestHeader(), huge.data(), 70000), nullptr);
}

TEST(MsgListReplyTest, BookmarksRoundTrip) {
  const u32 values[3] = {10, 0, 0xFFFFFFFF};
  const char* texts[3] = {"a.bmk", nullptr, "third"};
  NetMsgPtr reply = MsgListReply::CreateBookmarks(RequestHeader(), "C:\\rec\\", 3, values, texts);
  ASSERT_NE(reply, nullptr);
  const u32 size = 324 + 12 + 6 + 1 + 6;
  EXPECT_EQ(reinterpret_cast<NetMsgHeader*>(reply.get())->size, size);
  NetMsg view(reply.get(), size);
  std::vector<u32> got_values;
  std::vector<std::string> got_texts;
  ASSERT_TRUE(MsgListReply::ParseBookmarks(view, &got_values, &got_texts));
  EXPECT_EQ(got_values, (std::vector<u32>{10, 0, 0xFFFFFFFF}));
  EXPECT_EQ(got_texts, (std::vector<std::string>{"a.bmk", "", "third"}));
  std::string folder;
  ASSERT_TRUE(MsgListReply::GetText(view, &folder));
  EXPECT_EQ(folder, "C:\\rec\\");
}

TEST(MsgListReplyTest, MissingArraysGiveEmptyList) {
  const u32 values[1] = {1};
  NetMsgPtr reply = MsgListReply::CreateBookmarks(RequestHeader(), nullptr, 1, values, nullptr);
  ASSERT_NE(reply, nullptr);
  NetMsg view(reply.get(), 324);
  EXPECT_EQ(view.Header()->size, 324u);
  u16 count = 9;
  ASSERT_TRUE(MsgListReply::GetCount(view, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(MsgListReply::GetListArea(view, nullptr), nullptr);
}

TEST(MsgListReplyTest, TextFieldIsCutAndTerminated) {
  std::string long_text(400, 'p');
  NetMsgPtr reply = MsgListReply::Create(RequestHeader(), 0, long_text.c_str(), nullptr, 0);
  std::string got;
  ASSERT_TRUE(MsgListReply::GetText(NetMsg(reply.get(), 324), &got));
  EXPECT_EQ(got, std::string(255, 'p'));
}

// Lying counts and texts must be refused without reading past the message.
TEST(MsgListReplyTest, BadCountsRefused) {
  struct Case {
    const char* name;
    u16 count;
    std::vector<u8> area;
  } cases[] = {
      {"values_past_end", 3, Bytes({1, 0, 0, 0, 2, 0, 0, 0})},
      {"text_unterminated", 1, Bytes({1, 0, 0, 0, 'a', 'b'})},
      {"second_text_missing", 2, Bytes({1, 0, 0, 0, 2, 0, 0, 0, 'a', 0})},
      {"huge_count", 0xFFFF, Bytes({0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    const u32 size = 324 + static_cast<u32>(c.area.size());
    // Exact-size heap copy so that ASan sees any read past the end.
    NetMsgPtr owner(NetMsgAlloc(size));
    NetMsgHeader h(kNetCatSession, 19, size, 0);
    std::memcpy(owner.get(), &h, 64);
    std::memcpy(owner.get() + 64, &c.count, 2);
    std::memcpy(owner.get() + 324, c.area.data(), c.area.size());
    std::vector<u32> values = {42};
    std::vector<std::string> texts = {"keep"};
    EXPECT_FALSE(MsgListReply::ParseBookmarks(NetMsg(owner.get(), size), &values, &texts))
        << c.name;
    EXPECT_EQ(values, std::vector<u32>{42}) << c.name;
    EXPECT_EQ(texts, std::vector<std::string>{"keep"}) << c.name;
  }
  std::vector<u8> short_msg = Message(4, 19, 0, 200, 200);
  u16 count;
  EXPECT_FALSE(MsgListReply::GetCount(NetMsg(short_msg.data(), 200), &count));
}

}  // namespace
