// The log-database reader's byte formats: sizes, round trips through the
// serialisers and their mirrors, and blocks that lie about their counts.
#include "media/mdb_filters.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <vector>

namespace {

using namespace mdb;

// The buffer gets exactly the length SerializedSize gives, so a size that disagrees with what
// Serialize needs shows up here. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
template <class T>
std::vector<u8> Bytes(const T& value) {
  std::vector<u8> out(SerializedSize(value));
  EXPECT_TRUE(Serialize(value, out.data(), out.size()));
  return out;
}

TEST(MdbFilters, FixedAndTextSizes) {
  EXPECT_EQ(SerializedSize(FilterCounter()), 165u);
  EXPECT_EQ(SerializedSize(FilterSystem()), 173u);
  EXPECT_EQ(SerializedSize(FilterMonitor()), 173u);
  FilterPos pos;
  std::strcpy(pos.text1, "A");
  EXPECT_EQ(SerializedSize(pos), 150u);
  MdbQueryInfo q;
  q.kind_flags[kKindSystem] = 1;
  // No array is present yet, so the five array slots take one byte apiece: 103 fixed bytes + 5 =
  // 108. Setting a kind flag adds nothing to the size.
  EXPECT_EQ(SerializedSize(q), 108u);
  q.system.emplace(2);
  // A present array adds 4 bytes ahead of its count, the 4-byte count and its records: 108 + 8 + 2
  // * 173 = 462.
  EXPECT_EQ(SerializedSize(q), 462u);
}

TEST(MdbFilters, QueryBlockLayout) {
  MdbQueryInfo q;
  q.start.wYear = 2024;
  q.kind_flags[kKindPos] = 1;
  q.value_a = 50;
  q.kind_values[kKindPos] = 0x01020304;
  q.option = 9;
  q.has_option = 1;
  std::vector<u8> b = Bytes(q);
  // The offsets follow from the field sizes: five flag bytes at 36, value_a at 41, five u32 kind
  // values from 45, the option flag at 65, the option at 66 and flag B at 70. Fields such as
  // value_a sit at odd offsets, so they are copied out with memcpy and not read through a cast
  // pointer.
  u32 magic = 0, value_a = 0, kind4 = 0;
  std::memcpy(&magic, b.data(), 4);
  std::memcpy(&value_a, b.data() + 41, 4);
  std::memcpy(&kind4, b.data() + 45 + 16, 4);
  EXPECT_EQ(magic, kFilterInfoMagic);
  // 2024 is 0x07E8, so the first byte after the magic is 0xE8: the low byte comes first.
  EXPECT_EQ(b[4], 2024 & 0xFF);
  EXPECT_EQ(b[36 + kKindPos], 1);
  EXPECT_EQ(value_a, 50u);
  EXPECT_EQ(kind4, 0x01020304u);
  EXPECT_EQ(b[65], 1);
  EXPECT_EQ(b[66], 9);
  EXPECT_EQ(b[70], 1);  // flag B of a new block
  // The last five bytes are the array slots, and 0 marks an absent array.
  for (int i = 103; i < 108; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(MdbFilters, QueryRoundTripWithEveryArray) {
  MdbQueryInfo q;
  q.kind_flags[kKindMonitor] = 1;
  q.end.wYear = 2025;
  FilterMonitor m;
  m.id = 3;
  m.event_code = 16;
  m.flag = 1;
  // One record with fields set and one left at its defaults, so the default id 0xFFFFFFFF has to
  // survive the trip too.
  q.monitor = std::vector<FilterMonitor>{m, FilterMonitor()};
  FilterPos p;
  std::strcpy(p.text1, "milk");
  std::strcpy(p.text2, "2");
  p.value1 = 7;
  q.pos = std::vector<FilterPos>{p};
  FilterLogin l;
  std::strcpy(l.text3, "admin");
  q.login = std::vector<FilterLogin>{l};
  // A present but empty array is not the same as an absent one. The reader has to keep the two
  // apart: counter comes back with a value and no records, while system comes back without a
  // value.
  q.counter = std::vector<FilterCounter>{};
  std::vector<u8> b = Bytes(q);
  MdbQueryInfo back;
  std::size_t consumed = 0;
  ASSERT_TRUE(Deserialize(b.data(), b.size(), &back, &consumed));
  EXPECT_EQ(consumed, b.size());
  EXPECT_EQ(back.end.wYear, 2025);
  ASSERT_TRUE(back.monitor.has_value());
  ASSERT_EQ(back.monitor->size(), 2u);
  EXPECT_EQ((*back.monitor)[0].id, 3u);
  EXPECT_EQ((*back.monitor)[0].event_code, 16u);
  EXPECT_EQ((*back.monitor)[0].flag, 1);
  EXPECT_EQ((*back.monitor)[1].id, 0xFFFFFFFFu);
  EXPECT_FALSE(back.system.has_value());
  ASSERT_TRUE(back.counter.has_value());
  EXPECT_TRUE(back.counter->empty());
  ASSERT_EQ(back.pos->size(), 1u);
  EXPECT_STREQ((*back.pos)[0].text1, "milk");
  EXPECT_STREQ((*back.pos)[0].text2, "2");
  EXPECT_EQ((*back.pos)[0].value1, 7u);
  EXPECT_STREQ((*back.login)[0].text3, "admin");
  // Writing the block again and comparing the bytes also covers fields that have no check of their
  // own above.
  EXPECT_EQ(Bytes(back), b);
}

TEST(MdbFilters, ResultArraysRoundTrip) {
  RecordArray<PosRecord> a;
  a.value1 = 4;
  a.value2 = 1;
  PosRecord r;
  r.value = 2;
  // Day 45000 at 01:01:01, since 3661 s is 3600 + 60 + 1. The LL is needed because 45000 * 86400
  // is 3,888,000,000, more than a 32-bit int holds.
  r.time = OleFromSeconds(45000LL * 86400 + 3661);
  std::strcpy(r.text1, "Coffee");
  std::strcpy(r.text2, "1.50");
  r.values[0] = 5;
  r.flag = 1234;
  a.records = {r, PosRecord()};
  std::vector<u8> b = Bytes(a);
  RecordArray<PosRecord> back;
  std::size_t consumed = 0;
  ASSERT_TRUE(Deserialize(b.data(), b.size(), &back, &consumed));
  EXPECT_EQ(consumed, b.size());
  EXPECT_EQ(back.value1, 4u);
  ASSERT_EQ(back.records.size(), 2u);
  EXPECT_EQ(back.records[0].time, r.time);
  EXPECT_STREQ(back.records[0].text2, "1.50");
  EXPECT_EQ(back.records[0].flag, 1234);
  // The second record was never filled in, so this is the default of its values, which must not
  // come back as 0.
  EXPECT_EQ(back.records[1].values[2], 0xFFFFFFFEu);
  EXPECT_EQ(Bytes(back), b);
}

TEST(MdbFilters, SerialiseIntoShortBufferWritesNothingPastIt) {
  // The 16 bytes beyond the 173 of the block are a guard area, and the 0xEE fill makes a stray
  // write visible.
  std::vector<u8> b(173 + 16, 0xEE);
  // One byte short of the 173 needed. The size has to be checked before the first byte is stored,
  // or the loop below would find part of a block.
  EXPECT_FALSE(Serialize(FilterMonitor(), b.data(), 172));
  for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], 0xEE) << i;  // not even the magic
  EXPECT_TRUE(Serialize(FilterMonitor(), b.data(), 173));
  EXPECT_FALSE(Serialize(FilterMonitor(), nullptr, 173));
  // Three bytes cannot even take the 4-byte magic.
  EXPECT_FALSE(Serialize(FilterMonitor(), b.data(), 3));
}

TEST(MdbFilters, UnterminatedTextIsRefused) {
  FilterPos p;
  std::memset(p.text1, 'x', sizeof(p.text1));
  // With no terminator in the whole array, size 0 stands for "cannot be written". Serialize then
  // fails although 1024 bytes would be plenty.
  EXPECT_EQ(SerializedSize(p), 0u);
  u8 b[1024];
  EXPECT_FALSE(Serialize(p, b, sizeof(b)));
}

// Hostile and damaged buffers: each must fail without reading past the end.
TEST(MdbFilters, HostileBlocksAreRefused) {
  RecordArray<MonitorRecord> a;
  a.records.resize(2);
  std::vector<u8> good = Bytes(a);
  // Starts at 99 so that the 0 expected after a refusal must have been stored by Deserialize.
  std::size_t consumed = 99;
  RecordArray<MonitorRecord> out;

  struct Case {
    const char* name;
    std::vector<u8> bytes;
  };
  std::vector<Case> cases;
  {
    std::vector<u8> b = good;
    u32 magic = 6698;
    std::memcpy(b.data(), &magic, 4);
    cases.push_back({"wrong magic", b});
  }
  cases.push_back({"second record cut short", std::vector<u8>(good.begin(), good.end() - 1)});
  {
    std::vector<u8> b = good;
    // The count has to be held against the bytes left before room is made for the records, or this
    // value would ask for over four billion of them.
    u32 count = 0xFFFFFFFFu;
    std::memcpy(b.data() + 4, &count, 4);
    cases.push_back({"count past the end", b});
  }
  {
    // The first record's text length (after magic 4, time 12, three u32) is 260.
    std::vector<u8> b = good;
    u16 len = 260;
    // The array's own header takes 16 bytes before the first record, which puts the text length at
    // offset 44.
    std::memcpy(b.data() + 16 + 4 + 12 + 12, &len, 2);
    cases.push_back({"text length 260", b});
  }
  {
    std::vector<u8> b = good;
    u16 len = 0xFFFF;
    std::memcpy(b.data() + 16 + 4 + 12 + 12, &len, 2);
    cases.push_back({"text length past the end", b});
  }
  cases.push_back({"three bytes", {0x2B, 0x1A, 0}});
  for (const Case& c : cases) {
    // A heap copy of exactly the given size: ASan sees any read past it.
    std::vector<u8> exact(c.bytes);
    EXPECT_FALSE(Deserialize(exact.data(), exact.size(), &out, &consumed)) << c.name;
    EXPECT_EQ(consumed, 0u) << c.name;
  }
  // The block is undamaged here, so the refusal comes from the null consumed pointer.
  EXPECT_FALSE(Deserialize(good.data(), good.size(), &out, nullptr));

  // A query block whose filter array claims more records than fit.
  MdbQueryInfo q;
  q.kind_flags[kKindCounter] = 1;
  q.counter = std::vector<FilterCounter>(1);
  std::vector<u8> qb = Bytes(q);
  u32 count = 1000000;
  // Three absent slots take a byte apiece from 103, then come the counter slot byte and 4 bytes
  // before the count, which puts the count at offset 111.
  std::memcpy(qb.data() + 103 + 3 + 1 + 4, &count, 4);  // slots System, Monitor, Login absent
  MdbQueryInfo qout;
  EXPECT_FALSE(Deserialize(qb.data(), qb.size(), &qout, &consumed));
  qb = Bytes(q);
  qb[103] = 2;  // slot byte neither 0 nor 1
  EXPECT_FALSE(Deserialize(qb.data(), qb.size(), &qout, &consumed));
}

TEST(MdbFilters, OleDatesRoundToTheSecond) {
  // 2024-03-05 10:00:00.6 rounds up to 10:00:01, milliseconds 0.
  QD_Time t;
  t.wYear = 2024, t.wMonth = 3, t.wDay = 5, t.wHour = 10, t.wMilliseconds = 600;
  OleDate d;
  ASSERT_TRUE(TimeToOle(t, &d));
  QD_Time back;
  // The rounding happens on the way back: TimeToOle keeps the 600 ms, as the 2500 ms difference
  // further down shows for a larger value.
  ASSERT_TRUE(OleToTime(d, &back));
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 3);
  EXPECT_EQ(back.wDay, 5);
  EXPECT_EQ(back.wHour, 10);
  EXPECT_EQ(back.wSecond, 1);
  EXPECT_EQ(back.wMilliseconds, 0);
  // 1899-12-30 is day 0; 1900-01-01 is day 2.
  OleDate day2{2.5, 0};
  // The whole part 2 is the day and the fraction .5 is noon, hence hour 12.
  ASSERT_TRUE(OleToTime(day2, &back));
  EXPECT_EQ(back.wYear, 1900);
  EXPECT_EQ(back.wDay, 1);
  EXPECT_EQ(back.wHour, 12);
  // Invalid status, NaN and far dates are refused.
  EXPECT_FALSE(OleToTime(OleDate{1.0, 1}, &back));
  EXPECT_FALSE(OleToTime(OleDate{std::nan(""), 0}, &back));
  // Converting so large a double to an integer is undefined in C++, so the range has to be tested
  // while the value is still a double.
  EXPECT_FALSE(OleToTime(OleDate{1e300, 0}, &back));
  // The output still held 1900-01-01 from the good conversion above, so a refused conversion
  // clears it.
  EXPECT_TRUE(back.IsZero());
  // Milliseconds of 1000 or more carry into the seconds.
  t.wMilliseconds = 2500;
  ASSERT_TRUE(TimeToOle(t, &d));
  i64 ms = 0;
  ASSERT_TRUE(OleToMilliseconds(d, &ms));
  OleDate base;
  t.wMilliseconds = 0;
  TimeToOle(t, &base);
  i64 base_ms = 0;
  OleToMilliseconds(base, &base_ms);
  // Both values start from 10:00:00, so the difference is the milliseconds field alone: 2 s
  // carried and 500 ms kept.
  EXPECT_EQ(ms - base_ms, 2500);
}

}  // namespace
