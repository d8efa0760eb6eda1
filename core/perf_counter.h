// The millisecond stopwatch over the performance counter: the process-wide
// counter frequency and QD_PerformanceCounter, one counter reading.
#pragma once

#include "core/qd_types.h"

// Counter ticks per second. Set once by InitPerformanceFrequency while the
// library starts, before any other thread exists; only read afterwards. It is 1
// until then, so that a stopwatch used before start-up divides by 1.
extern i64 g_PerfFrequency;

// g_PerfFrequency := the platform's counter frequency, or 1 when there is none.
void InitPerformanceFrequency();

// One performance-counter reading (`count`, 0 = not sampled). A plain value the
// caller owns; copying it copies the reading.
class QD_PerformanceCounter {
 public:
  // Samples at once when sample_now is true, else count := 0.
  explicit QD_PerformanceCounter(bool sample_now = false);
  virtual ~QD_PerformanceCounter();

  // Milliseconds from `earlier` to this reading (DiffMs with earlier's count).
  virtual i64 ElapsedMs(const QD_PerformanceCounter& earlier) const;
  // count := the counter now (0 when the counter cannot be read). Returns
  // non-zero on success.
  virtual BOOL Sample();
  // (count - *raw_count) * 1000 / g_PerfFrequency, truncated toward zero. The
  // product is taken in 128 bits, so that readings far apart (or against an
  // unsampled 0) do not overflow; a result beyond 64 bits saturates. A null
  // raw_count counts as 0.
  i64 DiffMs(const i64* raw_count) const;

  i64 count;
};
