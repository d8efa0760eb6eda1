// The spin-then-block waits: a bounded spin that watches the objects' lock-free
// hints and takes a signalled object through the ordinary wait protocol, then
// the plain blocking wait for what is left of the time-out.
#include <algorithm>

#include "platform/kernel_object_impl.h"
#include "platform/spin_policy.h"

namespace plat {

namespace {

// The calling thread's involuntary context switches at the end of its last
// spin: more since then means another thread took its core.
// (kUnknown before its first spin).
constexpr u64 kUnknown = ~u64{0};
thread_local u64 t_switches_after_spin = kUnknown;

// Watches the objects until one is taken or end_ns passes. Returns the plain
// wait's result (kWaitObject0 + i) or kWaitTimeout.
u32 Spin(const Handle* handles, u32 count, KernelObject* const* objects, i64 end_ns) {
  u32 marks[kMaximumWaitObjects] = {};
  for (;;) {
    const u32 taken = count == 1 ? WaitForSingle(handles[0], 0) : WaitForMultiple(handles, count, 0);
    if (taken != kWaitTimeout) return taken;
    for (;;) {
      const i64 now = kernel::NowNs();
      if (now >= end_ns) return kWaitTimeout;
      bool hint = false;
      for (u32 i = 0; i < count; ++i) hint = objects[i]->SpinHint(now, &marks[i]) || hint;
      if (hint) break;
      for (int i = 0; i < 4; ++i) CpuRelax();
    }
  }
}

}  // namespace

u32 WaitForMultipleSpinning(const Handle* handles, u32 count, u32 timeout_ms, SpinPolicy* policy) {
  if (policy == nullptr || handles == nullptr || count == 0 || count > kMaximumWaitObjects)
    return WaitForMultiple(handles, count, timeout_ms);
  KernelObject* objects[kMaximumWaitObjects];
  for (u32 i = 0; i < count; ++i) {
    objects[i] = handles[i].get();
    if (objects[i] == nullptr || !objects[i]->SupportsSpin()) return WaitForMultiple(handles, count, timeout_ms);
  }
  const i64 start = kernel::NowNs();
  u64 spin_ns = 0;
  if (policy->MaySpin()) {
    spin_ns = policy->SpinNs(CurrentCpuLoad());
    if (timeout_ms != kInfinite) spin_ns = std::min<u64>(spin_ns, u64{timeout_ms} * 1'000'000);
  }
  u32 result = kWaitTimeout;
  const bool spun = spin_ns > 0;
  if (spun) result = Spin(handles, count, objects, start + static_cast<i64>(spin_ns));
  if (result == kWaitTimeout) {
    u32 left = timeout_ms;
    if (spun && timeout_ms != kInfinite) {
      const u64 spent_ms = static_cast<u64>(kernel::NowNs() - start) / 1'000'000;
      left = spent_ms >= timeout_ms ? 0 : timeout_ms - static_cast<u32>(spent_ms);
    }
    result = WaitForMultiple(handles, count, left);
  }
  bool preempted = false;
  if (spun) {
    const u64 switches = ThreadInvoluntarySwitches();
    preempted = t_switches_after_spin != kUnknown && switches != t_switches_after_spin;
    t_switches_after_spin = switches;
  }
  policy->Record(static_cast<u64>(kernel::NowNs() - start), spun, preempted);
  return result;
}

u32 WaitForSingleSpinning(const Handle& handle, u32 timeout_ms, SpinPolicy* policy) {
  return WaitForMultipleSpinning(&handle, 1, timeout_ms, policy);
}

}  // namespace plat
