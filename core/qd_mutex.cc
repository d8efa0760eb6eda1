// QD_Mutex: lock tally, abandonment rule and the trace lines, over the kernel
// mutex of the platform layer.
#include "core/qd_mutex.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/kernel_objects.h"
#include "platform/logger.h"
#include "platform/profile.h"

// Keeps a tally beside the kernel mutex: Lock raises it once the mutex is acquired, Unlock lowers
// it just ahead of the release. A thread that locks twice takes it to 2 and must unlock twice
// before another can get in. Once SetTrace has been called, both report their steps through Trace,
// to the debug output or to a profile file.
QD_Mutex::QD_Mutex(BOOL initial_owner, const char* name, const void* /*security*/)
    : mutex_(plat::CreateMutex(initial_owner != FALSE, name)) {}

QD_Mutex::~QD_Mutex() = default;

BOOL QD_Mutex::Lock(u32 timeout_ms) {
  // Written before the wait, so that a thread stuck here still leaves a line.
  if (trace_) Trace(TraceStep::kWant, 0);
  if (mutex_.IsNull()) return FALSE;
  // An abandoned mutex is owned by the caller once, as a normal acquisition.
  const plat::LockResult result = plat::LockMutex(mutex_, timeout_ms);
  if (result != plat::LockResult::kAcquired && result != plat::LockResult::kAcquiredAbandoned)
    return FALSE;
  const i32 count = ++lock_count_;
  if (trace_) Trace(TraceStep::kLocked, count);
  return TRUE;
}

BOOL QD_Mutex::Unlock() {
  if (lock_count_ < 1 || mutex_.IsNull()) return FALSE;
  // Lowered before the release, since another thread may lock and raise the tally the moment the
  // mutex is free; count keeps this call's value for the trace.
  const i32 count = --lock_count_;
  if (!plat::ReleaseMutex(mutex_)) {
    ++lock_count_;  // not the owner: nothing released
    return FALSE;
  }
  if (trace_) Trace(TraceStep::kUnlocked, count);
  return TRUE;
}

i32 QD_Mutex::LockCount() const { return lock_count_; }

void QD_Mutex::SetTrace(const char* tag, const char* trace_file) {
  trace_ = 1;
  trace_tag_ = tag != nullptr ? tag : "Unknow";
  trace_file_ = trace_file != nullptr ? trace_file : "";
}

void QD_Mutex::Trace(TraceStep step, i32 count) {
  const u32 thread = plat::GetCurrentThreadId();
  // The signed cast matches %d, so tick counts from 2147483648 on, about 24.9 days, print as
  // negative numbers.
  const i32 ticks = static_cast<i32>(plat::GetTickCount());
  char line[512];
  if (trace_file_.empty()) {
    switch (step) {
      case TraceStep::kWant:
        std::snprintf(line, sizeof(line), "%s want to Lock ( Thread ID : %d, TickCnt = %d )\n",
                      trace_tag_.c_str(), static_cast<i32>(thread), ticks);
        break;
      case TraceStep::kLocked:
        std::snprintf(line, sizeof(line),
                      "%s lock success ( Thread ID : %d, LockCnt : %d, TickCnt = %d )\n",
                      trace_tag_.c_str(), static_cast<i32>(thread), count, ticks);
        break;
      case TraceStep::kUnlocked:
        std::snprintf(line, sizeof(line),
                      "%s unlock success ( Thread ID : %d, LockCnt : %d, TickCnt = %d )\n",
                      trace_tag_.c_str(), static_cast<i32>(thread), count, ticks);
        break;
    }
    plat::OutputDebugStringA(line);
    return;
  }
  char key[64];
  switch (step) {
    case TraceStep::kWant:
      std::snprintf(key, sizeof(key), "Thread-ID ( %d )", static_cast<i32>(thread));
      std::snprintf(line, sizeof(line), "Want 2 lock ( TickCnt : %d )", ticks);
      break;
    case TraceStep::kLocked:
      std::snprintf(key, sizeof(key), "Thread-ID ( %d )", static_cast<i32>(thread));
      std::snprintf(line, sizeof(line), "Lock success ( LockCnt : %d, TickCnt : %d )", count, ticks);
      break;
    case TraceStep::kUnlocked:
      // This key has no space before the bracket, unlike the other two. For thread 12 the want and
      // lock lines share the key "Thread-ID ( 12 )", where the later replaces the earlier, while
      // the unlock line stays under "Thread-ID( 12 )".
      std::snprintf(key, sizeof(key), "Thread-ID( %d )", static_cast<i32>(thread));
      std::snprintf(line, sizeof(line), "Unlock success ( LockCnt : %d, TickCnt : %d )", count,
                    ticks);
      break;
  }
  plat::WriteProfileString(trace_file_, trace_tag_, key, line);
}
