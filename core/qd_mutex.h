// QD_Mutex: the system's mutex, named (shared by the processes of one user) or
// unnamed, recursive for its owning thread, locked with a time-out, with optional
// lock tracing. It is the base of every lockable store.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/qd_types.h"
#include "platform/kernel_objects.h"

// A time-out that never ends.
inline constexpr u32 kQdInfinite = plat::kInfinite;

class QD_Mutex {
 public:
  // Creates the mutex, owned by the calling thread when initial_owner is set.
  // With a name that already exists for this user the existing mutex is opened
  // (the single-instance and shared-resource mutexes rely on this). `security`
  // is accepted for the callers' sake and ignored: named objects are always
  // private to the user. When creation fails the object holds no mutex and
  // Lock always answers 0.
  explicit QD_Mutex(BOOL initial_owner = FALSE, const char* name = nullptr,
                    const void* security = nullptr);
  virtual ~QD_Mutex();

  QD_Mutex(const QD_Mutex&) = delete;
  QD_Mutex& operator=(const QD_Mutex&) = delete;

  // 1 acquired, 0 not (time-out, failure, no mutex). kQdInfinite waits forever.
  // A mutex abandoned by a thread or process that ended while holding it counts
  // as acquired, held once.
  virtual BOOL Lock(u32 timeout_ms = kQdInfinite);
  // 1 released; 0 when this object was not locked (the tally is below 1) or the
  // calling thread does not own it.
  virtual BOOL Unlock();

  // Switches tracing on: tag names the mutex ("Unknow" when null); with a trace
  // file (an ini path) each line is a profile write into section tag, else it
  // goes to the debugger logger.
  void SetTrace(const char* tag, const char* trace_file);

  bool IsValid() const { return !mutex_.IsNull(); }
  // Successful locks minus successful unlocks of this object (all threads).
  i32 LockCount() const;

 private:
  enum class TraceStep { kWant, kLocked, kUnlocked };
  void Trace(TraceStep step, i32 count);

  u32 trace_ = 0;
  std::atomic<i32> lock_count_{0};  // changed only by the thread that holds the mutex
  plat::Handle mutex_;  // null when creation failed
  std::string trace_tag_;
  std::string trace_file_;
};

// Holds a QD_Mutex for a scope. Check locked() when a time-out was given.
class ScopedMutexLock {
 public:
  explicit ScopedMutexLock(QD_Mutex* mutex, u32 timeout_ms = kQdInfinite)
      : mutex_(mutex), locked_(mutex != nullptr && mutex->Lock(timeout_ms)) {}
  ~ScopedMutexLock() {
    if (locked_) mutex_->Unlock();
  }
  ScopedMutexLock(const ScopedMutexLock&) = delete;
  ScopedMutexLock& operator=(const ScopedMutexLock&) = delete;

  bool locked() const { return locked_; }

 private:
  QD_Mutex* mutex_;
  bool locked_;
};
