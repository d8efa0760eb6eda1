// Inside the kernel-object layer: the object base class, the state lock and
// waiter lists behind the waits on unnamed objects, the unnamed event, timer,
// thread and the mutex core shared by unnamed and named mutexes.
// Only platform/kernel_*.cc and platform/named_*.cc include this.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel_objects.h"

namespace plat {

namespace kernel {

// A deadline on the monotonic clock, in ns; kNever = no deadline.
inline constexpr i64 kNever = std::numeric_limits<i64>::max();
i64 NowNs();
// now + ms (kInfinite = kNever), saturating.
i64 DeadlineFromMs(u32 timeout_ms);
// a + b for b >= 0, saturating at kNever.
i64 SaturatingAdd(i64 a, i64 b);

// Lock order: the state lock is a leaf. It guards the state of every unnamed
// event, timer and thread object and every waiter list; nothing else is taken
// while it is held (an object's destructor never runs under it).
std::mutex& StateLock();

// One blocked WaitForSingle / WaitForMultiple call. Lives on the waiting
// thread's stack and is listed in each object it waits on.
struct Waiter {
  std::condition_variable cv;
};

// Thread id of the calling thread (gettid), cached per thread.
u32 CurrentTid();

}  // namespace kernel

// Base of every kernel object. Objects are made by the Create functions and
// held through Handle (shared ownership); their destructor is CloseHandle of
// the last handle.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  KernelObject(ObjectKind kind, bool named) : kind_(kind), named_(named) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind kind() const { return kind_; }
  bool named() const { return named_; }

  // Single-object wait. The default runs the shared protocol of the unnamed
  // objects (WaitForMultiple with one object); mutexes and named events
  // override it.
  virtual u32 WaitOne(u32 timeout_ms);
  // Whether the object takes part in WaitForMultiple with other objects.
  virtual bool SupportsMultiWait() const { return false; }
  // Called outside the state lock after a wait returned this object.
  virtual void AfterWait() {}

  // Spinning waits (platform/kernel_spin.cc). Whether a spin may watch this
  // object; a wait that holds any other spins not at all.
  virtual bool SupportsSpin() const { return false; }
  // A lock-free hint that the object may be signalled at now_ns; *mark is the
  // waiter's own word for the object (0 at the start of the spin). A true hint
  // is followed by a real look under the lock; a missed one only delays the
  // wait until its spin ends, when the blocking wait looks.
  virtual bool SpinHint(i64 /*now_ns*/, u32* /*mark*/) const { return false; }

  // The multi-wait protocol, all under kernel::StateLock():
  // signalled at now_ns?
  virtual bool IsSignalledLocked(i64 /*now_ns*/) const { return false; }
  // the wait that returned this object takes it (auto reset).
  virtual void ConsumeLocked(i64 /*now_ns*/) {}
  // the next moment the object may become signalled on its own (timers).
  virtual i64 NextDueLocked() const { return kernel::kNever; }

  // Wakes every waiter listed on this object; under the state lock.
  void NotifyLocked();

  std::vector<kernel::Waiter*> waiters_;  // guarded by kernel::StateLock()

 private:
  const ObjectKind kind_;
  const bool named_;
};

// Runs the wait-any protocol on unnamed objects that support it. Returns the
// index of the object taken, or kWaitTimeout.
u32 WaitOnStateObjects(KernelObject* const* objects, u32 count, u32 timeout_ms);

// An unnamed event.
class LocalEvent final : public KernelObject {
 public:
  LocalEvent(bool manual_reset, bool initial_state)
      : KernelObject(ObjectKind::kEvent, false), manual_reset_(manual_reset),
        signalled_(initial_state) {}
  bool SupportsMultiWait() const override { return true; }
  bool IsSignalledLocked(i64) const override { return signalled_.load(std::memory_order_relaxed); }
  void ConsumeLocked(i64) override {
    if (!manual_reset_) signalled_.store(false, std::memory_order_relaxed);
  }
  bool SupportsSpin() const override { return true; }
  bool SpinHint(i64, u32*) const override { return signalled_.load(std::memory_order_acquire); }
  void Set();
  void Reset();
  bool IsSet();

 private:
  const bool manual_reset_;
  // Written under kernel::StateLock(); atomic so that a spinning wait may peek.
  std::atomic<bool> signalled_;
};

