// The system clock source over clock_gettime, and the Windows-form zone rules
// derived from the C library's zone (TZ) by searching the year's transitions.
#include "platform/clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace plat {
namespace {

struct Transition {
  std::int64_t at = 0;  // first second of the new state (UTC)
  bool to_daylight = false;
  long old_offset = 0;  // seconds east of UTC before the switch
  long new_offset = 0;
};

bool LocalParts(std::int64_t t, tm* parts) {
  const time_t tt = static_cast<time_t>(t);
  return ::localtime_r(&tt, parts) != nullptr;
}

bool IsDst(std::int64_t t, long* offset) {
  tm parts{};
  if (!LocalParts(t, &parts)) return false;
  if (offset != nullptr) *offset = parts.tm_gmtoff;
  return parts.tm_isdst > 0;
}

std::int64_t YearStartUtc(int year) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = 0;
  parts.tm_mday = 1;
  return static_cast<std::int64_t>(::timegm(&parts));
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The day-in-month form of a switch: the local time on the clock that is left.
LocalTime SwitchDate(const Transition& tr) {
  const time_t local = static_cast<time_t>(tr.at + tr.old_offset);
  tm parts{};
  ::gmtime_r(&local, &parts);
  LocalTime date;
  date.year = 0;
  date.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
  date.day_of_week = static_cast<std::uint16_t>(parts.tm_wday);
  const int day = parts.tm_mday;
  const int occurrence = day + 7 > DaysInMonth(parts.tm_year + 1900, parts.tm_mon + 1) ? 5 : (day - 1) / 7 + 1;
  date.day = static_cast<std::uint16_t>(occurrence);
  date.hour = static_cast<std::uint16_t>(parts.tm_hour);
  date.minute = static_cast<std::uint16_t>(parts.tm_min);
  date.second = static_cast<std::uint16_t>(parts.tm_sec);
  return date;
}

// Finds the first switch to standard and to daylight time whose local date lies in
// the year. False when the zone keeps no daylight time that year.
bool FindTransitions(int year, Transition* to_standard, Transition* to_daylight) {
  bool have_standard = false;
  bool have_daylight = false;
  constexpr std::int64_t kDay = 86400;
  const std::int64_t from = YearStartUtc(year) - kDay;
  const std::int64_t to = YearStartUtc(year + 1) + kDay;
  bool prev = IsDst(from, nullptr);
  for (std::int64_t t = from + kDay; t <= to && !(have_standard && have_daylight); t += kDay) {
    const bool cur = IsDst(t, nullptr);
    if (cur == prev) continue;
    std::int64_t lo = t - kDay;  // state prev
    std::int64_t hi = t;         // state cur
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (IsDst(mid, nullptr) == prev ? lo : hi) = mid;
    }
    Transition tr;
    tr.at = hi;
    tr.to_daylight = cur;
    IsDst(lo, &tr.old_offset);
    IsDst(hi, &tr.new_offset);
    tm local{};
    const time_t when = static_cast<time_t>(tr.at + tr.old_offset);
    ::gmtime_r(&when, &local);
    if (local.tm_year + 1900 == year) {
      if (cur && !have_daylight) {
        *to_daylight = tr;
        have_daylight = true;
      } else if (!cur && !have_standard) {
        *to_standard = tr;
        have_standard = true;
      }
    }
    prev = cur;
  }
  return have_standard && have_daylight;
}

// The rules of one zone and year, remembered: GetZone is asked on every
// daylight-saving test and the search costs a year of localtime calls.
struct CachedRules {
  std::string tz;
  bool tz_set = false;
  int year = 0;
  bool has_dst = false;
  ZoneRules rules;
};
std::mutex g_rules_mutex;
CachedRules g_cached;   // guarded by g_rules_mutex
bool g_cache_valid = false;  // guarded by g_rules_mutex

class SystemClock final : public ClockSource {
 public:
  LocalTime Now() override {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    ::localtime_r(&ts.tv_sec, &parts);
    LocalTime t;
    t.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    t.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    t.day_of_week = static_cast<std::uint16_t>(parts.tm_wday);
    t.day = static_cast<std::uint16_t>(parts.tm_mday);
    t.hour = static_cast<std::uint16_t>(parts.tm_hour);
    t.minute = static_cast<std::uint16_t>(parts.tm_min);
    t.second = static_cast<std::uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    t.milliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
    return t;
  }

