// Tests of the QD_DataBase queries: item access with state skips, loading on
// demand, stepping through a day, the event at or before / after a time across
// day and month boundaries (the same answers whole in memory and indexed), the
// searches by time and the range collections.
#include <gtest/gtest.h>

#include "tests/eventdb/qd_database_fixture.h"

namespace {

using namespace dbtest;

// Both databases stay closed until a test calls OpenBoth. Tests that need only one mode open a
// local QD_DataBase instead.
class DbQueryTest : public DbTest {
 protected:
  // A small file (mode 1) and the same events in a large one (mode 2, padded
  // with deleted records and a used count past 1,500).
  void OpenBoth(const std::vector<EventItem2>& items) {
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. The mode checks after each open make sure that later comparisons really run one
    // database in each mode.
    ASSERT_TRUE(memory_.Open(Write(items, {}, {}, "CAM01.DB"), FALSE, nullptr));
    ASSERT_EQ(memory_.mode(), kDbAllInMemory);
    std::vector<EventItem2> big = items;
    // Taken before the padding, so it is both the number of real events and the slot where the
    // padding starts. With 7 events the loop fills up to 1,501 records, and the pair passed to the
    // writer becomes {7, 1494}.
    const u32 n = static_cast<u32>(items.size());
    while (big.size() <= kMaxRecordsAllInMemory) big.push_back(Ev("21000101000000000"));
    samplegen::EventDbDamage used;
    // Mode 2 needs more than 1,500 used records, but here only the few real events are live. The
    // header is therefore made to claim 1,501.
    used.header_used = kMaxRecordsAllInMemory + 1;
    ASSERT_TRUE(samplegen::WriteEventDbFile(dir_.Child("CAM02.DB"), big, {}, {{n, static_cast<u32>(big.size()) - n}},
                                            used));
    ASSERT_TRUE(indexed_.Open(WinPath("CAM02.DB"), FALSE, nullptr));
    ASSERT_EQ(indexed_.mode(), kDbIndexAndDay);
  }
  QD_DataBase memory_;
  QD_DataBase indexed_;
};

// Turns a missing item into the text "null", so that expected values can be plain strings and a
// failed search shows up in the message instead of crashing the test.
std::string NameOr(const EventItem2* item) { return item ? item->time_name : "null"; }

TEST_F(DbQueryTest, GetItemDirectionsSkipDeletedAndFixedStates) {
  std::vector<EventItem2> items;
  for (int i = 0; i < 8; ++i) items.push_back(Ev(samplegen::AddMs("20090102100000000", i * 60'000)));
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  // These are the database's own items, not copies: a state set through the list is what the
  // GetItem calls below see.
  EventItemArray* list = db.GetItemList(0);
  (*list)[3]->state = kEventDeleted;
  (*list)[4]->state = kEventDeleted;
  (*list)[2]->state = kEventNormal2;
  // Items 3 and 4 are both deleted, so the step forward from 3 lands on 5.
  EXPECT_EQ(db.GetItem(0, 3, kGetNextValid), (*list)[5]);
  (*list)[3]->state = kEventFixed6;
  // Item 3 is now in the fixed state and is skipped as well. Item 2 is accepted although its state
  // is kEventNormal2.
  EXPECT_EQ(db.GetItem(0, 3, kGetPrevValid), (*list)[2]);
  // Valid indexes are 0 to 7. An index outside them gives null, and the backward search from -5 is
  // not moved to a valid start either.
  EXPECT_EQ(db.GetItem(0, -1, kGetExact), nullptr);
  EXPECT_EQ(db.GetItem(0, 8, kGetExact), nullptr);
  EXPECT_EQ(db.GetItem(2, 0, kGetExact), nullptr);  // no list 2
  EXPECT_EQ(db.GetItem(0, -5, kGetPrevValid), nullptr);
  EventItem2 copy;
  EXPECT_FALSE(db.CopyItemAt(0, 99, &copy));
  EXPECT_TRUE(db.GetItemCopy(0, 99).time_name.empty());
}

TEST_F(DbQueryTest, EnsureLoadedNarrowsARangeWithoutReading) {
  std::vector<EventItem2> items;
  for (int d = 1; d <= 10; ++d) {
    // Days 1 to 9 need a leading zero, day 10 does not. Ten days of 160 events make 1,600 records,
    // enough for mode 2.
    auto day = DayOf(d < 10 ? "2009010" + std::to_string(d) : "20090110", 160);
    items.insert(items.end(), day.begin(), day.end());
  }
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  ASSERT_TRUE(db.EnsureRangeLoaded("20090101", "20090110", FALSE));
  EXPECT_EQ(db.mode(), kDbIndexAndRange);
  EXPECT_EQ(db.GetItemCount(0), 1600);
  ASSERT_TRUE(db.EnsureRangeLoaded("20090103", "20090105", FALSE));
  EXPECT_EQ(db.GetItemCount(0), 1600);  // only the texts narrowed
  EXPECT_EQ(db.GetFromText(), "20090103");
  ASSERT_TRUE(db.EnsureRangeLoaded("20090101", "20090110", FALSE));
  // With FALSE, a day inside the loaded range changes the mode and leaves all 1,600 items in
  // memory. Callers must not take the item count for that day's count.
  ASSERT_TRUE(db.EnsureDateLoaded("20090105", FALSE));
  EXPECT_EQ(db.mode(), kDbIndexAndDay);
  EXPECT_EQ(db.GetItemCount(0), 1600);
  ASSERT_TRUE(db.EnsureRangeLoaded("20090101", "20090110", FALSE));
  // With TRUE the day is loaded on its own, so only its 160 events remain.
  ASSERT_TRUE(db.EnsureDateLoaded("20090105", TRUE));
  EXPECT_EQ(db.GetItemCount(0), 160);
  // Day 40 here and month 13 below are not dates, and both calls refuse them.
  EXPECT_FALSE(db.EnsureDateLoaded("20090140", FALSE));
  EXPECT_FALSE(db.EnsureRangeLoaded("20090101", "20091399", FALSE));
}

TEST_F(DbQueryTest, NextItemLoadsTheDayAndStepsToItsEnd) {
  auto items = Concat({DayOf("20090101", 800), DayOf("20090102", 3), DayOf("20090103", 800)});
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), TRUE, nullptr));
  // Opening with TRUE has loaded the newest day. The walk below asks for 20090102, so the first
  // GetNextItem has to load another day.
  ASSERT_EQ(db.GetFromText(), "20090103");
  std::string day = "20090102";
  i32 index = 0;
  std::vector<std::string> seen;
  while (EventItem2* it = db.GetNextItem(0, &index, &day)) seen.push_back(it->time_name);
  // The first day fills items 0 to 799, so the three events of 20090102 are items 800 to 802. The
  // walk ends there and does not run on into 20090103.
  EXPECT_EQ(seen, (std::vector<std::string>{items[800].time_name, items[801].time_name, items[802].time_name}));
  // Backwards from the end of the day.
  index = -1;
  seen.clear();
  while (EventItem2* it = db.GetPrevItem(0, &index, &day)) {
    seen.push_back(it->time_name);
    // A negative index is also what started this walk at the end of the day, so the loop stops
    // instead of passing one in again.
    if (index < 0) break;
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.front(), items[802].time_name);
}

// At-or-before and at-or-after, over days and a month boundary, in both modes.
struct NavCase {
  const char* time;
  const char* before;  // expected at or before
  const char* after;   // expected at or after
};
// GoogleTest finds this by its name and prints the probed time for a failing case instead of the
// raw bytes of the struct.
void PrintTo(const NavCase& c, std::ostream* os) { *os << c.time; }

class DbNavigationTest : public DbQueryTest, public ::testing::WithParamInterface<NavCase> {};

TEST_P(DbNavigationTest, SameAnswersInMemoryAndIndexed) {
  // Nothing is recorded on 2 and 3 February. A search from noon on the 2nd must go back to 10:00
  // on the 1st and forward to noon on the 4th.
  std::vector<EventItem2> items = {Ev("20090130100000000"), Ev("20090130110000000"),
                                   Ev("20090131235000000"), Ev("20090201080000000"),
                                   Ev("20090201090000000", kEventDamaged), Ev("20090201100000000"),
                                   Ev("20090204120000000")};
  OpenBoth(items);
  const NavCase& c = GetParam();
  EXPECT_EQ(NameOr(memory_.FindItemAtOrBefore(0, c.time, FALSE)), c.before) << "memory " << c.time;
  EXPECT_EQ(NameOr(memory_.FindItemAtOrAfter(0, c.time, FALSE)), c.after) << "memory " << c.time;
  EXPECT_EQ(NameOr(indexed_.FindItemAtOrBefore(0, c.time, FALSE)), c.before) << "indexed " << c.time;
  EXPECT_EQ(NameOr(indexed_.FindItemAtOrAfter(0, c.time, FALSE)), c.after) << "indexed " << c.time;
}

// Each case runs as a test of its own with freshly written files. A time equal to an event's name
// finds that event in both directions, and a time beyond either end of the recordings gives "null"
// on that side.
INSTANTIATE_TEST_SUITE_P(
    Times, DbNavigationTest,
    ::testing::Values(
        NavCase{"20090130103000000", "20090130100000000", "20090130110000000"},
        // Before the first event of a day: the previous recorded day, across the month.
        NavCase{"20090201070000000", "20090131235000000", "20090201080000000"},
        // After the last event of a day: the next recorded day, across the month.
        NavCase{"20090131235900000", "20090131235000000", "20090201080000000"},
        // A damaged event is passed over by the search.
        NavCase{"20090201093000000", "20090201080000000", "20090201100000000"},
        NavCase{"20090201100000000", "20090201100000000", "20090201100000000"},
        // Gaps of recorded days.
        NavCase{"20090202120000000", "20090201100000000", "20090204120000000"},
        NavCase{"20090204130000000", "20090204120000000", "null"},
        NavCase{"20090130090000000", "null", "20090130100000000"}));

TEST_F(DbQueryTest, BinarySearchStepsAwayFromTheMatch) {
  std::vector<EventItem2> items;
  for (int i = 0; i < 6; ++i) items.push_back(Ev(samplegen::AddMs("20090102100000000", i * 60'000)));
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  // TRUE excludes the exact match: from 10:04 the answers are 10:03 and 10:05. At the first and
  // last event no neighbour is left, so the result is null.
  EXPECT_EQ(NameOr(db.FindItemAtOrBefore(0, items[4].time_name, TRUE)), items[3].time_name);
  EXPECT_EQ(NameOr(db.FindItemAtOrAfter(0, items[4].time_name, TRUE)), items[5].time_name);
  EXPECT_EQ(db.FindItemAtOrAfter(0, items[5].time_name, TRUE), nullptr);
  EXPECT_EQ(db.FindItemAtOrBefore(0, items[0].time_name, TRUE), nullptr);
}

TEST_F(DbQueryTest, TimesWhoseDayIsNoDayAreRefusedByTheIndexedSearch) {
  OpenBoth({Ev("20090130100000000"), Ev("20090201100000000")});
  // In turn: day 99, day 00, a text too short to hold a day, and letters in place of the day.
  for (const char* bad : {"20090199000000000", "20090100000000000", "2009013", "200901xx120000000"}) {
    EXPECT_EQ(indexed_.FindItemAtOrBefore(0, bad, FALSE), nullptr) << bad;
    EXPECT_EQ(indexed_.FindItemAtOrAfter(0, bad, FALSE), nullptr) << bad;
  }
  // The 31st is a real day without recordings, so it is not refused and the search moves on to 1
  // February.
  EXPECT_EQ(NameOr(indexed_.FindItemAtOrAfter(0, "20090131000000000", FALSE)), "20090201100000000");
}

TEST_F(DbQueryTest, FindItemIndexByRangeAndByName) {
  // 10:00 runs 30 s; 10:01 has no range; 10:02 runs 30 s.
  std::vector<EventItem2> items = {Ev("20090102100000000"), Ev("20090102100100000", 1, 0, 0),
                                   Ev("20090102100200000")};
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  EventItem2 out;
  EXPECT_EQ(db.FindItemIndexAll(0, "20090102100010000", &out, FALSE, TRUE), 0);  // inside 10:00's range
  EXPECT_EQ(out.time_name, "20090102100000000");
  // At 10:01:40 no event is running. With the last argument FALSE the nearest earlier event, item
  // 1, is the answer; with TRUE the time must lie inside an event, which gives -1.
  EXPECT_EQ(db.FindItemIndexAll(0, "20090102100140000", nullptr, FALSE, FALSE), 1);  // between: earlier one
  EXPECT_EQ(db.FindItemIndexAll(0, "20090102100140000", nullptr, FALSE, TRUE), -1);
  EXPECT_EQ(db.FindItemIndexAll(0, "20090102095900000", nullptr, FALSE, FALSE), -1);  // before the first
  EXPECT_EQ(db.FindItemIndexAll(0, "20090102100200000", nullptr, TRUE, TRUE), 2);
  // The text holds only a time of day, 10:01:00.000; the date comes from the database. Item 1 has
  // no range, yet its own start time still finds it.
  EXPECT_EQ(db.FindItemIndexRel(0, "100100000", nullptr, 0, -1, TRUE, TRUE), 1);
  EXPECT_EQ(db.FindItemIndexRelLocked(0, "100100000", nullptr, TRUE, TRUE), 1);
  EXPECT_EQ(NameOr(db.FindItemRel(0, "100200000", TRUE, TRUE)), "20090102100200000");
}

TEST_F(DbQueryTest, RangeCollectionsEdgesAndStraddlers) {
  // 09:50 lasts 20 minutes and straddles 10:00; 10:30 starts exactly at the end.
  std::vector<EventItem2> items = {Ev("20090102095000000", 1, 0, 1200), Ev("20090102100500000"),
                                   Ev("20090102103000000"), Ev("20090102104000000")};
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  EventItemList out;
  // The 09:50 event ends at 10:10, inside the range, so it is included. The end is exclusive,
  // which leaves out the event starting at 10:30.
  db.GetItemsInRange(0, "20090102100000000", "20090102103000000", &out, 0);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"20090102095000000", "20090102100500000"}));
  // The same list is passed again and holds two names afterwards, not four: each call replaces the
  // earlier contents.
  db.GetItemsInRange(0, "20090102100000000", "20090102103000000", &out, 1);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"20090102095000000", "20090102100500000"}));
  db.GetItemsInRangeRel(0, "100000000", "103000000", &out, 0);
  EXPECT_EQ(out.GetCount(), 2);
  // No end is given, so everything from the event running at 10:00 onward is collected.
  db.GetItemsAtTimeRel(0, "100000000", &out);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"20090102095000000", "20090102100500000",
                                                  "20090102103000000", "20090102104000000"}));
  // 10:05:10 lies in both 09:50 to 10:10 and 10:05:00 to 10:05:30. The last argument picks the
  // earlier event with 0 and the later one with 1.
  QD_Time at(std::string("20090102100510000"));
  EXPECT_EQ(db.GetItemAtTime(0, &at, 0).time_name, "20090102095000000");  // the straddler holds it too
  EXPECT_EQ(db.GetItemAtTime(0, &at, 1).time_name, "20090102100500000");
}

