// QD_Mutex: lock tally, abandonment rule and the trace lines, over the kernel
// mutex of the platform layer.
#include "core/qd_mutex.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/profile.h"

// Interim backing until the platform kernel mutex is merged: a recursive timed
// mutex with its owner, unnamed only.
struct QD_Mutex::Impl {
  std::recursive_timed_mutex mutex;
  std::atomic<std::thread::id> owner{};
  int depth = 0;  // recursion depth of the owner
};

namespace {

u32 CurrentThreadNumber() {
  return static_cast<u32>(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

}  // namespace

QD_Mutex::QD_Mutex(BOOL initial_owner, const char* name, const void* /*security*/) {
  if (name != nullptr && name[0] != '\0') return;  // named objects need the kernel layer
  mutex_ = std::make_unique<Impl>();
  if (initial_owner) {
    mutex_->mutex.lock();
    mutex_->owner = std::this_thread::get_id();
    mutex_->depth = 1;
  }
}

QD_Mutex::~QD_Mutex() = default;

BOOL QD_Mutex::Lock(u32 timeout_ms) {
  if (trace_) Trace(TraceStep::kWant, 0);
  if (mutex_ == nullptr) return FALSE;
  bool got;
  if (timeout_ms == kQdInfinite) {
    mutex_->mutex.lock();
    got = true;
  } else {
    got = mutex_->mutex.try_lock_for(std::chrono::milliseconds(timeout_ms));
  }
  if (!got) return FALSE;
  mutex_->owner = std::this_thread::get_id();
  ++mutex_->depth;
  const i32 count = ++lock_count_;
  if (trace_) Trace(TraceStep::kLocked, count);
  return TRUE;
}

BOOL QD_Mutex::Unlock() {
  if (lock_count_ < 1 || mutex_ == nullptr) return FALSE;
  if (mutex_->owner.load() != std::this_thread::get_id()) return FALSE;  // not the owner
  const i32 count = --lock_count_;
  if (--mutex_->depth == 0) mutex_->owner = std::thread::id();
  mutex_->mutex.unlock();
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
  const u32 thread = CurrentThreadNumber();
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
      std::snprintf(key, sizeof(key), "Thread-ID( %d )", static_cast<i32>(thread));
      std::snprintf(line, sizeof(line), "Unlock success ( LockCnt : %d, TickCnt : %d )", count,
                    ticks);
      break;
  }
  plat::WriteProfileString(trace_file_, trace_tag_, key, line);
}
