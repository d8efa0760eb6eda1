// Tests of CodecVersionTable: the 120-byte wire form byte for byte, resets, and
// the reading and comparison of a requester's versions.
#include "media/codec_version_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

QD_Time MakeTime(u16 year, u16 month, u16 dow, u16 day, u16 hour, u16 minute, u16 second, u16 ms) {
  QD_Time t;
  t.wYear = year;
  t.wMonth = month;
  t.wDayOfWeek = dow;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = ms;
  return t;
}

TEST(CodecVersionWire, LaysOutVersionsThenTimesLittleEndian) {
  CodecVersionTable table;
  table.version[0] = 2134;
  table.version[1] = -2;
  table.version[5] = 72809385;
  table.modified[0] = MakeTime(2024, 1, 3, 31, 23, 59, 58, 0);
  table.modified[5] = MakeTime(0x1234, 0x0102, 0, 0xFFFF, 0, 0, 0, 0x0A0B);
  table.fileSize[0] = 123456;      // not on the wire
  table.path[0] = "C:\\x\\QENCODEC.DLL";

  const auto wire = table.WireForm();
  ASSERT_EQ(wire.size(), 120u);
  const u8 expect_versions[24] = {0x56, 0x08, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                  0,    0,    0, 0, 0,    0,    0,    0,    0xA9, 0xFB, 0x56, 0x04};
  EXPECT_EQ(std::memcmp(wire.data(), expect_versions, 24), 0);
  const u8 expect_time0[16] = {0xE8, 0x07, 1, 0, 3, 0, 31, 0, 23, 0, 59, 0, 58, 0, 0, 0};
  EXPECT_EQ(std::memcmp(wire.data() + 24, expect_time0, 16), 0);
  for (std::size_t i = 40; i < 24 + 5 * 16; ++i) EXPECT_EQ(wire[i], 0) << i;
  const u8 expect_time5[16] = {0x34, 0x12, 0x02, 0x01, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x0B, 0x0A};
  EXPECT_EQ(std::memcmp(wire.data() + 104, expect_time5, 16), 0);

  u8 into[120];
  std::memset(into, 0xCC, sizeof(into));
  table.WriteWireForm(into);
  EXPECT_EQ(std::memcmp(into, wire.data(), 120), 0);
}

TEST(CodecVersionWire, ResetTableIsAllZeroOnTheWire) {
  CodecVersionTable table;
  table.version[3] = 9;
  table.modified[2] = MakeTime(2020, 2, 2, 2, 2, 2, 2, 2);
  table.fileSize[4] = 4;
  table.path[1] = "x";
  table.Reset();
  for (u8 b : table.WireForm()) EXPECT_EQ(b, 0);
  for (int i = 0; i < kCodecEntryCount; ++i) {
    EXPECT_EQ(table.fileSize[i], 0u);
    EXPECT_TRUE(table.path[i].empty());
  }
}

TEST(CodecVersionWire, ResetEntryTouchesOnlyThatEntryAndIgnoresBadIndexes) {
  CodecVersionTable table;
  for (int i = 0; i < kCodecEntryCount; ++i) {
    table.version[i] = 10 + i;
    table.fileSize[i] = 100u + static_cast<u32>(i);
    table.path[i] = "p" + std::to_string(i);
    table.modified[i] = MakeTime(2000, 1, 0, 1, 0, 0, 0, 0);
  }
  table.ResetEntry(2);
  table.ResetEntry(-1);
  table.ResetEntry(6);
  for (int i = 0; i < kCodecEntryCount; ++i) {
    EXPECT_EQ(table.version[i], i == 2 ? 0 : 10 + i);
    EXPECT_EQ(table.fileSize[i], i == 2 ? 0u : 100u + static_cast<u32>(i));
    EXPECT_EQ(table.path[i].empty(), i == 2);
    EXPECT_EQ(table.modified[i].IsZero(), i == 2);
  }
}

TEST(CodecVersionWire, ReadsOnlyTheVersionsTheMessageHolds) {
  CodecVersionTable sent;
  for (int i = 0; i < kCodecEntryCount; ++i) sent.version[i] = (i + 1) * 1000 + i;
  sent.version[4] = -7;
  const auto wire = sent.WireForm();
  struct Case {
    std::size_t size, count, expected;
  };
  for (const Case& c : {Case{120, 6, 6}, Case{120, 65535, 6}, Case{120, 2, 2}, Case{120, 0, 0}, Case{11, 6, 2},
                        Case{3, 6, 0}, Case{24, 6, 6}}) {
    i32 got[kCodecEntryCount] = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(ReadWireVersions(wire.data(), c.size, c.count, got), c.expected) << c.size << " " << c.count;
    for (std::size_t i = 0; i < kCodecEntryCount; ++i) EXPECT_EQ(got[i], i < c.expected ? sent.version[i] : 0);
  }
  i32 got[kCodecEntryCount];
  EXPECT_EQ(ReadWireVersions(nullptr, 120, 6, got), 0u);
}

TEST(CodecVersionWire, NewerEntriesUseSignedComparisonAndTheRequestersCount) {
  CodecVersionTable server;
  const i32 ours[6] = {2000, 0, 1500, 1500, 10, 3000};
  std::memcpy(server.version, ours, sizeof(ours));
  const i32 theirs[6] = {1999, -5, 1500, 1501, -1, 2999};
  EXPECT_EQ(server.EntriesNewerThan(theirs, 6), (std::vector<int>{0, 1, 4, 5}));
  EXPECT_EQ(server.EntriesNewerThan(theirs, 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(server.EntriesNewerThan(theirs, 1000), (std::vector<int>{0, 1, 4, 5}));
  EXPECT_TRUE(server.EntriesNewerThan(theirs, 0).empty());
  EXPECT_TRUE(server.EntriesNewerThan(nullptr, 6).empty());
  const i32 zeros[6] = {};
  CodecVersionTable none;
  EXPECT_TRUE(none.EntriesNewerThan(zeros, 6).empty()) << "a missing library (version 0) is never newer";
}

TEST(CodecLibraries, EveryDrivers32ValueIsVidcAndEveryEntryIsFilledOnce) {
  bool filled[kCodecEntryCount] = {};
  for (int index : kDrivers32FillOrder) {
    ASSERT_FALSE(filled[index]);
    filled[index] = true;
    const CodecLibraryInfo& info = kCodecLibraries[index];
    ASSERT_GE(info.value_count, 1);
    ASSERT_LE(info.value_count, 4);
    for (int v = 0; v < info.value_count; ++v) EXPECT_EQ(std::string(info.values[v]).rfind("vidc.", 0), 0u);
  }
}

}  // namespace
