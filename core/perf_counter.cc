// QD_PerformanceCounter and the counter frequency over the platform clock.
#include "core/perf_counter.h"

#include <limits>

#include "platform/clock.h"

// Turns raw counter readings into milliseconds: each object holds one reading, and differences are
// scaled by a shared frequency that InitPerformanceFrequency must set first.
i64 g_PerfFrequency = 1;

void InitPerformanceFrequency() {
  i64 f = plat::QueryPerformanceFrequency();
  g_PerfFrequency = f > 0 ? f : 1;
}

QD_PerformanceCounter::QD_PerformanceCounter(bool sample_now) : count(0) {
  if (sample_now) Sample();
}

QD_PerformanceCounter::~QD_PerformanceCounter() = default;

i64 QD_PerformanceCounter::ElapsedMs(const QD_PerformanceCounter& earlier) const { return DiffMs(&earlier.count); }

BOOL QD_PerformanceCounter::Sample() {
  i64 now = plat::QueryPerformanceCounter();
  if (now < 0) {
    count = 0;
    return FALSE;
  }
  count = now;
  return TRUE;
}

i64 QD_PerformanceCounter::DiffMs(const i64* raw_count) const {
  const i64 frequency = g_PerfFrequency > 0 ? g_PerfFrequency : 1;
  const __int128 ticks = static_cast<__int128>(count) - (raw_count == nullptr ? 0 : *raw_count);
  // Multiplying first keeps the part below a second: at 10000000 ticks per second, 25000 ticks
  // give 25000000 / 10000000 = 2 ms, while dividing first would give 0.
  const __int128 ms = ticks * 1000 / frequency;
  if (ms > std::numeric_limits<i64>::max()) return std::numeric_limits<i64>::max();
  if (ms < std::numeric_limits<i64>::min()) return std::numeric_limits<i64>::min();
  return static_cast<i64>(ms);
}