// A one-shot waitable timer; its due moment is evaluated when a wait looks, so
// no thread runs behind it.
class TimerObject final : public KernelObject {
 public:
  explicit TimerObject(bool manual_reset)
      : KernelObject(ObjectKind::kTimer, false), manual_reset_(manual_reset) {}
  bool SupportsMultiWait() const override { return true; }
  bool IsSignalledLocked(i64 now_ns) const override { return SpinHint(now_ns, nullptr); }
  void ConsumeLocked(i64 now_ns) override;
  i64 NextDueLocked() const override {
    return signalled_.load(std::memory_order_relaxed) ? kernel::kNever
                                                      : due_ns_.load(std::memory_order_relaxed);
  }
  bool SupportsSpin() const override { return true; }
  bool SpinHint(i64 now_ns, u32*) const override {
    const i64 due = due_ns_.load(std::memory_order_acquire);
    return signalled_.load(std::memory_order_acquire) || (due != kernel::kNever && now_ns >= due);
  }
  // Arms the timer to fire at due_ns (kNever: never); it is not signalled now.
  void Arm(i64 due_ns);
  void Cancel();

 private:
  const bool manual_reset_;
  // Both written under kernel::StateLock(); atomic so that a spinning wait may
  // peek. due_ns_ kNever = not armed.
  std::atomic<bool> signalled_{false};
  std::atomic<i64> due_ns_{kernel::kNever};
};

// A thread started by CreateThread. The running thread holds a reference to
// its object until it has signalled its end.
class ThreadObject final : public KernelObject {
 public:
  // `name` (null = none) is copied, cut at kMaxThreadName bytes.
  ThreadObject(ThreadRoutine routine, void* arg, const char* name)
      : KernelObject(ObjectKind::kThread, false), routine_(routine), arg_(arg) {
    if (name != nullptr) std::strncpy(name_, name, kMaxThreadName);
  }
  ~ThreadObject() override;
  bool SupportsMultiWait() const override { return true; }
  bool IsSignalledLocked(i64) const override { return ended_; }
  void AfterWait() override { Reap(); }

  bool Start(std::size_t stack_size_bytes);
  u32 tid() const { return tid_; }
  // Exit code, or kStillActive while the routine runs.
  u32 ExitCode();
  // Joins the ended thread once (later calls return at once). False on the
  // thread itself.
  bool Reap();

 private:
  static void* Entry(void* self);

  const ThreadRoutine routine_;
  void* const arg_;
  char name_[kMaxThreadName + 1] = {};  // given to the thread at its start; empty = none
  pthread_t thread_{};
  bool started_ = false;
  u32 tid_ = 0;                        // set before Start returns
  std::condition_variable tid_known_;  // with kernel::StateLock(): tid_ was published
  std::shared_ptr<ThreadObject> self_;  // guarded by kernel::StateLock(); handed to the thread
  bool ended_ = false;                 // guarded by kernel::StateLock()
  u32 exit_code_ = kStillActive;       // guarded by kernel::StateLock()
  std::once_flag reap_once_;
  std::atomic<bool> reaped_{false};
};

struct HeldMutex;  // a mutex the calling thread holds (platform/kernel_mutex.cc)

// A mutex over a robust, recursive pthread mutex: the kernel marks it when its
// owner thread (or process) dies holding it, which is what gives abandonment.
// The pthread mutex lives in the object (unnamed) or in a shared segment
// (named). While a thread holds it the object keeps itself alive, so that the
// memory listed in the owner's robust list stays valid.
class MutexObject : public KernelObject {
 public:
  explicit MutexObject(bool named) : KernelObject(ObjectKind::kMutex, named) {}
  u32 WaitOne(u32 timeout_ms) override;
  LockResult Lock(u32 timeout_ms);
  bool Release();
  // Records that the calling thread has just locked *mutex_ directly (the
  // initial owner of a new named mutex). False (and unlocked again) when the
  // thread holds too many mutexes already.
  bool AdoptInitialOwnership();

  // Initialises a robust recursive mutex (process-shared when pshared).
  static bool InitRobust(pthread_mutex_t* mutex, bool pshared);

 protected:
  pthread_mutex_t* mutex_ = nullptr;  // set by the derived class before use

 private:
  // Book-keeping of a successful pthread lock; held = this thread's entry.
  void NoteAcquired(HeldMutex* held, bool abandoned);

  // Owner-only: touched by the thread that holds the mutex, while it holds it.
  std::shared_ptr<KernelObject> keep_alive_;
};

// An unnamed mutex.
class LocalMutex final : public MutexObject {
 public:
  LocalMutex() : MutexObject(false) {}
  ~LocalMutex() override;
  bool Init();

 private:
  pthread_mutex_t storage_{};
  bool initialised_ = false;
};

// Named objects (platform/named_objects.cc).
Handle CreateNamedEvent(bool manual_reset, bool initial_state, const char* name, bool open_only,
                        CreateStatus* status);
Handle CreateNamedMutex(bool initial_owner, const char* name, bool open_only,
                        CreateStatus* status);
bool SetNamedEvent(KernelObject* event);
bool ResetNamedEvent(KernelObject* event);
bool IsNamedEventSet(KernelObject* event);

}  // namespace plat
