// Log-database messages: sizes of the requests and answers, round trips through
// builders and readers, whole id lists, and 6/6 requests whose text count,
// text bytes or id-list length lie.
#include "protocol/mdb_messages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

NetMsg View(const NetMsgPtr& p) {
  return NetMsg(p.get(), reinterpret_cast<const NetMsgHeader*>(p.get())->size);
}
u32 SizeOf(const NetMsgPtr& p) { return reinterpret_cast<const NetMsgHeader*>(p.get())->size; }

TEST(MdbMessages, RequestSizesAndIdLists) {
  u32 ids[] = {3, 15, 7};
  MdbQueryParams p{};
  p.head.value_a = 50;
  p.head.mode = 1;
  p.class_mask = 0x6;
  p.ids = ids;
  p.id_count = 3;
  p.start.wYear = 2024;
  NetMsgPtr m = BuildMsgMDB2Req(2, 0x11223344, p);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(SizeOf(m), 143u);
  EXPECT_EQ(std::memcmp(m.get() + 136, "3,15,7,", 7), 0);
  MdbQueryRequest r;
  ASSERT_TRUE(ReadMsgMDBQueryReq(View(m), &r));
  EXPECT_EQ(r.handle, 0x11223344u);
  EXPECT_EQ(r.ids, (std::vector<u32>{3, 15, 7}));
  EXPECT_EQ(r.class_mask, 0x6u);
  EXPECT_EQ(r.head.mode, 1u);
  EXPECT_EQ(r.head.value_a, 50u);
  EXPECT_EQ(r.start.wYear, 2024);

  u32 pos_ids[] = {1, 2};
  const char* texts[] = {"ab", "c"};
  MdbPosQueryParams pp{};
  pp.ids = pos_ids;
  pp.id_count = 2;
  pp.texts = texts;
  pp.text_count = 2;
  pp.pos_value = 3;
  NetMsgPtr m6 = BuildMsgMDB6Req(9, pp);
  ASSERT_NE(m6, nullptr);
  EXPECT_EQ(SizeOf(m6), 149u);
  ASSERT_TRUE(ReadMsgMDBQueryReq(View(m6), &r));
  EXPECT_EQ(r.texts, (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(r.pos_value, 3u);
  EXPECT_EQ(r.ids, (std::vector<u32>{1, 2}));

  MdbCounterQueryParams pc{};
  EXPECT_EQ(SizeOf(BuildMsgMDB4Req(1, pc)), 132u);
  EXPECT_EQ(SizeOf(BuildMsgMDB7Req(8, 1)), 72u);
  EXPECT_EQ(BuildMsgMDB7Req(6, 1), nullptr);
}

TEST(MdbMessages, LongIdListIsReadWhole) {
  std::vector<u32> ids;
  for (u32 i = 0; i < 200; ++i) ids.push_back(1000 + i);
  MdbQueryParams p{};
  p.ids = ids.data();
  p.id_count = static_cast<u32>(ids.size());
  NetMsgPtr m = BuildMsgMDB2Req(3, 1, p);
  MdbQueryRequest r;
  ASSERT_TRUE(ReadMsgMDBQueryReq(View(m), &r));
  EXPECT_EQ(r.ids, ids);  // no id cut in the middle
}

TEST(MdbMessages, LyingPosRequestsAreBoundedOrRefused) {
  const char* texts[] = {"ab", "c"};
  MdbPosQueryParams pp{};
  pp.texts = texts;
  pp.text_count = 2;
  struct Case {
    const char* name;
    u16 text_count;
    u32 text_bytes;
    u16 id_length;
    bool accepted;
    std::size_t texts_found;
  };
  const Case cases[] = {
      {"count larger than the texts", 60000, 5, 0, true, 2},
      {"count smaller than the texts", 1, 5, 0, true, 1},
      {"bytes past the end", 2, 6, 0, false, 0},
      {"bytes cut the last terminator", 2, 4, 0, true, 1},
      {"id list past the end", 2, 5, 200, false, 0},
  };
  for (const Case& c : cases) {
    NetMsgPtr m = BuildMsgMDB6Req(1, pp);
    auto* msg = reinterpret_cast<MsgMDB6Req*>(m.get());
    msg->text_count = c.text_count;
    msg->text_bytes = c.text_bytes;
    msg->id_list_length = c.id_length;
    MdbQueryRequest r;
    EXPECT_EQ(ReadMsgMDBQueryReq(View(m), &r), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(r.texts.size(), c.texts_found) << c.name;
    }
  }
  // Shorter than the fixed part.
  NetMsgPtr m = BuildMsgMDB6Req(1, pp);
  MdbQueryRequest r;
  EXPECT_FALSE(ReadMsgMDBQueryReq(NetMsg(m.get(), 139), &r));
}

TEST(MdbMessages, ListAndTimeLineAnswers) {
  MdbListArgs empty{};
  NetMsgPtr e = BuildMsgMDB2ListReply(2, empty, 5);
  EXPECT_EQ(SizeOf(e), 116u);
  u16 flags[6] = {2, 0, 0, 0, 0, 0x201};
  MdbTimeLineArgs line{};
  line.c = 6;
  line.flags = flags;
  line.source_key = 2;
  NetMsgPtr t = BuildMsgMDBRecordReply(2, line, 5);
  EXPECT_EQ(SizeOf(t), 140u);
  EXPECT_EQ(t.get()[64], 1);

  u8 f[2] = {1, 0};
  const char* texts[] = {"motion", ""};
  u32 channels[] = {7, 2}, codes[] = {6, 0};
  QD_Time times[2];
  times[1].wYear = 2024;
  QD_Time reference;
  reference.wDay = 9;
  MdbListArgs a{3, 1, 2, 0xAB, 44, f, texts, channels, codes, times, &reference};
  NetMsgPtr l = BuildMsgMDB2ListReply(3, a, 0x55);
  EXPECT_EQ(SizeOf(l), 116u + 50 + 8);
  MdbListReply r;
  ASSERT_TRUE(ReadMsgMDB2ListReply(View(l), &r));
  EXPECT_EQ(r.handle, 0xABu);
  EXPECT_EQ(r.user_value, 44u);
  EXPECT_EQ(r.client_callback, 0x55u);
  EXPECT_EQ(r.channels, (std::vector<u32>{7, 2}));
  EXPECT_EQ(r.codes, (std::vector<u32>{6, 0}));
  EXPECT_EQ(r.times[1].wYear, 2024);
  EXPECT_EQ(r.reference.wDay, 9);
  ASSERT_EQ(r.texts.size(), 2u);
  EXPECT_EQ(r.texts[0], "motion");
  // Counts that lie: n past the end, negative, texts missing a terminator.
  auto* m = reinterpret_cast<MsgMDB2ListReply*>(l.get());
  for (i32 n : {3, -1, 1 << 30}) {
    m->n = n;
    EXPECT_FALSE(ReadMsgMDB2ListReply(View(l), &r)) << n;
  }
  m->n = 2;
  m->text_bytes = 7;
  EXPECT_FALSE(ReadMsgMDB2ListReply(View(l), &r));
}

TEST(MdbMessages, CounterAndPosListAnswers) {
  MdbCounterListArgs c{};
  EXPECT_EQ(SizeOf(BuildMsgMDB4ListReply(c, 0)), 112u);
  MdbList6Args empty{};
  EXPECT_EQ(SizeOf(BuildMsgMDB6ListReply(empty, 0)), 120u);
  u8 flags[1] = {1};
  u32 sources[1] = {4};
  QD_Time times[1];
  const char* t1[] = {"Milk"};
  const char* t2[] = {"1.50"};
  MdbList6Args a{2, 0, 1, 1, 7, 8, flags, t1, t2, sources, times, nullptr};
  NetMsgPtr m = BuildMsgMDB6ListReply(a, 9);
  EXPECT_EQ(SizeOf(m), 120u + 21 + 5 + 5);
  MdbPosListReply r;
  ASSERT_TRUE(ReadMsgMDB6ListReply(View(m), &r));
  EXPECT_EQ(r.pos_value_minus_1, 2);
  EXPECT_EQ(r.texts1[0], "Milk");
  EXPECT_EQ(r.texts2[0], "1.50");
  auto* fixed = reinterpret_cast<MsgMDB6ListReply*>(m.get());
  fixed->text1_bytes = 4;  // the terminator of texts 1 falls outside its count
  EXPECT_FALSE(ReadMsgMDB6ListReply(View(m), &r));
  fixed->text1_bytes = 5;
  fixed->text2_bytes = 6;  // past the end
  EXPECT_FALSE(ReadMsgMDB6ListReply(View(m), &r));
}

}  // namespace
