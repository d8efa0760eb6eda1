// The spin rule of a waiting thread and the load figures it reads: the
// runnable count of /proc/loadavg (cached) and the thread's involuntary
// context switches.
#include "platform/spin_policy.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>

namespace plat {

bool CoresBusy(const CpuLoad& load) { return load.cpus == 0 || load.runnable >= load.cpus; }

bool ParseLoadAvg(std::string_view text, u32* runnable) {
  // Three averages, then "running/total".
  size_t pos = 0;
  for (int field = 0; field < 3; ++field) {
    pos = text.find(' ', pos);
    if (pos == std::string_view::npos) return false;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  u64 value = 0;
  size_t digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 9) {
    value = value * 10 + static_cast<u64>(text[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0 || pos >= text.size() || text[pos] != '/') return false;
  *runnable = static_cast<u32>(value);
  return true;
}

void SpinPolicy::SetBudgetUs(u32 budget_us) { budget_us_ = std::min(budget_us, kMaxBudgetUs); }

bool SpinPolicy::MaySpin() const {
  constexpr u32 mask = (1u << kHistory) - 1;
  return budget_us_ != 0 && skip_ == 0 &&
         static_cast<u32>(std::popcount(quick_bits_ & mask)) >= kQuickNeeded;
}

u64 SpinPolicy::SpinNs(const CpuLoad& load) const {
  if (!MaySpin() || CoresBusy(load)) return 0;
  return static_cast<u64>(budget_us_) * 1000;
}

void SpinPolicy::Record(u64 waited_ns, bool spun, bool preempted) {
  constexpr u32 mask = (1u << kHistory) - 1;
  const bool quick = budget_us_ != 0 && waited_ns <= static_cast<u64>(budget_us_) * 1000;
  quick_bits_ = ((quick_bits_ << 1) | (quick ? 1u : 0u)) & mask;
  if (skip_ > 0) --skip_;
  if (!spun) return;
  if (!quick || preempted) {
    // The spin burnt its budget for nothing, or another thread wanted the core.
    skip_ = 1u << shift_;
    shift_ = std::min(shift_ + 1, kMaxBackoffShift);
  } else {
    shift_ = 0;
  }
}

namespace {

constexpr i64 kLoadRefreshNs = 5'000'000;

i64 MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<i64>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

u32 AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<u32>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<u32>(online) : 0;
}

// 0 = unknown (unreadable): CoresBusy then says busy.
u32 ReadRunnable() {
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = read(fd, text, sizeof(text));
  close(fd);
  u32 runnable = 0;
  if (n <= 0 || !ParseLoadAvg(std::string_view(text, static_cast<size_t>(n)), &runnable)) return 0;
  return runnable;
}

// Process-wide cache: the last runnable count (0 = unknown) and when it was read.
std::atomic<u32> g_runnable{0};
std::atomic<i64> g_read_at_ns{0};

}  // namespace

CpuLoad CurrentCpuLoad() {
  static const u32 cpus = AffinityCpus();
  const i64 now = MonotonicNs();
  i64 read_at = g_read_at_ns.load(std::memory_order_acquire);
  if (read_at == 0 || now - read_at >= kLoadRefreshNs) {
    // One thread reads; the others use the figure they find.
    if (g_read_at_ns.compare_exchange_strong(read_at, now, std::memory_order_acq_rel)) {
      g_runnable.store(ReadRunnable(), std::memory_order_release);
    }
  }
  CpuLoad load;
  load.cpus = cpus;
  load.runnable = g_runnable.load(std::memory_order_acquire);
  if (load.runnable == 0) load.cpus = 0;  // unknown yet or unreadable
  return load;
}

u64 ThreadInvoluntarySwitches() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<u64>(usage.ru_nivcsw);
}

}  // namespace plat
