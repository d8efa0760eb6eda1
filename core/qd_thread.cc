// QD_Thread: start, stop with join, restart, user events, the one-shot timer and
// the stack size switch of "QenDebug61.ini".
#include "core/qd_thread.h"

#include <cstring>
#include <string>

#include "core/app_folders.h"
#include "platform/profile.h"

// Runs one worker thread at a time and owns its stop event, user events and timer. Start prepares
// these and creates the thread, Stop signals stop_event_ and can join, and Close joins and frees
// the handles. Stopping is a request: a join ends only when the thread's routine returns. Joining
// is skipped when the thread itself is the caller, as it would wait for itself for ever. Start and
// Close change the handles under lock_, and a stopped object can be started again.
QD_Thread::QD_Thread(const char* lock_name, BOOL timer_manual_reset,
                     BOOL user_events_manual_reset, u32 com_flags)
    : timer_manual_reset_(timer_manual_reset),
      user_events_manual_reset_(user_events_manual_reset),
      com_flags_(com_flags),
      lock_(std::make_unique<QD_Mutex>(FALSE, lock_name, nullptr)) {}

QD_Thread::~QD_Thread() {
  if (!thread_.IsNull() && !OnOwnThread()) {
    plat::SetEvent(stop_event_);
    plat::JoinThread(thread_, plat::kInfinite);
  }
  QD_Thread::Close();
}

bool QD_Thread::OnOwnThread() const {
  return !thread_.IsNull() && plat::GetThreadId(thread_) == plat::GetCurrentThreadId();
}

BOOL QD_Thread::IsRunning() {
  if (thread_.IsNull()) return FALSE;
  u32 code = 0;
  return plat::GetExitCodeThread(thread_, &code) && code == plat::kStillActive;
}

void QD_Thread::SetThreadName(const char* name) {
  std::memset(thread_name_, 0, sizeof(thread_name_));
  if (name != nullptr) std::strncpy(thread_name_, name, plat::kMaxThreadName);
}

plat::Handle QD_Thread::Start(plat::ThreadRoutine routine, void* arg, i32 user_events,
                              BOOL use_timer) {
  ScopedMutexLock lock(lock_.get());
  if (!lock.locked()) return plat::Handle();
  // A thread that still runs is left as it is.
  if (IsRunning()) return thread_;
  if (!thread_.IsNull()) {
    if (!OnOwnThread()) plat::JoinThread(thread_, plat::kInfinite);  // ended: reap it
    thread_.Close();
    thread_id_ = 0;
  }

  if (stop_event_.IsNull()) {
    stop_event_ = plat::CreateEvent(true, false);
  } else {
    plat::ResetEvent(stop_event_);
  }

  // Events are kept when there are enough: with 4 in place, a start that asks for 2 keeps and
  // resets all 4, while one that asks for 6 frees them and makes 6.
  if (!user_events_.empty() && user_events > user_event_count_) FreeUserEvents();
  if (!user_events_.empty()) {
    for (plat::Handle& event : user_events_) plat::ResetEvent(event);
  } else if (user_events >= 1) {
    try {
      user_events_.reserve(static_cast<size_t>(user_events));
      for (i32 i = 0; i < user_events; ++i)
        user_events_.push_back(plat::CreateEvent(user_events_manual_reset_ != FALSE, false));
      user_event_count_ = user_events;
    } catch (const std::bad_alloc&) {
      // When memory runs out the thread still starts, with no user events; UserEvent then gives an
      // empty handle.
      user_events_.clear();
      user_event_count_ = 0;
    }
  } else {
    user_event_count_ = 0;
  }

  if (!timer_.IsNull()) {
    // An existing timer is kept even when use_timer is off, but disarmed so that an old due time
    // cannot fire in the new run.
    plat::CancelWaitableTimer(timer_);
  } else if (use_timer) {
    timer_ = plat::CreateWaitableTimer(timer_manual_reset_ != FALSE);
  }

  running_ = 0;
  const size_t stack_bytes = static_cast<size_t>(stack_size_kb_) * 1024;
  u32 tid = 0;
  thread_ = plat::CreateThread(routine, arg, stack_bytes, &tid,
                               thread_name_[0] != '\0' ? thread_name_ : nullptr);
  thread_id_ = thread_.IsNull() ? 0 : tid;
  return thread_;
}

void QD_Thread::Close() {
  // Never close the handles under a thread that still runs.
  if (!thread_.IsNull() && !OnOwnThread()) plat::JoinThread(thread_, plat::kInfinite);
  // Taken after the join: ThreadMain needs this lock to begin, so joining while holding it could
  // wait for ever.
  ScopedMutexLock lock(lock_.get());
  if (!lock.locked()) return;
  if (OnOwnThread()) return;  // the thread cannot close itself; Stop or the destructor will
  thread_id_ = 0;
  thread_.Close();
  if (!user_events_.empty()) FreeUserEvents();
  timer_.Close();
  stop_event_.Close();
}

