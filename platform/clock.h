// The clock of the system: local wall-clock time, the time-zone rules in the
// Windows form the system reasons with, and a monotonic tick counter. All of it
// goes through one replaceable source so that tests can fix the time and the zone.
#pragma once

#include <cstdint>
#include <memory>

namespace plat {

// A broken-down local time in the Windows SYSTEMTIME field order.
struct LocalTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;      // 1-12
  std::uint16_t day_of_week = 0;  // 0 = Sunday .. 6 = Saturday
  std::uint16_t day = 0;        // 1-31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// Which part of the year the machine's clock is in now.
enum class ZoneState { kUnknown = 0, kStandard = 1, kDaylight = 2 };

// The zone rules as Windows' TIME_ZONE_INFORMATION gives them. Biases are in
// minutes, UTC = local + bias. A transition date uses the day-in-month form:
// year 0, month, day_of_week (0 = Sunday), day = occurrence 1-5 (5 = last),
// and the local time of the switch. A zone without daylight time has month 0.
struct ZoneRules {
  std::int32_t bias = 0;
  LocalTime standard_date;  // switch from daylight to standard time
  std::int32_t standard_bias = 0;
  LocalTime daylight_date;  // switch from standard to daylight time
  std::int32_t daylight_bias = 0;  // usually -60
};

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual LocalTime Now() = 0;                      // GetLocalTime
  virtual ZoneState GetZone(ZoneRules* rules) = 0;  // GetTimeZoneInformation
  virtual std::uint64_t MonotonicNanos() = 0;       // performance counter
};

// The process's clock source; the system clock unless a test replaced it.
ClockSource& Clock();

// Replaces the clock source (tests); null restores the system clock. Returns the
// previous override, if any. The clock takes ownership of the source. Not to be
// called while other threads use the clock: the returned source is freed by its
// new owner.
std::unique_ptr<ClockSource> SetClockForTesting(std::unique_ptr<ClockSource> source);

// The zone rules of the C library's zone (TZ) in the Windows form, for the year in
// which the given instant falls, and the state at that instant: kStandard or
// kDaylight, or kUnknown when the zone keeps no daylight time that year (rules
// then carry only the bias). Transitions are found by searching the year for the
// instants where tm_isdst changes; a transition in the last seven days of its
// month is reported as occurrence 5 (last). The switch time is the local time on
// the clock that is left, as Windows gives it (Europe/Berlin: standard date the
// last Sunday of October at 03:00, daylight date the last Sunday of March at
// 02:00). The system clock's GetZone is this at the current time.
ZoneState ZoneRulesAt(std::int64_t unix_seconds, ZoneRules* rules);

// The local wall-clock time of an instant (seconds since 1970, UTC) by the C
// library's zone (TZ), milliseconds 0: what a file's last-write time shows as.
// The zero LocalTime when the instant cannot be converted.
LocalTime LocalTimeFromUnixSeconds(std::int64_t unix_seconds);

// Performance counter in the Windows shape: ticks and ticks per second.
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();

// Milliseconds since an arbitrary start, wrapping at 2^32 (GetTickCount).
std::uint32_t GetTickCount();

}  // namespace plat
