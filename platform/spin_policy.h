// The rule that decides whether a wait spins before it blocks, and for how
// long: a waiter spins only while its recent wake-ups came within the budget,
// never while every core has work, and it backs off after spins that failed.
#pragma once

#include <string_view>

#include "core/qd_types.h"

namespace plat {

// The machine's load as the rule sees it.
struct CpuLoad {
  u32 runnable = 0;  // threads running or ready to run now, the caller included
  u32 cpus = 0;      // cores this process may run on; 0 = unknown
};

// True when a spinning thread would take a core another thread wants: every
// core has a runnable thread (the caller counted), or the load is unknown.
bool CoresBusy(const CpuLoad& load);

// The runnable count from the text of /proc/loadavg ("0.50 0.40 0.30 3/412
// 1234": 3). False when the text has no such field.
bool ParseLoadAvg(std::string_view text, u32* runnable);

// The spin state of one waiting thread (the server worker, a client caller's
// thread). Owned by that thread and used by it alone: not thread-safe.
//
// A wait spins only when
//   - the budget is above 0 (0 turns spinning off),
//   - at least kQuickNeeded of the last kHistory waits ended within the budget
//     (wake-ups come that often),
//   - no back-off is running: a spin that ended without a wake-up, or a
//     thread that was preempted, blocks the next 1, 2, 4 ... 64 waits,
//   - and the cores are not busy (CoresBusy).
// Otherwise it blocks at once, exactly like a plain wait.
class SpinPolicy {
 public:
  static constexpr u32 kMaxBudgetUs = 1000;
  static constexpr u32 kHistory = 4;
  static constexpr u32 kQuickNeeded = 3;
  static constexpr u32 kMaxBackoffShift = 6;

  explicit SpinPolicy(u32 budget_us = 0) { SetBudgetUs(budget_us); }

  // Clamped to kMaxBudgetUs. The history is kept.
  void SetBudgetUs(u32 budget_us);
  u32 budget_us() const { return budget_us_; }

  // Whether the next wait should ask for the load at all (a wait that cannot
  // spin for its own reasons does not read it).
  bool MaySpin() const;
  // How long the next wait spins before it blocks, in ns; 0 = block at once.
  u64 SpinNs(const CpuLoad& load) const;
  // After a wait: the whole time it waited, whether it spun, and whether the
  // thread was preempted since the last spin (involuntary context switches).
  void Record(u64 waited_ns, bool spun, bool preempted);

  // Waits that block before a spin is tried again (tests, diagnostics).
  u32 backoff_waits() const { return skip_; }

 private:
  u32 budget_us_ = 0;
  u32 quick_bits_ = 0;  // bit 0: the last wait ended within the budget, bit 1 the one before...
  u32 skip_ = 0;        // waits left that block because of a back-off
  u32 shift_ = 0;       // the next back-off blocks 1 << shift_ waits
};

// One pause of a spinning loop: tells the core that the thread is waiting.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#else
  asm volatile("" ::: "memory");
#endif
}

// The current load: the runnable count of /proc/loadavg, read at most every
// few milliseconds by whichever thread asks (cached process-wide), and the
// cores of the process's affinity mask. cpus 0 when it cannot be read.
CpuLoad CurrentCpuLoad();

// Involuntary context switches of the calling thread so far (getrusage).
u64 ThreadInvoluntarySwitches();

}  // namespace plat