  ZoneState GetZone(ZoneRules* rules) override {
    ::tzset();  // follow a changed TZ, as Windows follows a changed zone setting
    return ZoneRulesAt(static_cast<std::int64_t>(::time(nullptr)), rules);
  }

  std::uint64_t MonotonicNanos() override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
  }
};

SystemClock g_system_clock;
std::unique_ptr<ClockSource> g_override;       // owner of the replacement
std::atomic<ClockSource*> g_current{nullptr};  // what Clock() gives; null = system

}  // namespace

LocalTime LocalTimeFromUnixSeconds(std::int64_t unix_seconds) {
  tm parts{};
  LocalTime out;
  if (!LocalParts(unix_seconds, &parts) || parts.tm_year + 1900 < 1 || parts.tm_year + 1900 > 65535) return out;
  out.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  out.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
  out.day_of_week = static_cast<std::uint16_t>(parts.tm_wday);
  out.day = static_cast<std::uint16_t>(parts.tm_mday);
  out.hour = static_cast<std::uint16_t>(parts.tm_hour);
  out.minute = static_cast<std::uint16_t>(parts.tm_min);
  out.second = static_cast<std::uint16_t>(parts.tm_sec);
  return out;
}

ZoneState ZoneRulesAt(std::int64_t unix_seconds, ZoneRules* rules) {
  tm now{};
  if (!LocalParts(unix_seconds, &now)) {
    if (rules != nullptr) *rules = ZoneRules{};
    return ZoneState::kUnknown;
  }
  const int year = now.tm_year + 1900;
  const char* tz = std::getenv("TZ");

  CachedRules found;
  bool hit = false;
  {
    std::lock_guard<std::mutex> lock(g_rules_mutex);
    if (g_cache_valid && g_cached.year == year && g_cached.tz_set == (tz != nullptr) &&
        (tz == nullptr || g_cached.tz == tz)) {
      found = g_cached;
      hit = true;
    }
  }
  if (!hit) {
    found.tz_set = tz != nullptr;
    found.tz = tz != nullptr ? tz : "";
    found.year = year;
    Transition to_standard;
    Transition to_daylight;
    found.has_dst = FindTransitions(year, &to_standard, &to_daylight);
    if (found.has_dst) {
      found.rules.bias = static_cast<std::int32_t>(-to_standard.new_offset / 60);
      found.rules.standard_bias = 0;
      found.rules.daylight_bias = static_cast<std::int32_t>(-(to_standard.old_offset - to_standard.new_offset) / 60);
      found.rules.standard_date = SwitchDate(to_standard);
      found.rules.daylight_date = SwitchDate(to_daylight);
    }
    std::lock_guard<std::mutex> lock(g_rules_mutex);
    g_cached = found;
    g_cache_valid = true;
  }

  if (!found.has_dst) {
    if (rules != nullptr) {
      *rules = ZoneRules{};
      rules->bias = static_cast<std::int32_t>(-now.tm_gmtoff / 60);
    }
    return ZoneState::kUnknown;
  }
  if (rules != nullptr) *rules = found.rules;
  return now.tm_isdst > 0 ? ZoneState::kDaylight : ZoneState::kStandard;
}

ClockSource& Clock() {
  ClockSource* current = g_current.load(std::memory_order_acquire);
  return current != nullptr ? *current : g_system_clock;
}

std::unique_ptr<ClockSource> SetClockForTesting(std::unique_ptr<ClockSource> source) {
  std::unique_ptr<ClockSource> previous = std::move(g_override);
  g_override = std::move(source);
  g_current.store(g_override.get(), std::memory_order_release);
  return previous;
}

std::int64_t QueryPerformanceCounter() { return static_cast<std::int64_t>(Clock().MonotonicNanos()); }
std::int64_t QueryPerformanceFrequency() { return 1000000000; }
std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(Clock().MonotonicNanos() / 1000000u); }

}  // namespace plat
