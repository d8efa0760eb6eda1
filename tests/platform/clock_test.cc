// Clock: Windows-form zone rules derived from the C library's zones (set through
// TZ for each case), and the fake clock that other tests install.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/fixtures/fake_clock.h"

namespace {

// Sets TZ for its lifetime and puts the old value back.
class ScopedTz {
 public:
  // The C library keeps the zone it last read, so tzset must follow the change before local times
  // use the new one.
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // The text is copied because the pointer from getenv may no longer be valid once setenv
    // replaces the variable.
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would put the old value back a second time, possibly while another zone is meant to be
  // in force.
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  // Tells a TZ that was not set from one that was set but empty; the destructor removes the
  // variable in the first case.
  bool had_ = false;
  std::string old_;
};

// A yearly changeover in the Windows form: day_of_week counts from Sunday as 0, and occurrence 5
// means the last one in the month. The cases fill the fields by position, so {10, 0, 5, 3, 0} is
// the last Sunday of October at 03:00.
struct DateRule {
  int month, day_of_week, occurrence, hour, minute;
};

// Year 0 marks a rule that repeats each year, and in that form the day field holds the occurrence,
// not a date. For a zone without daylight time the wanted rule is all zeros, and the same checks
// hold.
void ExpectDate(const plat::LocalTime& got, const DateRule& want, const std::string& label) {
  EXPECT_EQ(got.year, 0) << label;
  EXPECT_EQ(got.month, want.month) << label;
  EXPECT_EQ(got.day_of_week, want.day_of_week) << label;
  EXPECT_EQ(got.day, want.occurrence) << label;
  EXPECT_EQ(got.hour, want.hour) << label;
  EXPECT_EQ(got.minute, want.minute) << label;
  EXPECT_EQ(got.second, 0) << label;
}

constexpr std::int64_t kJuly2024 = 1719835200;    // 2024-07-01 12:00 UTC
constexpr std::int64_t kJanuary2024 = 1705320000;  // 2024-01-15 12:00 UTC

// A Windows bias is the minutes to add to local time to get UTC, so zones east of Greenwich are
// negative. New York has 300, and in July the daylight bias of -60 brings it to 240, four hours
// behind UTC.
TEST(ZoneRules, FollowTheZoneInWindowsForm) {
  struct Case {
    const char* tz;
    std::int64_t at;
    plat::ZoneState state;
    int bias, daylight_bias;
    DateRule standard, daylight;
  };
  // Changeover hours are in the local time that ends at that moment: Berlin leaves daylight time
  // at 03:00 and enters it at 02:00. Sydney is on standard time in July because its seasons are
  // reversed.
  const Case cases[] = {
      {"Europe/Berlin", kJuly2024, plat::ZoneState::kDaylight, -60, -60, {10, 0, 5, 3, 0}, {3, 0, 5, 2, 0}},
      {"Europe/Berlin", kJanuary2024, plat::ZoneState::kStandard, -60, -60, {10, 0, 5, 3, 0}, {3, 0, 5, 2, 0}},
      {"America/New_York", kJuly2024, plat::ZoneState::kDaylight, 300, -60, {11, 0, 1, 2, 0}, {3, 0, 2, 2, 0}},
      {"Australia/Sydney", kJuly2024, plat::ZoneState::kStandard, -600, -60, {4, 0, 1, 3, 0}, {10, 0, 1, 2, 0}},
      {"UTC", kJuly2024, plat::ZoneState::kUnknown, 0, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"Asia/Kolkata", kJuly2024, plat::ZoneState::kUnknown, -330, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ScopedTz tz(c.tz);
    plat::ZoneRules rules;
    // A value no zone has, so the test notices if the call leaves the bias unwritten, even for UTC
    // where 0 is expected.
    rules.bias = 12345;
    // Zones without daylight time give kUnknown, yet their bias is still filled in, such as -330
    // for Kolkata.
    EXPECT_EQ(plat::ZoneRulesAt(c.at, &rules), c.state) << c.tz;
    EXPECT_EQ(rules.bias, c.bias) << c.tz;
    EXPECT_EQ(rules.standard_bias, 0) << c.tz;
    EXPECT_EQ(rules.daylight_bias, c.daylight_bias) << c.tz;
    ExpectDate(rules.standard_date, c.standard, std::string(c.tz) + " standard");
    ExpectDate(rules.daylight_date, c.daylight, std::string(c.tz) + " daylight");
  }
}

TEST(ZoneRules, LastSundayIsOccurrenceFiveEveryYear) {
  ScopedTz tz("Europe/Berlin");
  // 2024-10-27 is the fourth Sunday of its month and the last; 2021-10-31 the fifth.
  for (int year = 2020; year <= 2030; ++year) {
    // tm counts years from 1900 and months from 0, so this is 1 June, well inside Berlin's
    // daylight time. timegm reads it as UTC, whatever TZ says.
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = 5;
    parts.tm_mday = 1;
    plat::ZoneRules rules;
    ASSERT_EQ(plat::ZoneRulesAt(static_cast<std::int64_t>(::timegm(&parts)), &rules), plat::ZoneState::kDaylight);
    EXPECT_EQ(rules.standard_date.day, 5) << year;
    EXPECT_EQ(rules.daylight_date.day, 5) << year;
  }
}

TEST(ZoneRules, SystemClockFollowsAChangedTz) {
  {
    ScopedTz tz("UTC");
    plat::ZoneRules rules;
    EXPECT_EQ(plat::Clock().GetZone(&rules), plat::ZoneState::kUnknown);
    EXPECT_EQ(rules.standard_date.month, 0);
  }
  {
    ScopedTz tz("Europe/Berlin");
    plat::ZoneRules rules;
    const plat::ZoneState state = plat::Clock().GetZone(&rules);
    // This uses the real time, so the season depends on when the test runs. The bias and the
    // changeover month are the same in both seasons.
    EXPECT_TRUE(state == plat::ZoneState::kStandard || state == plat::ZoneState::kDaylight);
    EXPECT_EQ(rules.bias, -60);
    EXPECT_EQ(rules.standard_date.month, 10);
    EXPECT_EQ(plat::Clock().GetZone(nullptr), state) << "rules may be null";
  }
}

TEST(FakeClock, InstallsSettableTimeAndZoneAndRemovesItself) {
  plat::ClockSource* system = &plat::Clock();
  {
    fixtures::ScopedFakeClock fake;
    EXPECT_NE(&plat::Clock(), system);
    // 100 ms before midnight, so the 250 ms step carries through every field: it ends at
    // 00:00:00.150 on 1 January 2024.
    fake->SetNow(2023, 12, 31, 23, 59, 59, 900);
    fake->AdvanceMs(250);
    const plat::LocalTime t = plat::Clock().Now();
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.day_of_week, 1) << "Monday";
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.milliseconds, 150);

    const std::uint32_t ticks = plat::GetTickCount();
    fake->AdvanceMonotonicMs(30000);
    // The unsigned difference stays right even if the 32-bit tick count wraps between the two
    // readings.
    EXPECT_EQ(plat::GetTickCount() - ticks, 30000u);
    EXPECT_EQ(plat::Clock().Now().milliseconds, 150) << "monotonic only";

    plat::ZoneRules rules;
    // Until a zone is set, the fake reports kUnknown, so tests don't depend on the zone of the
    // machine.
    EXPECT_EQ(plat::Clock().GetZone(&rules), plat::ZoneState::kUnknown);
    fake->SetZone(plat::ZoneState::kStandard, fixtures::FakeClock::CentralEuropeRules());
    EXPECT_EQ(plat::Clock().GetZone(&rules), plat::ZoneState::kStandard);
    EXPECT_EQ(rules.standard_date.day, 5);
    EXPECT_EQ(rules.daylight_bias, -60);
  }
  EXPECT_EQ(&plat::Clock(), system);
}

}  // namespace
