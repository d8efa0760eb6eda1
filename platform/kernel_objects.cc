// Handles, the waits on kernel objects, unnamed events and one-shot waitable
// timers. Unnamed objects keep their state under one state lock; a blocked wait
// lists itself on each object and sleeps on its own condition variable.
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/kernel_object_impl.h"
#include "platform/immortal.h"

namespace plat {

namespace kernel {

i64 NowNs() {
  timespec ts{};
  // The monotonic clock keeps deadlines and timer due moments steady when the wall clock is set.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<i64>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

i64 SaturatingAdd(i64 a, i64 b) {
  // The test subtracts rather than adds, so it cannot overflow while a and b are not negative.
  // With a at kNever the difference is 0, so every b gives kNever and "no deadline" survives the
  // sum.
  if (b >= kNever - a) return kNever;
  return a + b;
}

i64 DeadlineFromMs(u32 timeout_ms) {
  // A timeout of 0 becomes the present moment, which lets a wait look at its objects once before
  // it times out.
  if (timeout_ms == kInfinite) return kNever;
  return SaturatingAdd(NowNs(), static_cast<i64>(timeout_ms) * 1'000'000);
}

namespace {

// Bumped in a forked child, whose threads must learn their tid anew.
std::atomic<u32> g_fork_generation{0};

}  // namespace

std::mutex& StateLock() {
  // Never destroyed: threads and static objects may outlive static destruction.
  static std::mutex* lock = [] {
    auto* made = Immortal(new std::mutex());
    // Fork safety: the lock is never copied into a child while held.
    pthread_atfork([] { StateLock().lock(); }, [] { StateLock().unlock(); },
                   [] {
                     // The prepare handler locked this in the forking thread, the only thread the
                     // child has, so the child can unlock it here.
                     StateLock().unlock();
                     g_fork_generation.fetch_add(1);
                   });
    return made;
  }();
  return *lock;
}

u32 CurrentTid() {
  thread_local u32 tid = 0;
  thread_local u32 generation = 0;
  // A forked child inherits the cached values: a tid stored under generation 0 no longer matches
  // once the child handler has raised the counter to 1, and is asked for again.
  const u32 now = g_fork_generation.load(std::memory_order_relaxed);
  if (tid == 0 || generation != now) {
    // Called only for its side effect. If a fork came before the handler was registered, the
    // counter would stay put and the child would go on returning its parent's tid.
    StateLock();  // makes sure the fork handler is in place
    tid = static_cast<u32>(syscall(SYS_gettid));
    generation = now;
  }
  return tid;
}

namespace {

// std::condition_variable waits on std::chrono::steady_clock, which is
// CLOCK_MONOTONIC on Linux, the clock of NowNs.
std::chrono::steady_clock::time_point ToTimePoint(i64 ns) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

}  // namespace kernel

// ---------------------------------------------------------------------------
// Handle

ObjectKind Handle::kind() const { return object_ ? object_->kind() : ObjectKind::kNone; }

bool Handle::IsNamed() const { return object_ && object_->named(); }

bool Handle::Close() {
  if (!object_) return false;
  object_.reset();
  return true;
}

// ---------------------------------------------------------------------------
// The wait protocol

void KernelObject::NotifyLocked() {
  // One notify per waiter is enough, because each Waiter has its own condition variable with a
  // single thread asleep on it. Entries stay listed; the woken wait removes its own.
  for (kernel::Waiter* waiter : waiters_) waiter->cv.notify_one();
}

u32 KernelObject::WaitOne(u32 timeout_ms) {
  KernelObject* self = this;
  return WaitOnStateObjects(&self, 1, timeout_ms);
}

// Looks, takes and goes to sleep under one hold of the state lock, so a Set cannot slip in between
// the look and the sleep. When several objects are signalled, the lowest index wins and only that
// one is consumed.
u32 WaitOnStateObjects(KernelObject* const* objects, u32 count, u32 timeout_ms) {
  const i64 deadline = kernel::DeadlineFromMs(timeout_ms);
  kernel::Waiter waiter;
  bool listed = false;
  u32 result = kWaitTimeout;
  std::unique_lock<std::mutex> lock(kernel::StateLock());
  for (;;) {
    const i64 now = kernel::NowNs();
    i64 wake = deadline;
    u32 found = count;
    for (u32 i = 0; i < count; ++i) {
      if (objects[i]->IsSignalledLocked(now)) {
        found = i;
        break;
      }
      // The sleep ends at the earliest timer due moment if that precedes the deadline: with a 500
      // ms timeout and a timer due in 20 ms it lasts 20 ms, and the next round finds the timer
      // signalled.
      wake = std::min(wake, objects[i]->NextDueLocked());
    }
    if (found < count) {
      objects[found]->ConsumeLocked(now);
      result = kWaitObject0 + found;
      break;
    }
    // Tested after the look, so an object signalled right at the deadline is still taken.
    if (now >= deadline) break;
    if (!listed) {
      for (u32 i = 0; i < count; ++i) objects[i]->waiters_.push_back(&waiter);
      listed = true;
    }
    if (wake == kernel::kNever) {
      waiter.cv.wait(lock);
    } else {
      // Being woken proves nothing: the wake may be spurious, or another wait may have consumed
      // the object first. The loop therefore looks again with a fresh time.
      waiter.cv.wait_until(lock, kernel::ToTimePoint(wake));
    }
  }
  if (listed) {
    // The waiter is on this stack frame, so no list may still point to it on return. An object
    // passed twice was listed twice, and each pass removes one entry.
    for (u32 i = 0; i < count; ++i) {
      auto& list = objects[i]->waiters_;
      auto it = std::find(list.begin(), list.end(), &waiter);
      if (it != list.end()) list.erase(it);
    }
  }
  return result;
}

u32 WaitForSingle(const Handle& handle, u32 timeout_ms) {
  if (!handle) return kWaitFailed;
  const u32 result = handle.get()->WaitOne(timeout_ms);
  // Runs once WaitOne has returned and the state lock is free; for a thread object this is where
  // the ended thread is joined.
  if (result == kWaitObject0) handle.get()->AfterWait();
  return result;
}

u32 WaitForMultiple(const Handle* handles, u32 count, u32 timeout_ms) {
  if (handles == nullptr || count == 0 || count > kMaximumWaitObjects) return kWaitFailed;
  // A lone object goes through its own WaitOne, so a mutex can be waited on here although it is
  // refused in a larger set.
  if (count == 1) return WaitForSingle(handles[0], timeout_ms);
  // These are plain pointers that hold no reference, so the caller's handles must stay open until
  // the wait returns.
  KernelObject* objects[kMaximumWaitObjects];
  for (u32 i = 0; i < count; ++i) {
    objects[i] = handles[i].get();
    if (objects[i] == nullptr || !objects[i]->SupportsMultiWait()) return kWaitFailed;
  }
  const u32 result = WaitOnStateObjects(objects, count, timeout_ms);
  // Using the result as an index relies on kWaitObject0 being 0 and on kWaitTimeout lying above
  // any valid count.
  if (result < count) objects[result]->AfterWait();
  return result;
}

// ---------------------------------------------------------------------------
// Events

void LocalEvent::Set() {
  std::lock_guard<std::mutex> lock(kernel::StateLock());
  // Release order pairs with the acquire load in SpinHint, which peeks without the lock.
  signalled_.store(true, std::memory_order_release);
  // Every listed waiter wakes, but with auto reset the first to get the lock clears the event and
  // the others sleep again.
  NotifyLocked();
}

void LocalEvent::Reset() {
  std::lock_guard<std::mutex> lock(kernel::StateLock());
  signalled_.store(false, std::memory_order_relaxed);
}

bool LocalEvent::IsSet() {
  std::lock_guard<std::mutex> lock(kernel::StateLock());
  return signalled_.load(std::memory_order_relaxed);
}

Handle CreateEvent(bool manual_reset, bool initial_state, const char* name,
                   CreateStatus* status) {
  if (name != nullptr && name[0] != '\0') {
    return CreateNamedEvent(manual_reset, initial_state, name, false, status);
  }
  if (status != nullptr) *status = CreateStatus::kCreated;
  return Handle(std::make_shared<LocalEvent>(manual_reset, initial_state));
}

Handle OpenEvent(const char* name, CreateStatus* status) {
  if (name == nullptr || name[0] == '\0') {
    if (status != nullptr) *status = CreateStatus::kNotFound;
    return Handle();
  }
  return CreateNamedEvent(false, false, name, true, status);
}

bool SetEvent(const Handle& event) {
  // An empty handle reports kNone and stops here, before its null pointer could be used.
  if (event.kind() != ObjectKind::kEvent) return false;
  // Must come before the cast below, which is valid only for unnamed events.
  if (event.IsNamed()) return SetNamedEvent(event.get());
  static_cast<LocalEvent*>(event.get())->Set();
  return true;
}

bool ResetEvent(const Handle& event) {
  if (event.kind() != ObjectKind::kEvent) return false;
  if (event.IsNamed()) return ResetNamedEvent(event.get());
  static_cast<LocalEvent*>(event.get())->Reset();
  return true;
}

bool IsEventSet(const Handle& event) {
  if (event.kind() != ObjectKind::kEvent) return false;
  if (event.IsNamed()) return IsNamedEventSet(event.get());
  return static_cast<LocalEvent*>(event.get())->IsSet();
}

// ---------------------------------------------------------------------------
// Timers

void TimerObject::ConsumeLocked(i64 now_ns) {
  const i64 due = due_ns_.load(std::memory_order_relaxed);
  // A manual-reset timer turns its reached due moment into the lasting flag, while an auto-reset
  // one loses both, so a single wait takes it.
  if (manual_reset_) {
    // Stays signalled until set again; the due moment has been reached.
    if (due != kernel::kNever && now_ns >= due) signalled_.store(true, std::memory_order_release);
  } else {
    signalled_.store(false, std::memory_order_relaxed);
  }
  due_ns_.store(kernel::kNever, std::memory_order_relaxed);
}

void TimerObject::Arm(i64 due_ns) {
  std::lock_guard<std::mutex> lock(kernel::StateLock());
  signalled_.store(false, std::memory_order_relaxed);
  due_ns_.store(due_ns, std::memory_order_release);
  NotifyLocked();  // waiters recompute when to wake
}

void TimerObject::Cancel() {
  std::lock_guard<std::mutex> lock(kernel::StateLock());
  const i64 due = due_ns_.load(std::memory_order_relaxed);
  // A due moment that passed before any wait looked still counts, so cancelling then leaves the
  // timer signalled.
  if (due != kernel::kNever && kernel::NowNs() >= due) signalled_.store(true, std::memory_order_release);
  due_ns_.store(kernel::kNever, std::memory_order_relaxed);
}

namespace {

// 100 ns units between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr i64 kFileTimeUnixEpoch = 116444736000000000;

TimerObject* AsTimer(const Handle& timer) {
  if (timer.kind() != ObjectKind::kTimer) return nullptr;
  return static_cast<TimerObject*>(timer.get());
}

// Relative 100 ns units to ns, saturating (kNever for what cannot be held).
i64 RelativeUnitsToNs(i64 units) {
  if (units <= 0) return 0;
  // Times too long for ns become kNever, and a timer armed with that does not fire.
  if (units > kernel::kNever / 100) return kernel::kNever;
  return units * 100;
}

}  // namespace

Handle CreateWaitableTimer(bool manual_reset) {
  return Handle(std::make_shared<TimerObject>(manual_reset));
}

// Negative times are relative, positive ones are absolute wall-clock times and 0 is due at once:
// -10,000 units arms the timer 1,000,000 ns (1 ms) ahead.
bool SetWaitableTimer(const Handle& timer, i64 due_time_100ns) {
  TimerObject* object = AsTimer(timer);
  if (object == nullptr) return false;
  i64 relative_units = 0;
  if (due_time_100ns < 0) {
    // The smallest i64 has no positive counterpart, so it is replaced by the largest value, which
    // later saturates to kNever.
    relative_units = due_time_100ns == std::numeric_limits<i64>::min()
                         ? std::numeric_limits<i64>::max()
                         : -due_time_100ns;
  } else if (due_time_100ns > 0) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const i64 now_units =
        kFileTimeUnixEpoch + static_cast<i64>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
    // An absolute time is turned into a distance once, here, so later changes of the wall clock do
    // not move the timer. A time already past fires at once.
    relative_units = due_time_100ns > now_units ? due_time_100ns - now_units : 0;
  }
  const i64 relative_ns = RelativeUnitsToNs(relative_units);
  object->Arm(kernel::SaturatingAdd(kernel::NowNs(), relative_ns));
  return true;
}

i64 RelativeDueFromMs(i64 ms) {
  if (ms <= 0) return 0;
  // The product would overflow, so the smallest i64 is returned, which SetWaitableTimer treats as
  // never. In the normal case 5 ms gives -50,000.
  if (ms > std::numeric_limits<i64>::max() / 10'000) return std::numeric_limits<i64>::min();
  return -(ms * 10'000);
}

i64 RelativeDueFromUs(i64 us) {
  if (us <= 0) return 0;
  // Same saturation as for milliseconds, with 10 units to the microsecond: 3 us gives -30.
  if (us > std::numeric_limits<i64>::max() / 10) return std::numeric_limits<i64>::min();
  return -(us * 10);
}

bool SetTimerMs(const Handle& timer, i64 ms) {
  return SetWaitableTimer(timer, RelativeDueFromMs(ms));
}

bool SetTimerUs(const Handle& timer, i64 us) {
  return SetWaitableTimer(timer, RelativeDueFromUs(us));
}

bool CancelWaitableTimer(const Handle& timer) {
  TimerObject* object = AsTimer(timer);
  if (object == nullptr) return false;
  object->Cancel();
  return true;
}

}  // namespace plat
