// QD_Time and QD_TimeRange: layout, parsing, comparisons, text forms, calendar
// arithmetic with carry and borrow, differences, and the fall-back hour test.
#include "core/qd_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace {

// Builds the expected values and leaves wDayOfWeek as the constructor set it. That is harmless in
// comparisons, which ignore the weekday; tests that care about it check the field separately.
QD_Time Make(u16 y, u16 mo, u16 d, u16 h = 0, u16 mi = 0, u16 s = 0, u16 ms = 0) {
  QD_Time t;
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.SetTimePart(h, mi, s, ms);
  return t;
}

// Prints the raw fields for failure messages without using ToText, which is itself under test. The
// longest output, eight fields of 65535, takes 51 characters and fits the buffer.
std::string Show(const QD_Time& t) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%u-%u-%u %u:%u:%u.%u dow %u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return buf;
}

// A clock whose time and zone the test sets.
class FakeClock : public plat::ClockSource {
 public:
  plat::LocalTime now;
  plat::ZoneState state = plat::ZoneState::kStandard;
  plat::ZoneRules rules;

  plat::LocalTime Now() override { return now; }
  plat::ZoneState GetZone(plat::ZoneRules* out) override {
    // Callers that only want the state may pass null, so the rules are copied only on request.
    if (out != nullptr) *out = rules;
    return state;
  }
  std::uint64_t MonotonicNanos() override { return 0; }
};

// Installs a FakeClock for one test and restores the previous clock afterwards.
class FakeClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto clock = std::make_unique<FakeClock>();
    // The fixture sets the time and the zone through this pointer after ownership has moved to the
    // platform layer.
    clock_ = clock.get();
    previous_ = plat::SetClockForTesting(std::move(clock));
  }
  void TearDown() override { plat::SetClockForTesting(std::move(previous_)); }

  FakeClock* clock_ = nullptr;

 private:
  std::unique_ptr<plat::ClockSource> previous_;
};

// ---- layout and comparisons -----------------------------------------------

TEST(QdTimeLayout, CopiesAsSystemTimeBytes) {
  QD_Time t = Make(2024, 1, 31, 23, 59, 58, 999);
  t.wDayOfWeek = 3;
  // The weekday stands third, between month and day, as in SYSTEMTIME. The byte comparison fails
  // if a field is moved or if anything is placed before the fields.
  const u16 want[8] = {2024, 1, 3, 31, 23, 59, 58, 999};
  EXPECT_EQ(std::memcmp(&t, want, sizeof want), 0);
  QD_Time back;
  // Copies sizeof back bytes, so the object must be no larger than the eight 16-bit values in
  // want.
  std::memcpy(&back, want, sizeof back);
  EXPECT_EQ(back, t);
  // Needs its own check because operator== skips the weekday.
  EXPECT_EQ(back.wDayOfWeek, 3);
}

TEST(QdTimeCompare, DayOfWeekIsIgnored) {
  QD_Time a = Make(2024, 5, 6, 7, 8, 9, 10);
  QD_Time b = a;
  a.wDayOfWeek = 1;
  b.wDayOfWeek = 5;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a <= b && a >= b);
  QD_Time zero;
  zero.wDayOfWeek = 4;
  // IsZero ignores the weekday too, so a time that has only that field set still counts as unset.
  EXPECT_TRUE(zero.IsZero());
}

