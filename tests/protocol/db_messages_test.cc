// The event-database messages: the catalogue's sizes, the time codes in each
// form and their decoding at day, month and year edges, the open replies' day
// lists, and readers that refuse counts and lengths past the message.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/db_messages.h"

namespace {

NetMsgHeader RequestHeader(u8 code, u8 version = kNetMsgVersion) {
  NetMsgHeader h(kNetCatDb, code, 76, kNetFlagWantReply);
  h.version = version;
  h.thread_id = 77;
  h.event = 0x1234;
  return h;
}

NetMsg View(const NetMsgPtr& m) { return NetMsg(m.get(), reinterpret_cast<const NetMsgHeader*>(m.get())->size); }

std::vector<DbDayEntry> Codes(std::initializer_list<i32> codes) {
  std::vector<DbDayEntry> out;
  for (i32 c : codes) out.push_back(DbDayEntry{c, 0, 1});
  return out;
}

std::vector<std::string> Names(const std::vector<DbDecodedTime>& decoded) {
  std::vector<std::string> out;
  for (const auto& d : decoded) out.push_back(d.time_name);
  return out;
}

TEST(DbCatalogue, RequestsAreCheckedAgainstTheirFixedAndLongestSizes) {
  struct Case {
    u8 code;
    u32 size;
    bool ok;
  };
  const Case cases[] = {{0, 68, true},   {0, 69, false},  {2, 75, false},          {17, 112, true},
                        {17, 128, true}, {17, 129, false}, {4, 72 + 14 * 3, true},  {18, 76 + 15 * 65535, true},
                        {18, 76 + 15 * 65535 + 1, false}, {20, 92, true}};
  for (const Case& c : cases) {
    std::vector<u8> m(c.size, 0);
    NetMsgHeader h(kNetCatDb, c.code, c.size, kNetFlagWantReply);
    std::memcpy(m.data(), &h, sizeof(h));
    EXPECT_EQ(CheckDbRequest(NetMsg(m.data(), c.size)), c.ok) << int(c.code) << " " << c.size;
  }
}

TEST(DbTimeCodes, EachVersionHasItsForm) {
  const std::string name = "20090105071809123";
  EXPECT_EQ(DbTimeCode(53, name, false, 0), 1105071809);
  EXPECT_EQ(DbTimeCode(40, name, true, 1), 0x7FFFFFFF) << "2205071809 saturates";
  EXPECT_EQ(DbTimeCode(40, name, true, 0), 2105071809);
  EXPECT_EQ(DbTimeCode(39, name, true, 1), 205071809);
  EXPECT_EQ(DbTimeCode(24, name, false, 1), 5071809) << "7 digits below day 10";
  EXPECT_EQ(DbTimeCode(0, name, false, 0), 71809);
  EXPECT_EQ(DbTimeCode(53, "2009", false, 0), 0) << "a short name gives no code";
}

TEST(DbTimeCodes, HhmmssCodesWrapPastMidnightIntoTheDayBefore) {
  const auto decoded = DecodeDbTimeCodes(20090102, 7, Codes({233000, 235930, 10}));
  EXPECT_EQ(Names(decoded),
            (std::vector<std::string>{"20090101233000007", "20090101235930007", "20090102000010007"}));
}

TEST(DbTimeCodes, DayFormsTakeTheMonthAndYearOfTheDayBeforeOnTheFirst) {
  // 8-digit first code: every code in the DDhhmmss form, also a 7-digit one.
  auto decoded = DecodeDbTimeCodes(20090101, 1, Codes({31235959, 1000001, 15120000}));
  EXPECT_EQ(Names(decoded), (std::vector<std::string>{"20081231235959001", "20090101000001001"}))
      << "day 15 belongs to neither day and is dropped";
  decoded = DecodeDbTimeCodes(20090301, 2, Codes({28235000, 1000500}));
  EXPECT_EQ(Names(decoded), (std::vector<std::string>{"20090228235000002", "20090301000500002"}));
  EXPECT_TRUE(DecodeDbTimeCodes(20090230, 1, Codes({30120000})).empty()) << "not a date";
}

TEST(DbTimeCodes, ListAndMarkDigits) {
  const auto decoded = DecodeDbTimeCodes(20091025, 3, Codes({225020500, 125015900, 325010000}));
  ASSERT_EQ(decoded.size(), 2u) << "list digit 3 is skipped";
  EXPECT_EQ(decoded[0].list, 1u);
  EXPECT_EQ(decoded[1].list, 0u);
  const auto marked = DecodeDbTimeCodes(20091025, 3, Codes({2125020500, 1225023000, 0x7FFFFFFF}));
  ASSERT_EQ(marked.size(), 2u) << "a saturated code names day 47 and is dropped";
  EXPECT_TRUE(marked[0].mark);
  EXPECT_EQ(marked[0].list, 0u);
  EXPECT_EQ(marked[0].time_name, "20091025020500003");
  EXPECT_FALSE(marked[1].mark);
  EXPECT_EQ(marked[1].list, 1u);
  EXPECT_TRUE(DecodeDbTimeCodes(20091025, 3, Codes({-5, 1125020500})).empty());
}

TEST(DbTimeCodes, EncodeThenDecodeKeepsTheSecondsOfEveryForm) {
  const std::vector<std::string> names = {"20081231235456000", "20081231235959999", "20090101000000000",
                                          "20090101120000000"};
  for (u8 version : {u8{1}, u8{25}, u8{53}}) {
    std::vector<DbDayEntry> entries;
    for (const auto& n : names) entries.push_back(DbDayEntry{DbTimeCode(version, n, false, 0), 0, 1});
    const auto decoded = DecodeDbTimeCodes(20090101, 9, entries);
    ASSERT_EQ(decoded.size(), names.size()) << int(version);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(decoded[i].time_name.substr(0, 14), names[i].substr(0, 14));
  }
}

TEST(DbOpenReplies, HandleZeroCarriesNoDaysAndDaysStartAt125) {
  EXPECT_EQ(reinterpret_cast<NetMsgHeader*>(BuildMsgDB0Reply(RequestHeader(0), 0, {1}, "x", QD_Time()).get())->size,
            124u);
  NetMsgPtr zero17 = BuildMsgDB17Reply(RequestHeader(17), 0, {20090101}, "x", QD_Time());
  EXPECT_EQ(reinterpret_cast<NetMsgHeader*>(zero17.get())->size, 133u);
  NetMsgPtr reply = BuildMsgDB0Reply(RequestHeader(0), 9, {20090101, 20090102}, std::string(50, 'n'), QD_Time());
  const NetMsg view = View(reply);
  EXPECT_EQ(view.Extent(), 125u + 8u);
  u32 first = 0;
  std::memcpy(&first, reply.get() + 125, 4);
  EXPECT_EQ(first, 20090101u);
  DbOpenReply read;
  ASSERT_TRUE(ReadMsgDB0Reply(view, &read));
  EXPECT_EQ(read.handle, 9u);
  EXPECT_EQ(read.name.size(), 35u);
  EXPECT_EQ(read.day_lists, (std::vector<std::vector<u32>>{{20090101, 20090102}}));
  EXPECT_EQ(reinterpret_cast<NetMsgHeader*>(reply.get())->thread_id, 77u) << "reply header rule";
}

TEST(DbOpenReplies, The17DayWalkFollowsItsListsAndStopsAtTheEnd) {
  // k = 2 with 20090101, 20090102, 0, 20090102 (and a trailing 0).
  std::vector<u8> m(128 + 2 + 5 * 4, 0);
  NetMsgHeader h(kNetCatDb, 17, static_cast<u32>(m.size()), 0);
  std::memcpy(m.data(), &h, sizeof(h));
  m[64] = 2;
  const u16 entries = 5;
  std::memcpy(&m[66], &entries, 2);
  const u32 handle = 3;
  std::memcpy(&m[108], &handle, 4);
  const u32 days[] = {20090101, 20090102, 0, 20090102, 0};
  std::memcpy(&m[130], days, sizeof(days));
  DbOpenReply read;
  ASSERT_TRUE(ReadMsgDB17Reply(NetMsg(m.data(), static_cast<u32>(m.size())), &read));
  EXPECT_EQ(read.day_lists, (std::vector<std::vector<u32>>{{20090101, 20090102}, {20090102}}));
  const u16 lying = 6;
  std::memcpy(&m[66], &lying, 2);
  EXPECT_FALSE(ReadMsgDB17Reply(NetMsg(m.data(), static_cast<u32>(m.size())), &read));
}

TEST(DbOpenRequests, TextIsCutAndATimeFlagOfAShortMessageIsIgnored) {
  DbOpenRequest open;
  open.kind = 0;
  open.channel = 3;
  open.name = std::string(40, 'a');
  open.window_ms = 0xF0000000u;
  NetMsgPtr m = BuildMsgDB17Req(open);
  EXPECT_EQ(View(m).Extent(), 112u);
  m.get()[70] = 1;  // says a time follows, but the message is 112 bytes
  DbOpenRequest read;
  ASSERT_TRUE(ReadMsgDB17Req(View(m), &read));
  EXPECT_FALSE(read.has_time);
  EXPECT_EQ(read.name, std::string(35, 'a'));
  EXPECT_EQ(read.window_ms, 0xF0000000u);
  open.has_time = true;
  open.from = QD_Time(std::string("20090101120000000"));
  ASSERT_TRUE(ReadMsgDB17Req(View(BuildMsgDB17Req(open)), &read));
  EXPECT_TRUE(read.has_time);
  EXPECT_EQ(read.from, open.from);
  m.get()[69] = 0xFF;
  ASSERT_TRUE(ReadMsgDB17Req(View(m), &read));
  EXPECT_EQ(read.session, -1) << "the session byte is signed";
}

// Each reply with its count (or length) field raised past the bytes it has.
TEST(DbReplies, CountsAndLengthsPastTheMessageAreRefused) {
  const NetMsgHeader h2 = RequestHeader(2), h8 = RequestHeader(8), h9 = RequestHeader(9), h11 = RequestHeader(11),
                     h12 = RequestHeader(12);
  NetMsgPtr day = BuildMsgDB2Reply(h2, 0, 1, Codes({1105071809}));
  NetMsgPtr path = BuildMsgDB8Reply(h8, true, "C:\\rec\\a.avi");
  DbTimeEntry e;
  e.time = QD_Time(std::string("20090101120000000"));
  NetMsgPtr items = BuildMsgDB9Reply(h9, 0, 1, QD_Time(), {e});
  NetMsgPtr days = BuildMsgDB11Reply(h11, {20090101});
  NetMsgPtr range = BuildMsgDB12Reply(h12, {e, e});
  DbDayReply day_read;
  bool found = false;
  std::string text;
  DbItemsReply items_read;
  std::vector<u32> days_read;
  std::vector<DbTimeEntry> range_read;
  ASSERT_TRUE(ReadMsgDB2Reply(View(day), &day_read));
  ASSERT_TRUE(ReadMsgDB8Reply(View(path), &found, &text));
  EXPECT_EQ(text, "C:\\rec\\a.avi");
  ASSERT_TRUE(ReadMsgDB9Reply(View(items), &items_read));
  EXPECT_EQ(items_read.entries[0].time, e.time);
  ASSERT_TRUE(ReadMsgDB11Reply(View(days), &days_read));
  ASSERT_TRUE(ReadMsgDB12Reply(View(range), &range_read));
  EXPECT_EQ(range_read.size(), 2u);
  const u16 big = 0xFFFF;
  for (u8* m : {day.get(), path.get(), items.get()}) std::memcpy(m + 66, &big, 2);
  for (u8* m : {days.get(), range.get()}) std::memcpy(m + 64, &big, 2);
  EXPECT_FALSE(ReadMsgDB2Reply(View(day), &day_read));
  EXPECT_FALSE(ReadMsgDB8Reply(View(path), &found, &text));
  EXPECT_FALSE(ReadMsgDB9Reply(View(items), &items_read));
  EXPECT_FALSE(ReadMsgDB11Reply(View(days), &days_read));
  EXPECT_FALSE(ReadMsgDB12Reply(View(range), &range_read));
}

TEST(DbReplies, ListsPastAU16CountAreCutAndSizedForWhatTheyState) {
  std::vector<u32> many(70000, 20090101);
  NetMsgPtr days = BuildMsgDB11Reply(RequestHeader(11), many);
  EXPECT_EQ(View(days).Extent(), 68u + 4u * 65535u);
  std::vector<u32> read;
  ASSERT_TRUE(ReadMsgDB11Reply(View(days), &read));
  EXPECT_EQ(read.size(), 65535u);
  NetMsgPtr open = BuildMsgDB17Reply(RequestHeader(17), 5, many, "", QD_Time());
  DbOpenReply open_read;
  ASSERT_TRUE(ReadMsgDB17Reply(View(open), &open_read));
  EXPECT_EQ(open_read.day_lists[0].size(), 65534u) << "room for the terminating entry";
}

TEST(DbReplies, StorageTextBlocksMustEndWithATerminator) {
  std::vector<u8> m(72 + 2 + 4, 0);
  NetMsgHeader h(kNetCatDb, 16, static_cast<u32>(m.size()), 0);
  std::memcpy(m.data(), &h, sizeof(h));
  const u16 n = 1;
  const u32 t = 4;
  std::memcpy(&m[64], &n, 2);
  std::memcpy(&m[68], &t, 4);
  std::memcpy(&m[74], "cam", 4);
  std::vector<u16> numbers;
  std::vector<std::string> texts;
  ASSERT_TRUE(ReadMsgDB15Reply(NetMsg(m.data(), static_cast<u32>(m.size())), &numbers, &texts));
  EXPECT_EQ(texts, std::vector<std::string>{"cam"});
  m[77] = 'x';
  EXPECT_FALSE(ReadMsgDB15Reply(NetMsg(m.data(), static_cast<u32>(m.size())), &numbers, &texts));
  const u32 huge = 0xFFFFFFF0;
  std::memcpy(&m[68], &huge, 4);
  EXPECT_FALSE(ReadMsgDB15Reply(NetMsg(m.data(), static_cast<u32>(m.size())), &numbers, &texts));
}

}  // namespace