TEST_F(DbQueryTest, RepeatedHourListAndLatestItem) {
  std::vector<EventItem2> items = {Ev("20091101013000000"), Ev("20091101014000000", 1, 1),
                                   Ev("20091101015000000")};
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  // The 01:40 event carries the repeated-hour flag and goes to list 1, so list 0 holds only 01:30
  // and 01:50.
  EXPECT_EQ(db.GetItemCount(0), 2);
  EXPECT_EQ(db.GetItemCount(1), 1);
  EXPECT_TRUE(db.FindItemByTimePrefix("20091101"));
  EXPECT_FALSE(db.FindItemByTimePrefix("20091102"));
  // A null prefix asks for no particular time, and any loaded record satisfies it.
  EXPECT_TRUE(db.FindItemByTimePrefix(nullptr));
  EXPECT_EQ(NameOr(db.GetLatestItem(FALSE)), "20091101015000000");
}

TEST_F(DbQueryTest, HasActiveRecordsCountsProtectedOnlyWhenAsked) {
  std::vector<EventItem2> items = {Ev("20090102100000000", kEventProtected), Ev("20090102110000000", kEventProtected)};
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  EventItem2 scratch;
  // Both records are protected, so none counts with FALSE. With TRUE the first one, 10:00, is
  // found and handed back through scratch.
  EXPECT_FALSE(db.HasActiveRecords(&scratch, FALSE));
  EXPECT_TRUE(db.HasActiveRecords(&scratch, TRUE));
  EXPECT_EQ(scratch.time_name, "20090102100000000");
}

}  // namespace
