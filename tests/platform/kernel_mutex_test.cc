// Tests of unnamed mutexes: recursion, timed locks, ownership on release and
// abandonment by a thread that ends while holding the mutex.
#include "platform/kernel_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// One other thread's attempt to lock a mutex, with its result.
struct LockAttempt {
  Handle mutex;
  u32 timeout_ms = 0;
  bool release_after = true;
  LockResult result = LockResult::kFailed;
  i64 elapsed_ms = 0;
};

u32 TryLock(void* arg) {
  auto* attempt = static_cast<LockAttempt*>(arg);
  const auto start = Clock::now();
  attempt->result = LockMutex(attempt->mutex, attempt->timeout_ms);
  attempt->elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const bool acquired = attempt->result == LockResult::kAcquired ||
                        attempt->result == LockResult::kAcquiredAbandoned;
  if (acquired && attempt->release_after) ReleaseMutex(attempt->mutex);
  return 0;
}

// Runs TryLock on its own thread to the end.
LockAttempt LockFromOtherThread(const Handle& mutex, u32 timeout_ms, bool release_after = true) {
  LockAttempt attempt;
  attempt.mutex = mutex;
  attempt.timeout_ms = timeout_ms;
  attempt.release_after = release_after;
  Handle thread = CreateThread(&TryLock, &attempt);
  EXPECT_TRUE(JoinThread(thread, 5000));
  return attempt;
}

TEST(MutexTest, IsRecursiveForItsOwner) {
  Handle mutex = CreateMutex(false);
  ASSERT_TRUE(mutex);
  EXPECT_EQ(LockMutex(mutex, 0), LockResult::kAcquired);
  EXPECT_EQ(LockMutex(mutex, kInfinite), LockResult::kAcquired);
  EXPECT_EQ(LockMutex(mutex, 10), LockResult::kAcquired);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Still held once: another thread cannot take it.
  EXPECT_EQ(LockFromOtherThread(mutex, 0).result, LockResult::kTimedOut);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));  // released as often as acquired
  EXPECT_EQ(LockFromOtherThread(mutex, 0).result, LockResult::kAcquired);
}

TEST(MutexTest, TimedLockGivesUpAfterItsTimeout) {
  Handle mutex = CreateMutex(true);  // held by this thread
  const LockAttempt attempt = LockFromOtherThread(mutex, 40);
  EXPECT_EQ(attempt.result, LockResult::kTimedOut);
  EXPECT_GE(attempt.elapsed_ms, 39);
  EXPECT_LT(attempt.elapsed_ms, 2000);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(MutexTest, WaiterGetsTheMutexOnRelease) {
  Handle mutex = CreateMutex(true);
  LockAttempt attempt;
  attempt.mutex = mutex;
  attempt.timeout_ms = kInfinite;
  Handle thread = CreateThread(&TryLock, &attempt);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(JoinThread(thread, 0));  // still blocked
  EXPECT_TRUE(ReleaseMutex(mutex));
  ASSERT_TRUE(JoinThread(thread, 2000));
  EXPECT_EQ(attempt.result, LockResult::kAcquired);
}

u32 ReleaseOnce(void* arg) { return ReleaseMutex(*static_cast<Handle*>(arg)) ? 1 : 0; }

TEST(MutexTest, ReleaseByNonOwnerFailsAndChangesNothing) {
  Handle mutex = CreateMutex(false);
  ASSERT_EQ(LockMutex(mutex, 0), LockResult::kAcquired);
  Handle thread = CreateThread(&ReleaseOnce, &mutex);
  ASSERT_TRUE(JoinThread(thread, 2000));
  u32 released = 99;
  ASSERT_TRUE(GetExitCodeThread(thread, &released));
  EXPECT_EQ(released, 0u);
  // Still ours.
  EXPECT_EQ(LockFromOtherThread(mutex, 0).result, LockResult::kTimedOut);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Never locked at all: release fails too.
  Handle fresh = CreateMutex(false);
  EXPECT_FALSE(ReleaseMutex(fresh));
}

TEST(MutexTest, InitialOwnerHoldsItOnce) {
  Handle mutex = CreateMutex(true);
  EXPECT_EQ(LockFromOtherThread(mutex, 0).result, LockResult::kTimedOut);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(LockFromOtherThread(mutex, 0).result, LockResult::kAcquired);
}

u32 LockTwiceAndEnd(void* arg) {
  const Handle& mutex = *static_cast<Handle*>(arg);
  LockMutex(mutex, 0);
  LockMutex(mutex, 0);
  return 0;  // ends holding it twice
}

TEST(MutexTest, ThreadThatEndsHoldingItAbandonsIt) {
  Handle mutex = CreateMutex(false);
  Handle thread = CreateThread(&LockTwiceAndEnd, &mutex);
  ASSERT_TRUE(JoinThread(thread, 2000));
  EXPECT_EQ(LockMutex(mutex, 0), LockResult::kAcquiredAbandoned);
  // Held exactly once, whatever the dead owner's count was.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  // Abandonment is reported once; the mutex is normal again.
  EXPECT_EQ(LockFromOtherThread(mutex, 0).result, LockResult::kAcquired);
}

TEST(MutexTest, WaitOnTheThreadThenOnTheMutexSeesTheAbandonment) {
  Handle mutex = CreateMutex(false);
  Handle thread = CreateThread(&LockTwiceAndEnd, &mutex);
  ASSERT_EQ(WaitForSingle(thread, 2000), kWaitObject0);
  EXPECT_EQ(WaitForSingle(mutex, 0), kWaitAbandoned0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(MutexTest, BlockedWaiterIsWokenByTheAbandonment) {
  Handle gate = CreateEvent(true, false);
  struct Holder {
    Handle mutex;
    Handle gate;
    static u32 Run(void* arg) {
      auto* self = static_cast<Holder*>(arg);
      LockMutex(self->mutex, 0);
      WaitForSingle(self->gate, 5000);
      return 0;  // ends holding it
    }
  } holder{CreateMutex(false), gate};
  Handle thread = CreateThread(&Holder::Run, &holder);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  LockAttempt attempt;
  attempt.mutex = holder.mutex;
  attempt.timeout_ms = 5000;
  Handle waiter = CreateThread(&TryLock, &attempt);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetEvent(gate);
  ASSERT_TRUE(JoinThread(waiter, 5000));
  EXPECT_EQ(attempt.result, LockResult::kAcquiredAbandoned);
  EXPECT_LT(attempt.elapsed_ms, 4000);
  EXPECT_TRUE(JoinThread(thread, 1000));
}

TEST(MutexTest, ClosingEveryHandleWhileHeldKeepsItValidForTheHolder) {
  Handle mutex = CreateMutex(false);
  ASSERT_EQ(LockMutex(mutex, 0), LockResult::kAcquired);
  Handle copy = mutex;
  mutex.Close();
  // The holder still releases through its last handle; the object goes after.
  EXPECT_TRUE(ReleaseMutex(copy));
  copy.Close();
}

}  // namespace
}  // namespace plat
