// Tests of MonthDays (layout and day walks), MonthIndex ordering and the
// checked readers of date texts.
#include "eventdb/month_days.h"

#include <gtest/gtest.h>

namespace {

// Day d is stored at index d - 1 with position 1000 + d, so the 7th sits at index 6 with 1007.
// With valid false the positions are still filled in, which lets a test tell the flag's effect
// from that of an empty entry.
MonthDays Entry(const char* key, std::initializer_list<int> days, bool valid = true) {
  MonthDays e;
  e.valid = valid ? 1 : 0;
  e.SetKey(key);
  for (int d : days) e.SetDayPosition(d - 1, 1000u + static_cast<u32>(d));
  return e;
}

TEST(MonthDaysTest, DayWalksFindNeighboursAndRespectValidity) {
  MonthDays e = Entry("200901", {2, 7, 31});
  EXPECT_EQ(e.LastDayIndex(), 30);
  EXPECT_EQ(e.PrevDayIndex(6), 1);   // before the 7th: the 2nd
  EXPECT_EQ(e.PrevDayIndex(1), -1);  // before the 2nd: none
  EXPECT_EQ(e.PrevDayIndex(0), -1);  // index 0 has nothing before it
  EXPECT_EQ(e.PrevDayIndex(31), -1);  // past the entry
  EXPECT_EQ(e.NextDayIndex(1), 6);
  EXPECT_EQ(e.NextDayIndex(-1), 1);
  EXPECT_EQ(e.NextDayIndex(30), -1);
  std::string first, last;
  EXPECT_TRUE(e.FormatFirstDay(&first));
  EXPECT_TRUE(e.FormatLastDay(&last));
  EXPECT_EQ(first, "20090102");
  EXPECT_EQ(last, "20090131");

  // The 5th has a position here, so a walk that looked only at positions would find index 4. The
  // cleared flag alone must make the walks answer -1.
  MonthDays probe_only = Entry("200902", {5}, false);
  EXPECT_EQ(probe_only.LastDayIndex(), -1);
  EXPECT_EQ(probe_only.NextDayIndex(0), -1);
  EXPECT_FALSE(probe_only.FormatFirstDay(&first));
  // The text still held "20090102" from the checks above, so this shows that a failed call empties
  // its output.
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(probe_only.GetLastDay(), "");
}

TEST(MonthDaysTest, OutOfRangeDayIndexesAreIgnored) {
  MonthDays e = Entry("200901", {});
  e.SetDayPosition(-1, 5);
  e.SetDayPosition(31, 5);
  // The entry began without days, so a write let through by either bad index, -1 or 31, could not
  // hide behind a real one.
  EXPECT_FALSE(e.HasDays());
  EXPECT_EQ(e.DayPosition(31), kDayNoRecord);
  EXPECT_EQ(e.DayPosition(-3), kDayNoRecord);
}

TEST(MonthIndexTest, EntriesTakeTheirKeyPlace) {
  MonthIndex index;
  // The keys go in out of order on purpose. The third, 200902, belongs between the other two, so
  // Add reports place 1 and 200903 moves up to 2.
  index.Add(Entry("200903", {1}));
  index.Add(Entry("200901", {1}));
  EXPECT_EQ(index.Add(Entry("200902", {1})), 1);
  ASSERT_EQ(index.GetCount(), 3);
  EXPECT_EQ(index.At(0)->Key(), "200901");
  EXPECT_EQ(index.At(2)->Key(), "200903");
  // A longer date is looked up by its month: "20090215" finds 200902. A text too short to name a
  // month, such as "2009", finds nothing.
  EXPECT_EQ(index.Find("20090215"), 1);
  EXPECT_EQ(index.Find("200904"), -1);
  EXPECT_EQ(index.Find("2009"), -1);
  // A place past the end gives a copy marked not valid instead of an error.
  EXPECT_EQ(index.CopyAt(7).valid, 0u);
  // With three entries the last place is 2, so 3 is the first one refused.
  EXPECT_FALSE(index.RemoveAt(3));
  EXPECT_TRUE(index.RemoveAt(0));
  EXPECT_EQ(index.First()->Key(), "200902");
}

struct DateCase {
  const char* text;
  i32 number;  // -1: refused
};

class DateTextTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTextTest, ParsesOnlyValidDates) {
  const DateCase& c = GetParam();
  EXPECT_EQ(DateTextNumber(c.text), c.number) << c.text;
  EXPECT_EQ(IsValidDateText(c.text), c.number >= 0) << c.text;
}

// A longer stamp is read by its first eight digits. "-0090102" also has eight characters, so
// length alone cannot refuse it and the sign has to be caught.
INSTANTIATE_TEST_SUITE_P(Texts, DateTextTest,
                         ::testing::Values(DateCase{"20090102", 20090102}, DateCase{"20090131235959999", 20090131},
                                           DateCase{"20091231", 20091231}, DateCase{"20090100", -1},
                                           DateCase{"20090132", -1}, DateCase{"20091301", -1},
                                           DateCase{"20090001", -1}, DateCase{"19691231", -1},
                                           DateCase{"99990101", -1}, DateCase{"2009ab02", -1},
                                           DateCase{"2009010", -1}, DateCase{"", -1}, DateCase{"-0090102", -1}));

TEST(DateTextTest, DayAndMonthReaders) {
  EXPECT_EQ(DayOfDateText("20090131"), 31);
  EXPECT_EQ(DayOfDateText("20090199"), -1);
  EXPECT_EQ(DayOfDateText("200901"), -1);
  int y = 0, m = 0;
  EXPECT_TRUE(ParseMonthText("200912", &y, &m));
  // Folding both outputs into one number checks them together: 2009 * 100 + 12 = 200912.
  EXPECT_EQ(y * 100 + m, 200912);
  EXPECT_FALSE(ParseMonthText("200999", &y, &m));
  EXPECT_EQ(DateNumberText(20090102), "20090102");
}

}  // namespace