TEST(QdTimeCompare, OrdersFieldByFieldAsNumbers) {
  // Each pair: the first is earlier, differing in one field only.
  const QD_Time base = Make(2024, 6, 15, 12, 30, 30, 500);
  // In each row above "ms" some lower fields are smaller than in base, so the first differing
  // field has to decide: 2025-01-01 is later than 2024-06-15 although its month and day are
  // smaller.
  struct Case { QD_Time later; const char* field; };
  const Case cases[] = {
      {Make(2025, 1, 1, 0, 0, 0, 0), "year"},      {Make(2024, 7, 1, 0, 0, 0, 0), "month"},
      {Make(2024, 6, 16, 0, 0, 0, 0), "day"},      {Make(2024, 6, 15, 13, 0, 0, 0), "hour"},
      {Make(2024, 6, 15, 12, 31, 0, 0), "minute"}, {Make(2024, 6, 15, 12, 30, 31, 0), "second"},
      {Make(2024, 6, 15, 12, 30, 30, 501), "ms"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(base < c.later) << c.field;
    EXPECT_TRUE(c.later > base) << c.field;
    EXPECT_FALSE(c.later <= base) << c.field;
    EXPECT_TRUE(base != c.later) << c.field;
  }
  // A field past its printed width still compares as a number, not as text.
  EXPECT_TRUE(Make(2024, 1, 1, 0, 0, 0, 999) < Make(2024, 1, 1, 0, 0, 0, 1000));
}

TEST(QdTimeCompare, TextComparisonsUseTheStamp) {
  const QD_Time t = Make(2024, 1, 31, 23, 59, 59, 999);
  // The time is compared as its 17-digit stamp, character by character. Against the first text the
  // sixth character decides, '1' before '2'.
  EXPECT_TRUE(t.LessThanText("20240201000000000"));
  EXPECT_FALSE(t.LessThanText("20240131235959999"));
  EXPECT_TRUE(t.LessOrEqualText("20240131235959999"));
  EXPECT_TRUE(t.GreaterOrEqualText("20240131235959999"));
  EXPECT_TRUE(t.GreaterThanText("2024013123"));  // a prefix sorts first
  // Length does not matter: '2' sorts before '3', so the one-character text is the greater.
  EXPECT_TRUE(t.LessThanText("3"));
  // A null text sorts before the stamp, as an empty one would.
  EXPECT_TRUE(t.GreaterThanText(nullptr));
}

// ---- parsing --------------------------------------------------------------

TEST(QdTimeParse, ByLength) {
  // The length picks the form: 8 characters are a date, 9 a time of day on 2000-01-01, 17 both,
  // and any other length gives the zero time. Slices are cut at fixed places: "2024ab3x" has month
  // "ab", read as 0, and day "3x", read as 3. In "-0011-01" the year slice "-001" is -1, which
  // becomes 65535 in a u16.
  struct Case { const char* text; QD_Time want; };
  const Case cases[] = {
      {"20240229", Make(2024, 2, 29)},
      {"235959999", Make(2000, 1, 1, 23, 59, 59, 999)},
      {"20240131235959999", Make(2024, 1, 31, 23, 59, 59, 999)},
      {"2024013123595999", QD_Time()},    // 16 characters
      {"202401312359599990", QD_Time()},  // 18 characters
      {"", QD_Time()},
      {"2024", QD_Time()},
      // No digit check: each fixed slice is read as far as it is a number.
      {"2024ab3x", Make(2024, 0, 3)},
      {"2024 1x1", Make(2024, 1, 0)},
      {"-0011-01", Make(static_cast<u16>(-1), 1, 1)},
  };
  for (const Case& c : cases) {
    QD_Time got;
    // A leftover weekday shows that ParseText clears this field as well, which the comparison
    // alone would not reveal.
    got.wDayOfWeek = 6;
    QD_Time::ParseText(c.text, &got);
    EXPECT_EQ(got, c.want) << c.text << " gave " << Show(got);
    EXPECT_EQ(got.wDayOfWeek, 0) << c.text;
    // Both constructors must agree with ParseText on every text, including those that give the
    // zero time.
    EXPECT_EQ(QD_Time(std::string(c.text)), c.want) << c.text;
    EXPECT_EQ(QD_Time(c.text), c.want) << c.text;
  }
}

TEST(QdTimeParse, NullAndBoundedTextsReadNothingPastTheirEnd) {
  // Starts from a real date, so that the zero result proves that a null text clears the object
  // instead of leaving it unchanged.
  QD_Time t = Make(2024, 1, 1);
  t.FromCharText(nullptr);
  EXPECT_TRUE(t.IsZero());
  QD_Time::ParseText(nullptr, nullptr);  // no output: nothing happens

  // A 17-digit field that is not terminated, followed by other bytes.
  const char field[20] = {'2', '0', '2', '4', '0', '1', '3', '1', '2', '3', '5', '9', '5', '9', '9', '9', '9',
                          'X', 'Y', 'Z'};
  // The length argument ends the read, not a terminator, so the bytes after the 17 digits are not
  // taken in.
  t.FromCharText(field, 17);
  EXPECT_EQ(t, Make(2024, 1, 31, 23, 59, 59, 999));
  // With a length of 8 the same bytes are a date alone, and the time of day from the call before
  // is reset to midnight.
  t.FromCharText(field, 8);
  EXPECT_EQ(t, Make(2024, 1, 31));

  // An embedded terminator in a std::string counts in its length.
  EXPECT_TRUE(QD_Time(std::string("2024\0" "131", 8)) == Make(2024, 0, 31));
}

TEST(QdTimeParse, ParseDateKeepsTheTimeOfDay) {
  // With separators the month starts at the sixth character and the day at the ninth; without
  // them, at the fifth and the seventh. Parts the text does not reach become 0, so "2024/3" gives
  // month 3 and day 0. Unlike ParseText, a short text is still read as far as it goes.
  struct Case { const char* text; bool separators; u16 y, m, d; };
  const Case cases[] = {
      {"2024/03/09", true, 2024, 3, 9}, {"2024-03-09", true, 2024, 3, 9}, {"20240309", false, 2024, 3, 9},
      {"2024", false, 2024, 0, 0},      {"", true, 0, 0, 0},              {"2024/3", true, 2024, 3, 0},
  };
  for (const Case& c : cases) {
    QD_Time t = Make(1999, 9, 9, 8, 7, 6, 5);
    t.wDayOfWeek = 3;
    t.ParseDate(c.text, c.separators);
    EXPECT_EQ(t, Make(c.y, c.m, c.d, 8, 7, 6, 5)) << c.text << " gave " << Show(t);
    // The weekday belonged to the old date, so it is cleared while the time of day stays.
    EXPECT_EQ(t.wDayOfWeek, 0);
  }
}

TEST(QdTimeParts, DateAndTimeParts) {
  QD_Time t = Make(2024, 2, 29, 10, 11, 12, 13);
  t.wDayOfWeek = 5;
  QD_Time other = Make(2001, 3, 4, 1, 2, 3, 4);
  QD_Time a = t;
  a.CopyDatePart(other);
  EXPECT_EQ(a, Make(2001, 3, 4, 10, 11, 12, 13));
  // Copying a date clears the weekday, since the old one no longer fits. Copying only a time, as
  // below, keeps it at 5.
  EXPECT_EQ(a.wDayOfWeek, 0);
  a = t;
  a.CopyTimePart(other);
  EXPECT_EQ(a, Make(2024, 2, 29, 1, 2, 3, 4));
  EXPECT_EQ(a.wDayOfWeek, 5);

  const u32 ymd[3] = {2024, 2, 29};
  const u32 hms[3] = {10, 11, 12};
  const u32 hms_other[3] = {10, 11, 13};
  EXPECT_TRUE(t.SameDateYmd(ymd));
  EXPECT_TRUE(t.SameTime(hms));
  EXPECT_FALSE(t.SameTime(hms_other));
  EXPECT_TRUE(t.SameDate(Make(2024, 2, 29, 23)));
  // Equal times with different days must not match, just as different times on one day do match in
  // the line above.
  EXPECT_FALSE(t.SameDate(Make(2024, 2, 28, 10, 11, 12, 13)));
  EXPECT_TRUE(t.SameDateAsText("20240229"));
  EXPECT_TRUE(t.SameDateAsText("20240229235959999"));
  EXPECT_FALSE(t.SameDateAsText("20240228"));
  // A bare year is no match, although the stamp begins with it.
  EXPECT_FALSE(t.SameDateAsText("2024"));
  EXPECT_TRUE(QD_Time().SameDateAsText(""));
  // Computed as 2024 * 10000 + 2 * 100 + 29.
  EXPECT_EQ(t.ToYmdNumber(), 20240229u);
}

// ---- text forms -----------------------------------------------------------

TEST(QdTimeText, StampAndDate) {
  const QD_Time t = Make(2024, 1, 31, 23, 59, 59, 999);
  EXPECT_EQ(t.ToText(), "20240131235959999");
  // The old content shows that FormatStamp replaces the string and does not append to it.
  std::string out = "old";
  t.FormatStamp(out);
  EXPECT_EQ(out, "20240131235959999");
  // Fields are padded with zeros to widths 4, 2, 2, 2, 2, 2 and 3. Without the padding the length
  // would not be 17 and the text could not be parsed back.
  EXPECT_EQ(Make(7, 1, 2, 3, 4, 5, 6).ToText(), "00070102030405006");
  EXPECT_EQ(QD_Time().ToText(), "00000000000000000");
  // The 65535 fields of an invalid result print in full.
  EXPECT_EQ(Make(65535, 65535, 65535, 65535, 65535, 65535, 65535).ToText(), "65535655356553565535655356553565535");
  t.FormatDate(out, true);
  EXPECT_EQ(out, "2024/01/31");
  t.FormatDate(out, false);
  EXPECT_EQ(out, "20240131");
}

TEST(QdTimeText, StampRoundTrips) {
  // The year 100 needs a leading zero to reach 17 characters, the only length that is parsed as
  // date and time together.
  const QD_Time values[] = {Make(2024, 2, 29, 0, 0, 0, 0), Make(1999, 12, 31, 23, 59, 59, 999),
                            Make(100, 1, 1, 0, 0, 0, 1)};
  for (const QD_Time& t : values) EXPECT_EQ(QD_Time(t.ToText()), t) << Show(t);
}

// The pattern letters O and o print in the form of the current locale, so the tests fix LC_TIME to
// "C". The locale belongs to the whole process and is put back afterwards.
class QdTimePatternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::setlocale(LC_TIME, nullptr);
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    saved_ = old != nullptr ? old : "C";
    std::setlocale(LC_TIME, "C");
  }
  void TearDown() override { std::setlocale(LC_TIME, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(QdTimePatternTest, PatternsInUse) {
  const QD_Time t = Make(2024, 1, 31, 7, 5, 9, 42);
  // Y, M, D, H, m and S give padded numbers and s the milliseconds in three digits; y, d and h
  // work like their capitals here. O is the locale's date and o its time. An a or A right after o
  // adds the milliseconds, as in "07:05:09.042", while any other letter there is plain text, as
  // the b shows. Characters with no meaning are copied.
  struct Case { const char* pattern; const char* want; };
  const Case cases[] = {
      {"YMD", "20240131"},
      {"HmSs", "070509042"},
      {"Y-M-D%H-m", "2024-01-31%07-05"},
      {"Y-M-D\\", "2024-01-31\\"},
      {"ydhS", "2024310709"},
      {"O H:m:S", "01/31/24 07:05:09"},
      {"o", "07:05:09"},
      {"oa", "07:05:09.042"},
      {"oA|", "07:05:09.042|"},
      {"ob", "07:05:09b"},
      {"", ""},
      {"xz#", "xz#"},
  };
  for (const Case& c : cases) EXPECT_EQ(t.FormatLocale(c.pattern), c.want) << c.pattern;
  // A null pattern behaves like the empty one.
  EXPECT_EQ(t.FormatLocale(nullptr), "");
}

TEST_F(QdTimePatternTest, ZeroTimeShowsDashes) {
  const QD_Time zero;
  EXPECT_EQ(zero.FormatLocale("O"), "--/--/--");
  EXPECT_EQ(zero.FormatLocale("o"), "--:--:--");
  EXPECT_EQ(zero.FormatLocale("oa"), "--:--:--");  // no milliseconds for the zero time
  // Only O and o turn into dashes for the zero time; the number letters still print zeros.
  EXPECT_EQ(zero.FormatLocale("O H:m:S"), "--/--/-- 00:00:00");
  EXPECT_EQ(zero.FormatLocale("YMD"), "00000000");
  // A time that is not zero but has no valid date gives no locale text.
  EXPECT_EQ(Make(0, 0, 0, 1).FormatLocale("[O]"), "[]");
  std::string out = "stale";
  Make(2024, 1, 31).FormatLocaleWorker("Y", out);
  // The worker replaces what the string held, so "stale" is gone.
  EXPECT_EQ(out, "2024");
}

// ---- arithmetic -----------------------------------------------------------

TEST(QdTimeArithmetic, MillisecondsCarryAndBorrow) {
  enum Op { kAdd, kSub };
  // The milliseconds are worked out first and whole seconds move into the calendar part. Adding:
  // 700 + 1500 = 2200, so 2 seconds carry and 200 stay. Subtracting: 300 - 2200 = -1900, so 2
  // seconds are borrowed and 100 stay. When 2300 is taken from 300, exactly 2 seconds are borrowed
  // and 0 stays, not 3 seconds and 1000.
  struct Case { QD_Time from; Op op; i32 n; QD_Time want; };
  const Case cases[] = {
      {Make(2024, 5, 5, 12, 0, 0, 700), kAdd, 1500, Make(2024, 5, 5, 12, 0, 2, 200)},
      {Make(2024, 5, 5, 12, 0, 0, 700), kAdd, 299, Make(2024, 5, 5, 12, 0, 0, 999)},
      {Make(2024, 5, 5, 12, 0, 0, 700), kAdd, 300, Make(2024, 5, 5, 12, 0, 1, 0)},
      {Make(2024, 5, 5, 12, 0, 2, 200), kSub, 1500, Make(2024, 5, 5, 12, 0, 0, 700)},
      {Make(2024, 5, 5, 12, 0, 0, 300), kSub, 1000, Make(2024, 5, 5, 11, 59, 59, 300)},
      {Make(2024, 5, 5, 12, 0, 0, 300), kSub, 300, Make(2024, 5, 5, 12, 0, 0, 0)},
      {Make(2024, 5, 5, 12, 0, 0, 300), kSub, 2300, Make(2024, 5, 5, 11, 59, 58, 0)},
      {Make(2024, 5, 5, 12, 0, 0, 300), kSub, 2200, Make(2024, 5, 5, 11, 59, 58, 100)},
      {Make(2024, 3, 1, 0, 0, 0, 300), kSub, 400, Make(2024, 2, 29, 23, 59, 59, 900)},
      {Make(2023, 12, 31, 23, 59, 59, 999), kAdd, 1, Make(2024, 1, 1, 0, 0, 0, 0)},
      // A negative amount runs the opposite operation.
      {Make(2024, 5, 5, 12, 0, 0, 700), kSub, -1500, Make(2024, 5, 5, 12, 0, 2, 200)},
      {Make(2024, 5, 5, 12, 0, 2, 200), kAdd, -1500, Make(2024, 5, 5, 12, 0, 0, 700)},
      // INT_MIN becomes 2^31 ms = 24 days 20:31:23.648 without overflow.
      {Make(2024, 1, 1, 0, 0, 0, 0), kSub, INT_MIN, Make(2024, 1, 25, 20, 31, 23, 648)},
      {Make(2024, 1, 25, 20, 31, 23, 648), kAdd, INT_MIN, Make(2024, 1, 1, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    QD_Time t = c.from;
    if (c.op == kAdd) {
      t.AddMilliseconds(c.n);
    } else {
      t.SubtractMilliseconds(c.n);
    }
    EXPECT_EQ(t, c.want) << Show(c.from) << (c.op == kAdd ? " + " : " - ") << c.n << " gave " << Show(t);
  }
}

TEST(QdTimeArithmetic, CalendarSteps) {
  enum Unit { kDays, kMinutes, kSeconds };
  // Each row gives the amount to add, the expected time and the weekday the arithmetic stores,
  // counted from 1 for Sunday: Monday 2024-01-01 is 2. The milliseconds pass through unchanged, as
  // in the minute rows with 123 and 77. Adding 0 seconds still fills in the weekday.
  struct Case { QD_Time from; Unit unit; i32 n; QD_Time want; u16 day_of_week; };
  const Case cases[] = {
      {Make(2023, 12, 31), kDays, 1, Make(2024, 1, 1), 2},  // Monday
      {Make(2024, 2, 28, 5), kDays, 1, Make(2024, 2, 29, 5), 5},
      {Make(2023, 2, 28, 5), kDays, 1, Make(2023, 3, 1, 5), 4},
      {Make(2100, 2, 28), kDays, 1, Make(2100, 3, 1), 2},  // 2100 is no leap year
      {Make(2000, 2, 28), kDays, 1, Make(2000, 2, 29), 3},  // 2000 is
      {Make(2024, 3, 1), kDays, -1, Make(2024, 2, 29), 5},
      {Make(2024, 1, 31), kDays, 366, Make(2025, 1, 31), 6},
      {Make(2024, 1, 31, 23, 59, 0, 123), kMinutes, 1, Make(2024, 2, 1, 0, 0, 0, 123), 5},
      {Make(2024, 1, 1, 0, 0, 0, 77), kMinutes, -1, Make(2023, 12, 31, 23, 59, 0, 77), 1},
      {Make(2024, 6, 30, 23, 59, 59), kSeconds, 1, Make(2024, 7, 1), 2},
      {Make(2024, 1, 1), kSeconds, INT_MIN, Make(1955, 12, 13, 20, 45, 52), 3},
      {Make(2024, 1, 1), kSeconds, INT_MAX, Make(2092, 1, 19, 3, 14, 7), 7},
      {Make(1970, 1, 1), kDays, -1, Make(1969, 12, 31), 4},
      {Make(9999, 12, 31, 23, 59, 59), kSeconds, 0, Make(9999, 12, 31, 23, 59, 59), 6},
  };
  for (const Case& c : cases) {
    // Each row runs twice, adding n and subtracting -n, and both must reach the same time.
    QD_Time add = c.from;
    QD_Time sub = c.from;
    switch (c.unit) {
      case kDays:
        add.AddDays(c.n);
        sub.SubtractDays(c.n == INT_MIN ? INT_MIN : -c.n);
        break;
      case kMinutes:
        add.AddMinutes(c.n);
        sub.SubtractMinutes(-c.n);
        break;
      case kSeconds:
        add.AddSeconds(c.n);
        // Negating INT_MIN overflows an int, which is undefined, so that row tests only the
        // addition. Copying the result into sub lets the shared check below pass.
        if (c.n != INT_MIN) {
          sub.SubtractSeconds(-c.n);
        } else {
          sub = add;
        }
        break;
    }
    EXPECT_EQ(add, c.want) << Show(c.from) << " + " << c.n << " gave " << Show(add);
    EXPECT_EQ(add.wDayOfWeek, c.day_of_week) << Show(add);
    // Widened to i64 before the sign changes, so that the message itself does not overflow for
    // INT_MIN.
    EXPECT_EQ(sub, c.want) << Show(c.from) << " - " << -static_cast<i64>(c.n);
  }
}

TEST(QdTimeArithmetic, InvalidStartOrResultGives65535Fields) {
  // Covers the zero time, month 0, day 0, 29 February in a common year, month 13, hour 24 and a
  // year below 100, the earliest one accepted.
  const QD_Time invalid_starts[] = {QD_Time(), Make(2024, 0, 1), Make(2024, 1, 0), Make(2023, 2, 29),
                                    Make(2024, 13, 1), Make(2024, 1, 1, 24), Make(99, 12, 31)};
  for (QD_Time t : invalid_starts) {
    t.wMilliseconds = 321;
    t.AddSeconds(1);
    // An invalid date fills the date and time fields and the weekday with 65535 but leaves the
    // milliseconds, here 321, as they were. Code that tests for failure must not look at that
    // field.
    EXPECT_EQ(t, Make(65535, 65535, 65535, 65535, 65535, 65535, 321)) << Show(t);
    EXPECT_EQ(t.wDayOfWeek, 65535);
  }
  QD_Time zero;
  zero.AddMilliseconds(5);  // no carry: only the milliseconds change
  EXPECT_EQ(zero, Make(0, 0, 0, 0, 0, 0, 5));
  zero.AddMilliseconds(1000);  // a carry reaches the invalid date
  EXPECT_EQ(zero, Make(65535, 65535, 65535, 65535, 65535, 65535, 5));

  QD_Time last = Make(9999, 12, 31, 23, 59, 59, 9);
  // A valid start can still leave the range: the last second that can be held is at the end of
  // 9999, and below, the day before 0100-01-01 would fall in year 99.
  last.AddSeconds(1);
  EXPECT_EQ(last, Make(65535, 65535, 65535, 65535, 65535, 65535, 9));
  QD_Time first = Make(100, 1, 1);
  first.SubtractDays(1);
  EXPECT_EQ(first.wYear, 65535);
}

// ---- differences ----------------------------------------------------------

TEST(QdTimeDiff, SignsAndUnits) {
  // The expected value is b minus a. In the first row one second passes and the milliseconds fall
  // from 900 to 100, so 1000 - 800 = 200. In the third, 2024 is a leap year: 1 second plus all of
  // 29 February gives 86401000.
  struct Case { QD_Time a, b; i64 want_ms; };
  const Case cases[] = {
      {Make(2024, 1, 1, 10, 0, 0, 900), Make(2024, 1, 1, 10, 0, 1, 100), 200},
      {Make(2024, 1, 1, 10, 0, 1, 100), Make(2024, 1, 1, 10, 0, 0, 900), -200},
      {Make(2024, 2, 28, 23, 59, 59, 0), Make(2024, 3, 1, 0, 0, 0, 0), 86401000},
      {Make(2024, 1, 1), Make(2024, 1, 1), 0},
      {Make(1900, 1, 1), Make(2100, 1, 1), 6311433600000},  // beyond 32 bits
      // The zero time counts as 0 seconds apart: only the milliseconds differ.
      {QD_Time(), Make(2024, 1, 1, 10, 0, 0, 250), 250},
      {Make(2024, 1, 1, 10, 0, 0, 250), QD_Time(), -250},
  };
  for (const Case& c : cases) {
    i64 got = 0;
    DiffMs64(c.a, c.b, &got);
    EXPECT_EQ(got, c.want_ms) << Show(c.a) << " .. " << Show(c.b);
    // The member function subtracts its argument from the object, so b is the object here, while
    // DiffMs64 takes the earlier time first.
    EXPECT_EQ(c.b.DiffMs(c.a), c.want_ms);
    EXPECT_EQ(c.b.DiffMsFromText(c.a.ToText()), c.want_ms);
    // The 32-bit forms keep the low 32 bits. For 1900 to 2100 the full 6311433600000 becomes
    // 2126642176, so they are usable only for spans under about 24 days.
    EXPECT_EQ(DiffMs32(c.a, c.b), static_cast<i32>(static_cast<u32>(c.want_ms)));
    EXPECT_EQ(DiffMsTexts(c.a.ToText(), c.b.ToText()), static_cast<i32>(static_cast<u32>(c.want_ms)));
  }
  DiffMs64(Make(2024, 1, 1), Make(2024, 1, 2), nullptr);  // no output: nothing happens
}

TEST(QdTimeDiff, WholeSecondsAndSpans) {
  // Whole seconds ignore the milliseconds: 10:00:00.900 to 10:00:01.100 counts as 1 although only
  // 200 ms passed.
  EXPECT_EQ(DiffSeconds(Make(2024, 1, 1, 10, 0, 0, 900), Make(2024, 1, 1, 10, 0, 1, 100)), 1);
  EXPECT_EQ(DiffSeconds(Make(2024, 1, 2), Make(2024, 1, 1)), -86400);
  // 200 years of seconds wrap in 32 bits.
  EXPECT_EQ(DiffSeconds(Make(1900, 1, 1), Make(2100, 1, 1)), static_cast<i32>(static_cast<u32>(6311433600LL)));

  // The span is the object minus the argument, without the 999 milliseconds. GetTotalSeconds
  // covers the whole span, while the other getters give what is left over after the larger units,
  // so 4 hours and not 52.
  DateTimeSpan span = Make(2024, 1, 3, 4, 5, 6, 999).GetSpan(Make(2024, 1, 1, 0, 0, 0, 0));
  EXPECT_TRUE(span.valid);
  EXPECT_EQ(span.GetTotalSeconds(), 2 * 86400 + 4 * 3600 + 5 * 60 + 6);
  EXPECT_EQ(span.GetDays(), 2);
  EXPECT_EQ(span.GetHours(), 4);
  EXPECT_EQ(span.GetMinutes(), 5);
  EXPECT_EQ(span.GetSeconds(), 6);
  EXPECT_EQ(Make(2024, 1, 1).GetSpan(Make(2024, 1, 1, 0, 0, 1)).GetTotalSeconds(), -1);
  DateTimeSpan none = QD_Time().GetSpan(Make(2024, 1, 1));
  // The zero time has no valid date, so the span is marked invalid. Its total of 0 looks like two
  // equal times, which is why callers have to check valid first.
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(none.GetTotalSeconds(), 0);
}

TEST(QdTimeOle, ConvertsBothWays) {
  OleDateTime o = Make(2024, 2, 29, 13, 14, 15, 999).ToOleDateTime();
  EXPECT_TRUE(o.valid);
  EXPECT_EQ(o.year, 2024);
  EXPECT_EQ(o.day_of_week, 5);  // Thursday
  QD_Time t = Make(1, 1, 1, 1, 1, 1, 77);
  t.FromOleDateTime(o);
  // OleDateTime brings no milliseconds: the 999 is lost on the way out, and on the way back the
  // target keeps its own 77.
  EXPECT_EQ(t, Make(2024, 2, 29, 13, 14, 15, 77));
  EXPECT_EQ(t.wDayOfWeek, 5);
  EXPECT_FALSE(QD_Time().ToOleDateTime().valid);
  // A default OleDateTime is invalid, and converting it gives the same 65535 fields as failed
  // arithmetic, again with the milliseconds left alone.
  t.FromOleDateTime(OleDateTime());
  EXPECT_EQ(t, Make(65535, 65535, 65535, 65535, 65535, 65535, 77));
}

// ---- ranges ---------------------------------------------------------------

TEST(QdTimeRange, ContainsIncludesBothEnds) {
  const QD_TimeRange r(Make(2024, 1, 10, 18, 0, 0, 0), Make(2024, 1, 12, 6, 0, 0, 0));
  EXPECT_TRUE(r.Contains(r.start));
  EXPECT_TRUE(r.Contains(r.end));
  // One millisecond before the start is outside, as is one after the end below, so the full time
  // of day counts and not only the date.
  EXPECT_FALSE(r.Contains(Make(2024, 1, 10, 17, 59, 59, 999)));
  EXPECT_FALSE(r.Contains(Make(2024, 1, 12, 6, 0, 0, 1)));
  const QD_TimeRange reversed(r.end, r.start);
  // The ends are not swapped into order: nothing is both after the later end and before the
  // earlier one, so a reversed range is empty.
  EXPECT_FALSE(reversed.Contains(Make(2024, 1, 11)));
}

TEST(QdTimeRange, ContainsDateComparesDatesOnly) {
  const QD_TimeRange r(Make(2024, 1, 10, 18, 0), Make(2024, 1, 12, 6, 0));
  // The first row lies 18 hours before the start and the second almost 18 hours after the end, yet
  // both count as inside because they share a date with an end.
  struct Case { QD_Time t; bool want; };
  const Case cases[] = {
      {Make(2024, 1, 10, 0, 0), true},          {Make(2024, 1, 12, 23, 59, 59, 999), true},
      {Make(2024, 1, 13, 0, 0), false},         {Make(2024, 1, 9, 23, 59, 59, 999), false},
      {Make(2024, 1, 11, 12, 0), true},
  };
  for (const Case& c : cases) EXPECT_EQ(r.ContainsDate(c.t), c.want) << Show(c.t);
}

TEST(QdTimeRange, TextsUnsetAndOverlaps) {
  // An eight-digit text means midnight, so a range meant to cover its last day in full needs the
  // 17-digit form for its end.
  QD_TimeRange r = QD_TimeRange::FromTexts("20240110", "20240112235959999");
  EXPECT_EQ(r.start, Make(2024, 1, 10));
  EXPECT_EQ(r.end, Make(2024, 1, 12, 23, 59, 59, 999));
  EXPECT_FALSE(r.IsUnset());
  r.FromTextPair("bad", "20240112");
  // The text "bad" parses to the zero time. One zero end is enough to make the range unset,
  // although the other end holds a valid date.
  EXPECT_TRUE(r.IsUnset());
  r.Clear();
  EXPECT_TRUE(r.start.IsZero() && r.end.IsZero());

  const QD_TimeRange a(Make(2024, 1, 1), Make(2024, 1, 5));
  // Both ends belong to a range, so two ranges that share only the instant 2024-01-05 00:00
  // overlap.
  EXPECT_TRUE(a.Overlaps(QD_TimeRange(Make(2024, 1, 5), Make(2024, 1, 9))));   // touching ends
  EXPECT_TRUE(a.Overlaps(QD_TimeRange(Make(2023, 1, 1), Make(2025, 1, 1))));   // encloses
  EXPECT_TRUE(a.Overlaps(QD_TimeRange(Make(2024, 1, 2), Make(2024, 1, 3))));   // inside
  EXPECT_FALSE(a.Overlaps(QD_TimeRange(Make(2024, 1, 6), Make(2024, 1, 9))));
}

// ---- clock and fall-back hour -----------------------------------------------

TEST_F(FakeClockTest, NowComesFromTheClock) {
  // LocalTime lists the weekday before the day, so 0 is the weekday and 31 the day.
  clock_->now = {2024, 3, 0, 31, 1, 2, 3, 4};
  QD_Time t(true);
  EXPECT_EQ(t, Make(2024, 3, 31, 1, 2, 3, 4));
  EXPECT_EQ(t.wDayOfWeek, 0);
  QD_Time z(false);
  EXPECT_TRUE(z.IsZero());
  z.SetNow();
  // The fake clock does not advance, so the second reading equals the first exactly.
  EXPECT_EQ(z, t);
  z.Init(false);
  EXPECT_TRUE(z.IsZero());
}

class FallBackHourTest : public FakeClockTest {
 protected:
  void SetUp() override {
    // Must run first: it installs the fake clock and sets clock_, which the lines below write
    // through.
    FakeClockTest::SetUp();
    // Standard time from the last Sunday of October at 03:00; daylight bias -60.
    clock_->rules.bias = -60;
    // The fields are year, month, weekday, occurrence, hour and so on. Year 0 makes it a yearly
    // rule, weekday 0 is Sunday, and occurrence 5 means the last one in the month even if there
    // are only four.
    clock_->rules.standard_date = {0, 10, 0, 5, 3, 0, 0, 0};
    clock_->rules.daylight_date = {0, 3, 0, 5, 2, 0, 0, 0};
    clock_->rules.daylight_bias = -60;
  }
};

TEST_F(FallBackHourTest, WindowIsTheHourBeforeTheSwitch) {
  // The last Sunday of October: 2024-10-27, 2023-10-29, 2021-10-31 (a 31st).
  struct Case { QD_Time t; bool want; };
  const Case cases[] = {
      {Make(2024, 10, 27, 2, 0, 0, 0), true},       {Make(2024, 10, 27, 3, 0, 0, 0), true},
      {Make(2024, 10, 27, 2, 30, 0, 0), true},      {Make(2024, 10, 27, 3, 0, 0, 1), false},
      {Make(2024, 10, 27, 1, 59, 59, 999), false},  {Make(2024, 10, 20, 2, 30, 0, 0), false},
      {Make(2024, 10, 28, 2, 30, 0, 0), false},     {Make(2024, 11, 27, 2, 30, 0, 0), false},
      {Make(2023, 10, 29, 2, 30, 0, 0), true},      {Make(2023, 10, 27, 2, 30, 0, 0), false},
      {Make(2021, 10, 31, 2, 30, 0, 0), true},      {QD_Time(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInDstFallBackHour(c.t), c.want) << Show(c.t);
}

TEST_F(FallBackHourTest, OnlyWhileInStandardTime) {
  const QD_Time t = Make(2024, 10, 27, 2, 30, 0, 0);
  // Checked first, so that the two FALSE results below can come only from the changed zone state.
  ASSERT_TRUE(IsInDstFallBackHour(t));
  clock_->state = plat::ZoneState::kDaylight;
  EXPECT_FALSE(IsInDstFallBackHour(t));
  clock_->state = plat::ZoneState::kUnknown;
  EXPECT_FALSE(IsInDstFallBackHour(t));
}

TEST_F(FallBackHourTest, NthOccurrenceRules) {
  // First Sunday of November at 02:00 (as in North America): 2024-11-03.
  clock_->rules.standard_date = {0, 11, 0, 1, 2, 0, 0, 0};
  // The window follows the rule's hour: a switch at 02:00 moves it to 01:00 to 02:00. Occurrence 1
  // matches only the first Sunday, so the 10th, a Sunday too, is refused.
  EXPECT_TRUE(IsInDstFallBackHour(Make(2024, 11, 3, 1, 0, 0, 0)));
  EXPECT_FALSE(IsInDstFallBackHour(Make(2024, 11, 10, 1, 0, 0, 0)));
  // A zone without daylight time (month 0) never has the window.
  clock_->rules.standard_date = {};
  // The zero time has month 0 just like the empty rule, so a plain comparison of months would
  // match. The missing rule has to be recognised before that.
  EXPECT_FALSE(IsInDstFallBackHour(Make(0, 0, 0, 0, 0, 0, 0)));
}

}  // namespace
