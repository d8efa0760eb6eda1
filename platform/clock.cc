// The system clock source over clock_gettime and the C library's zone rules.
#include "platform/clock.h"

#include <ctime>

namespace plat {
namespace {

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
    if (rules != nullptr) *rules = ZoneRules{};
    return ZoneState::kUnknown;
  }

  std::uint64_t MonotonicNanos() override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
  }
};

SystemClock g_system_clock;
std::unique_ptr<ClockSource> g_override;

}  // namespace

ClockSource& Clock() { return g_override ? *g_override : g_system_clock; }

std::unique_ptr<ClockSource> SetClockForTesting(std::unique_ptr<ClockSource> source) {
  std::unique_ptr<ClockSource> previous = std::move(g_override);
  g_override = std::move(source);
  return previous;
}

std::int64_t QueryPerformanceCounter() { return static_cast<std::int64_t>(Clock().MonotonicNanos()); }
std::int64_t QueryPerformanceFrequency() { return 1000000000; }
std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(Clock().MonotonicNanos() / 1000000u); }

}  // namespace plat
