// Tests of the month/day index of QD_DataBase: day positions, the binary
// searches over a large file (months without records, deleted runs, the
// repeated hour, corrupted first and last records), and the day lists, with the
// in-memory index of a small file as the reference.
#include <gtest/gtest.h>

#include "tests/eventdb/qd_database_fixture.h"

namespace {

using namespace dbtest;

class DbIndexTest : public DbTest {
 protected:
  // Opens the same records once whole in memory and once with the index built
  // by binary searches: the second file is padded with deleted records and
  // its header claims more than 1,500 used ones, which decides the mode.
  void OpenBoth(const std::vector<EventItem2>& items, const std::vector<samplegen::DeletedRun>& deleted = {}) {
    ASSERT_TRUE(memory_.Open(Write(items, deleted, {}, "CAM01.DB"), FALSE, nullptr));
    ASSERT_EQ(memory_.mode(), kDbAllInMemory);
    std::vector<EventItem2> big = items;
    while (big.size() <= kMaxRecordsAllInMemory) big.push_back(Ev("21000101000000000"));
    std::vector<samplegen::DeletedRun> big_deleted = deleted;
    big_deleted.push_back({static_cast<u32>(items.size()), static_cast<u32>(big.size() - items.size())});
    samplegen::EventDbDamage used;
    used.header_used = kMaxRecordsAllInMemory + 1;
    ASSERT_TRUE(samplegen::WriteEventDbFile(dir_.Child("CAM02.DB"), big, {}, big_deleted, used));
    ASSERT_TRUE(indexed_.Open(WinPath("CAM02.DB"), FALSE, nullptr));
    ASSERT_EQ(indexed_.mode(), kDbIndexAndDay);
  }
  QD_DataBase memory_;
  QD_DataBase indexed_;
};

TEST_F(DbIndexTest, AddDayPositionKeepsTheSmallestAndRefusesBadDates) {
  QD_DataBase db;
  EXPECT_EQ(db.AddDayPosition("20090102", 5000), 20090102);
  EXPECT_EQ(db.AddDayPosition("20090102", 3000), 20090102);
  EXPECT_EQ(db.AddDayPosition("20090102", 4000), 20090102);
  EXPECT_EQ(db.AddDayPosition("20090105", 9000), 20090105);
  EXPECT_EQ(db.AddDayPosition("20090201", 100), 20090201);
  ASSERT_EQ(db.GetMonthCount(), 2);
  EXPECT_EQ(db.GetMonthAt(0)->day_positions[1], 3000u);
  EXPECT_EQ(db.GetMonthAt(0)->day_positions[4], 9000u);
  EXPECT_EQ(db.GetMonthAt(1)->first_day, 1u);
  EXPECT_EQ(db.GetMonthAt(1)->month_position, 100u);
  EXPECT_EQ(db.GetMonthAt(1)->valid, 1u);
  for (const char* bad : {"", "20090100", "20090132", "20091301", "2009010", "abcdefgh", "00000101"}) {
    EXPECT_EQ(db.AddDayPosition(bad, 7), -1) << bad;
  }
  EXPECT_EQ(db.GetMonthCount(), 2);
}

TEST_F(DbIndexTest, EntriesStayInKeyOrderAndDayLookupsUseTheEarlierDay) {
  QD_DataBase db;
  db.AddDayPosition("20090301", 900);
  db.AddDayPosition("20090201", 500);
  db.AddDayPosition("20090107", 300);
  db.AddDayPosition("20090102", 100);
  ASSERT_EQ(db.GetMonthCount(), 3);
  EXPECT_EQ(db.FindMonth("200901", 0, -1), 0);
  EXPECT_EQ(db.FindMonth("200902", 0, -1), 1);
  EXPECT_EQ(db.FindMonth("200903", 0, -1), 2);
  EXPECT_EQ(db.FindMonth("20090103", 0, -1), -1);  // January has no 3rd
  EXPECT_EQ(db.FindMonth("20090199", 0, -1), -1);  // no such day: refused
  EXPECT_EQ(db.GetDayPosition("20090107", nullptr), 100);  // scan starts at the 2nd
  EXPECT_EQ(db.GetDayPosition("20090102", nullptr), static_cast<i32>(db.record0_offset()));
  EXPECT_EQ(db.GetDayPosition("20090201", nullptr), 300);  // the last day of January
  std::vector<std::string> days;
  EXPECT_TRUE(db.GetDaysOfMonth("200901", &days));
  EXPECT_EQ(days, (std::vector<std::string>{"20090102", "20090107"}));
  EXPECT_FALSE(db.GetDaysOfMonth("200904", &days));
  EXPECT_FALSE(db.GetDaysOfMonth("200913", &days));
  U32List after;
  EXPECT_TRUE(db.GetDaysAfter(20090105, &after));
  EXPECT_EQ(after.Values(), (std::vector<u32>{20090107, 20090201, 20090301}));
  U32List none;
  EXPECT_FALSE(db.GetDaysAfter(20090301, &none));
}

TEST_F(DbIndexTest, BinarySearchedIndexEqualsTheInMemoryOne) {
  // Late November to early February with no record in December; first and
  // last days of months; the repeated hour on a day of its own.
  auto items = Concat({DayOf("20081128", 20), DayOf("20081130", 20, "2300"), DayOf("20090101", 20, "0000"),
                       DayOf("20090131", 30, "2330"), DayOf("20090201", 5), DayOf("20090203", 40)});
  items.push_back(Ev("20090203230000000", kEventNormal, 1));
  OpenBoth(items);
  const std::vector<std::string> want = {"20081128", "20081130", "20090101", "20090131", "20090201", "20090203"};
  EXPECT_EQ(AllDays(&memory_), want);
  EXPECT_EQ(AllDays(&indexed_), want);
  ASSERT_EQ(indexed_.GetMonthCount(), 3);
  EXPECT_EQ(indexed_.GetMonthAt(1)->Key(), "200901");
  U32List a, b;
  memory_.GetDaysAfter(20081130, &a);
  indexed_.GetDaysAfter(20081130, &b);
  EXPECT_EQ(a.Values(), b.Values());
  // Every day loads the same events either way, the lead-in included.
  for (const std::string& day : want) {
    ASSERT_TRUE(indexed_.LoadDay(day)) << day;
    std::vector<std::string> expect;
    for (const EventItem2& e : items) {
      const std::string prev_lead = samplegen::AddMs(day + "000000000", -300'000);
      if (e.folder_kind == 0 && (e.time_name.compare(0, 8, day) == 0 || (e.time_name >= prev_lead &&
                                                                        e.time_name < day)))
        expect.push_back(e.time_name);
    }
    EXPECT_EQ(Names(indexed_.GetItemList(0)), expect) << day;
  }
  ASSERT_TRUE(indexed_.LoadDay("20090203"));
  EXPECT_EQ(indexed_.GetItemCount(1), 1);
}

TEST_F(DbIndexTest, DeletedRunsInsideADayAreSearchedAround) {
  // Day 2's middle records and all of day 3 but one are deleted.
  auto items = Concat({DayOf("20090101", 50), DayOf("20090102", 200), DayOf("20090103", 100), DayOf("20090104", 30)});
  OpenBoth(items, {{60, 180}, {250, 99}});
  EXPECT_EQ(AllDays(&indexed_), AllDays(&memory_));
  EXPECT_EQ(AllDays(&indexed_), (std::vector<std::string>{"20090101", "20090102", "20090103", "20090104"}));
  ASSERT_TRUE(indexed_.LoadDay("20090103"));
  EXPECT_EQ(indexed_.GetItemCount(0), 1);
}

TEST_F(DbIndexTest, CorruptedFirstAndLastRecordsKeepTheMonthLoopShort) {
  auto items = DayOf("20090102", 1600);
  items.front().time_name = "00010101000000000";  // a year no recorder wrote
  items.back().time_name = "99991299235959999";   // month 99: no month loop could reach it
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  EXPECT_EQ(db.mode(), kDbIndexAndDay);
  EXPECT_EQ(db.oldest_date_text(), "20090102");
  EXPECT_EQ(AllDays(&db), (std::vector<std::string>{"20090102", "20090103"}));
  EXPECT_TRUE(db.LoadDay("20090103"));
}

TEST_F(DbIndexTest, FileWithoutUsedRecords) {
  auto items = DayOf("20090102", 1600);
  samplegen::EventDbDamage used;
  used.header_used = 1600;
  ASSERT_TRUE(samplegen::WriteEventDbFile(dir_.Child("CAM01.DB"), items, {}, {{0, 1600}}, used));
  QD_DataBase db;
  db.Open(WinPath("CAM01.DB"), TRUE, nullptr);
  EXPECT_EQ(db.GetMonthCount(), 0);
  EXPECT_EQ(db.BuildMonthIndex(), -1);
  EXPECT_EQ(db.GetItemCount(0), 0);
}

}  // namespace
