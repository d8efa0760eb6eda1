// QD_Thread: the only creator of threads in the system. A worker-thread object
// with a manual-reset stop event, N user events, an optional one-shot timer, its
// own recursive QD_Mutex as object lock, and a body that runs the subclass's Run.
#pragma once

#include <memory>
#include <vector>

#include "core/qd_mutex.h"
#include "core/qd_types.h"
#include "platform/kernel_objects.h"

class QD_Thread {
 public:
  // lock_name null = an unnamed object lock. The flags choose the reset mode of
  // the timer and of the user events; com_flags is kept for the thread body.
  QD_Thread(const char* lock_name = nullptr, BOOL timer_manual_reset = FALSE,
            BOOL user_events_manual_reset = TRUE, u32 com_flags = 0);
  // Stops and joins a thread that still runs, then closes every handle. A
  // subclass must stop its thread in its own destructor before it releases
  // anything its Run uses.
  virtual ~QD_Thread();

  QD_Thread(const QD_Thread&) = delete;
  QD_Thread& operator=(const QD_Thread&) = delete;

  // Creates or resets the stop event, the user events (n; fewer than exist
  // keeps the larger set, more replaces it) and the timer (when use_timer or
  // one exists), then starts routine(arg) on a new thread. A thread that is
  // still running is left alone: Start answers its handle at once and changes
  // nothing. A thread that ended by itself, or was stopped without close, is
  // reaped and a new one started. `arg` must outlive the thread. Null handle
  // when the thread could not start.
  virtual plat::Handle Start(plat::ThreadRoutine routine, void* arg, i32 user_events,
                             BOOL use_timer);
  // Joins a thread that still runs (unless called on the thread itself), then
  // drops every handle; Start may be called again afterwards.
  virtual void Close();
  // Signals the stop event. With wait, returns only once the thread has ended
  // (it is joined); an object whose thread never started returns at once. With
  // close, calls Close, which also joins: handles are never closed under a
  // running thread. Called on the thread itself it only signals.
  virtual void Stop(BOOL wait, BOOL close);
  // One-shot relative timer in ms, ms or us; periods are 64-bit. 0 without a timer.
  virtual BOOL SetTimerMs(const u32* ms);
  virtual BOOL SetTimerMs64(const i64* ms);
  virtual BOOL SetTimerUs64(const i64* us);
  // Signals / resets user event `index`; negative = all; index >= count: nothing.
  virtual void SetUserEvent(i32 index);
  virtual void ResetUserEvent(i32 index);
  // The thread body: notes running under the lock, then Run. Returns 0.
  virtual u32 ThreadMain();
  // Reads [Stack] <name> of "QenDebug61.ini" in the Windows folder (-1 when
  // missing, then the key is written as "1"); a value above 0 makes the next
  // Start use size_kb, else the default stack.
  virtual void SetStackSizeFromIni(const char* name, u32 size_kb);
  virtual void FreeUserEvents();
  // The name threads of this object get from the next Start on (for `top -H`;
  // cut at plat::kMaxThreadName bytes). Null or empty = unnamed.
  void SetThreadName(const char* name);
  // The subclass's work; it watches the stop event. Empty here.
  virtual void Run() {}

  // The object lock (recursive). Lock answers 0 when there is no lock object.
  BOOL Lock(u32 timeout_ms);
  BOOL Unlock();
  plat::Handle StartWithTimer(plat::ThreadRoutine routine, void* arg, i32 user_events) {
    return Start(routine, arg, user_events, TRUE);
  }

  // Handles for the thread's wait set; valid until Close.
  const plat::Handle& StopEvent() const { return stop_event_; }
  const plat::Handle& Timer() const { return timer_; }
  plat::Handle UserEvent(i32 index);
  i32 UserEventCount() const { return user_event_count_; }
  // 0 while no thread runs (cleared by Close, or by a Run that ends its loop).
  u32 ThreadId() const { return thread_id_; }
  BOOL IsRunning();  // a thread exists and has not ended
  i64 TimerPeriod() const { return timer_period_; }  // 100 ns units
  i64 DueTime() const { return due_time_; }          // negative, 100 ns units
  u32 StackSizeKb() const { return stack_size_kb_; }

 protected:
  void ClearThreadId() { thread_id_ = 0; }

 private:
  // Where the original entered and left its COM and AVIFile services; nothing
  // on Linux, kept as the place to bracket per-thread services.
  static void EnterThreadServices(u32 /*com_flags*/) {}
  static void LeaveThreadServices() {}
  BOOL ArmTimer(i64 period_100ns);
  bool OnOwnThread() const;

  // Lock order: the object lock is the owner's object lock (for the server the
  // server lock) and comes before the message stores.
  u32 running_ = 0;       // guarded by lock_
  const BOOL timer_manual_reset_;
  const BOOL user_events_manual_reset_;
  i32 user_event_count_ = 0;  // guarded by lock_ (with user_events_)
  const u32 com_flags_;
  u32 stack_size_kb_ = 0;
  char thread_name_[plat::kMaxThreadName + 1] = {};  // written before Start
  u32 thread_id_ = 0;     // written by the owner and under lock_
  i64 timer_period_ = 0;  // last period, 100 ns units
  i64 due_time_ = 0;      // last due time handed to the timer
  plat::Handle timer_;
  std::vector<plat::Handle> user_events_;  // guarded by lock_
  plat::Handle stop_event_;
  plat::Handle thread_;
  std::unique_ptr<QD_Mutex> lock_;
};

// The thread routine of every QD_Thread started for itself: runs
// static_cast<QD_Thread*>(arg)->ThreadMain() and returns its result.
u32 QdThreadEntry(void* arg);