void QD_Thread::Stop(BOOL wait, BOOL close) {
  plat::SetEvent(stop_event_);
  if (OnOwnThread()) return;
  if (wait || close) {
    if (!thread_.IsNull()) plat::JoinThread(thread_, plat::kInfinite);
  }
  // The thread object's own close: a derived link's Close (which has the same
  // name and ends the link) is not what stopping the thread means.
  if (close) QD_Thread::Close();
}

BOOL QD_Thread::ArmTimer(i64 period_100ns) {
  if (timer_.IsNull()) return FALSE;
  plat::CancelWaitableTimer(timer_);
  timer_period_ = period_100ns;
  // A negative due time counts from now, in units of 100 ns; 1500 ms gives -15000000.
  due_time_ = -period_100ns;
  return plat::SetWaitableTimer(timer_, due_time_) ? TRUE : FALSE;
}

BOOL QD_Thread::SetTimerMs(const u32* ms) {
  if (ms == nullptr) return FALSE;
  // The largest u32 times 10000 fits easily in 64 bits, so no limit is needed here.
  return ArmTimer(static_cast<i64>(*ms) * 10000);
}

BOOL QD_Thread::SetTimerMs64(const i64* ms) {
  if (ms == nullptr) return FALSE;
  // Saturate instead of wrapping: a period too long to state never fires early.
  constexpr i64 kMaxMs = INT64_MAX / 10000;
  // Negative times become 0, due at once. The highest value let through is 922337203685477, whose
  // product with 10000 still fits.
  const i64 value = *ms < 0 ? 0 : (*ms > kMaxMs ? kMaxMs : *ms);
  return ArmTimer(value * 10000);
}

BOOL QD_Thread::SetTimerUs64(const i64* us) {
  if (us == nullptr) return FALSE;
  constexpr i64 kMaxUs = INT64_MAX / 10;
  const i64 value = *us < 0 ? 0 : (*us > kMaxUs ? kMaxUs : *us);
  return ArmTimer(value * 10);
}

void QD_Thread::SetUserEvent(i32 index) {
  ScopedMutexLock lock(lock_.get());
  if (!lock.locked()) return;
  // A negative index means every event; one past the end is ignored.
  if (index < 0) {
    for (plat::Handle& event : user_events_) plat::SetEvent(event);
  } else if (index < user_event_count_ && static_cast<size_t>(index) < user_events_.size()) {
    plat::SetEvent(user_events_[index]);
  }
}

void QD_Thread::ResetUserEvent(i32 index) {
  ScopedMutexLock lock(lock_.get());
  if (!lock.locked()) return;
  if (index < 0) {
    for (plat::Handle& event : user_events_) plat::ResetEvent(event);
  } else if (index < user_event_count_ && static_cast<size_t>(index) < user_events_.size()) {
    plat::ResetEvent(user_events_[index]);
  }
}

plat::Handle QD_Thread::UserEvent(i32 index) {
  ScopedMutexLock lock(lock_.get());
  if (!lock.locked() || index < 0 || static_cast<size_t>(index) >= user_events_.size())
    return plat::Handle();
  return user_events_[index];
}

void QD_Thread::FreeUserEvents() {
  // Start and Close already hold this lock; taking it again works because the mutex is recursive
  // for its owning thread.
  ScopedMutexLock lock(lock_.get());
  for (plat::Handle& event : user_events_) {
    plat::ResetEvent(event);
    event.Close();
  }
  user_events_.clear();
  user_event_count_ = 0;
}

u32 QD_Thread::ThreadMain() {
  EnterThreadServices(com_flags_);
  // Start holds the lock until it has stored the handle and id, so waiting here means Run finds
  // both in place.
  if (Lock(kQdInfinite)) {
    running_ = 1;
    Unlock();
  }
  Run();
  LeaveThreadServices();
  return 0;
}

void QD_Thread::SetStackSizeFromIni(const char* name, u32 size_kb) {
  if (name == nullptr) return;
  const std::string file = g_strWindowsFolder + "QenDebug61.ini";
  const i32 value = plat::GetProfileInt(file, "Stack", name, -1);
  // A missing key reads as -1 and is written as 1 for later calls, while this call still leaves
  // the size at 0. With the key at 1, a size_kb of 256 makes Start ask for 262144 bytes.
  if (value < 0) plat::WriteProfileString(file, "Stack", name, "1");
  stack_size_kb_ = value > 0 ? size_kb : 0;
}

BOOL QD_Thread::Lock(u32 timeout_ms) { return lock_ != nullptr ? lock_->Lock(timeout_ms) : FALSE; }

BOOL QD_Thread::Unlock() { return lock_ != nullptr ? lock_->Unlock() : FALSE; }

u32 QdThreadEntry(void* arg) {
  return arg != nullptr ? static_cast<QD_Thread*>(arg)->ThreadMain() : 0;
}
