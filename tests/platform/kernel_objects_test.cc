// Tests of handles, unnamed events, one-shot waitable timers and the waits on
// one or several objects.
#include "platform/kernel_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The cast truncates toward zero, so a wait of 39.9 ms reads as 39. This is why the lower bounds
// below sit one under the time-out they check: 39 for 40, 29 for 30.
i64 MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A routine that sets the event passed as its argument after a short pause.
u32 SetAfterPause(void* arg) {
  // The pause gives the test time to enter its wait, so the set lands on a blocked waiter. The
  // argument points to a handle on the test's own stack, so the test must join this thread before
  // it returns.
  SleepMs(20);
  SetEvent(*static_cast<Handle*>(arg));
  return 0;
}

TEST(HandleTest, CopiesCloseIndependently) {
  Handle first = CreateEvent(true, false);
  ASSERT_TRUE(first);
  Handle second = DuplicateHandle(first);
  EXPECT_TRUE(first == second);
  // CloseHandle empties the variable it is given. The second close therefore finds nothing and
  // returns false, while `second` keeps the event usable.
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_FALSE(first);
  EXPECT_FALSE(CloseHandle(first));  // already closed
  // The object lives on behind the other handle.
  EXPECT_TRUE(SetEvent(second));
  EXPECT_EQ(WaitForSingle(second, 0), kWaitObject0);
  EXPECT_EQ(second.kind(), ObjectKind::kEvent);
}

// Each call reports a null handle in the failure value of its own return type: kWaitFailed, false,
// LockResult::kFailed or thread id 0.
TEST(HandleTest, NullHandleFailsEverywhere) {
  Handle null;
  EXPECT_EQ(null.kind(), ObjectKind::kNone);
  EXPECT_EQ(WaitForSingle(null, 0), kWaitFailed);
  EXPECT_FALSE(SetEvent(null));
  EXPECT_FALSE(ResetEvent(null));
  // -1 is a valid relative due time of 100 ns, so only the null handle can be the cause of the
  // refusal.
  EXPECT_FALSE(SetWaitableTimer(null, -1));
  EXPECT_EQ(LockMutex(null, 0), LockResult::kFailed);
  EXPECT_FALSE(ReleaseMutex(null));
  EXPECT_EQ(GetThreadId(null), 0u);
}

// Events, timers and mutexes share the one Handle type, so the compiler accepts these mix-ups and
// the kind has to be checked at run time.
TEST(HandleTest, OperationsOfOneKindRefuseAnother) {
  Handle event = CreateEvent(false, false);
  Handle timer = CreateWaitableTimer(false);
  EXPECT_FALSE(SetEvent(timer));
  EXPECT_FALSE(SetWaitableTimer(event, -1));
  EXPECT_FALSE(CancelWaitableTimer(event));
  EXPECT_EQ(LockMutex(event, 0), LockResult::kFailed);
  EXPECT_FALSE(ReleaseMutex(timer));
}

struct EventCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores, as gtest requires.
  const char* label;
  bool manual_reset;
  bool initial_state;
  bool set;    // SetEvent after creation
  bool reset;  // then ResetEvent
  // The two results come from two polls in a row. The second one shows whether the first consumed
  // the signal: kWaitObject0 then kWaitTimeout means it was taken, kWaitObject0 twice means it
  // stayed.
  u32 first_wait;
  u32 second_wait;
};

class EventStateTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventStateTest, WaitsSeeAndConsumeTheState) {
  const EventCase& c = GetParam();
  Handle event = CreateEvent(c.manual_reset, c.initial_state);
  ASSERT_TRUE(event);
  if (c.set) {
    ASSERT_TRUE(SetEvent(event));
  }
  if (c.reset) {
    ASSERT_TRUE(ResetEvent(event));
  }
  // A zero time-out polls without blocking. For AutoSetIsTakenOnce the event starts unset and
  // SetEvent signals it; the first poll takes that signal and resets the event, and the second
  // finds nothing.
  EXPECT_EQ(WaitForSingle(event, 0), c.first_wait);
  EXPECT_EQ(WaitForSingle(event, 0), c.second_wait);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventStateTest,
    ::testing::Values(
        EventCase{"ManualInitiallySetStaysSet", true, true, false, false, kWaitObject0, kWaitObject0},
        EventCase{"AutoInitiallySetIsTakenOnce", false, true, false, false, kWaitObject0, kWaitTimeout},
        EventCase{"ManualUnsetTimesOut", true, false, false, false, kWaitTimeout, kWaitTimeout},
        EventCase{"AutoSetIsTakenOnce", false, false, true, false, kWaitObject0, kWaitTimeout},
        EventCase{"ManualSetStaysSet", true, false, true, false, kWaitObject0, kWaitObject0},
        EventCase{"ResetClearsManual", true, false, true, true, kWaitTimeout, kWaitTimeout},
        EventCase{"ResetClearsAuto", false, true, false, true, kWaitTimeout, kWaitTimeout}),
    [](const auto& info) { return std::string(info.param.label); });

// Waiters on one event, each counting its release.
struct EventWaiters {
  Handle event;
  // Atomic because several waiter threads add to it while the test reads it.
  std::atomic<int> released{0};
};

u32 WaitOnce(void* arg) {
  auto* waiters = static_cast<EventWaiters*>(arg);
  // Only a real release is counted. A waiter that is never woken gives up after 2 s and leaves the
  // count short, so a lost wake-up fails the test instead of hanging it.
  if (WaitForSingle(waiters->event, 2000) == kWaitObject0) waiters->released.fetch_add(1);
  return 0;
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
  EventWaiters waiters;
  waiters.event = CreateEvent(false, false);
  Handle a = CreateThread(&WaitOnce, &waiters);
  Handle b = CreateThread(&WaitOnce, &waiters);
  ASSERT_TRUE(a && b);
  // Let both block, then release exactly one.
  SleepMs(30);
  ASSERT_TRUE(SetEvent(waiters.event));
  // Polls for the first release for up to about 200 x 10 ms = 2 s, stopping as soon as the count
  // leaves 0.
  for (int i = 0; i < 200 && waiters.released.load() == 0; ++i) SleepMs(10);
  SleepMs(30);  // time for a wrongly released second waiter to show
  EXPECT_EQ(waiters.released.load(), 1);
  EXPECT_FALSE(IsEventSet(waiters.event));  // the release reset it
  // The waiter still blocked needs a set of its own. It has to come before that waiter's 2000 ms
  // run out, or the final count stays at 1.
  ASSERT_TRUE(SetEvent(waiters.event));
  EXPECT_TRUE(JoinThread(a, 2000));
  EXPECT_TRUE(JoinThread(b, 2000));
  EXPECT_EQ(waiters.released.load(), 2);
}

TEST(EventTest, ManualResetReleasesEveryWaiter) {
  EventWaiters waiters;
  waiters.event = CreateEvent(true, false);
  Handle threads[3];
  for (Handle& t : threads) t = CreateThread(&WaitOnce, &waiters);
  // The result does not depend on this pause being long enough: the event stays set, so a thread
  // that reaches its wait late is released as well.
  SleepMs(20);
  ASSERT_TRUE(SetEvent(waiters.event));
  for (Handle& t : threads) EXPECT_TRUE(JoinThread(t, 2000));
  EXPECT_EQ(waiters.released.load(), 3);
  EXPECT_TRUE(IsEventSet(waiters.event));
}

TEST(EventTest, WaitTimesOutAfterAboutItsTimeout) {
  Handle event = CreateEvent(false, false);
  const auto start = Clock::now();
  EXPECT_EQ(WaitForSingle(event, 40), kWaitTimeout);
  const i64 elapsed = MsSince(start);
  EXPECT_GE(elapsed, 39);
  // The upper bound is loose on purpose: a busy machine may wake the thread well after 40 ms, and
  // only a gross overrun should fail.
  EXPECT_LT(elapsed, 1000);
}

TEST(EventTest, BlockedWaitWakesWhenAnotherThreadSets) {
  Handle event = CreateEvent(false, false);
  Handle setter = CreateThread(&SetAfterPause, &event);
  const auto start = Clock::now();
  // With no time-out, the setter thread's SetEvent is the only thing that can end this wait.
  EXPECT_EQ(WaitForSingle(event, kInfinite), kWaitObject0);
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(JoinThread(setter, 1000));
}

// --------------------------------------------------------------------------
// WaitForMultiple

TEST(WaitForMultipleTest, ReturnsLowestSignalledAndConsumesOnlyIt) {
  Handle events[3] = {CreateEvent(false, false), CreateEvent(false, false),
                      CreateEvent(false, false)};
  // Index 1 is set before index 0, so the result 0 below shows that position in the array decides,
  // not the order of signalling.
  ASSERT_TRUE(SetEvent(events[1]));
  ASSERT_TRUE(SetEvent(events[0]));
  EXPECT_EQ(WaitForMultiple(events, 3, 0), kWaitObject0 + 0);
  EXPECT_TRUE(IsEventSet(events[1]));  // untouched by the first wait
  EXPECT_EQ(WaitForMultiple(events, 3, 0), kWaitObject0 + 1);
  EXPECT_EQ(WaitForMultiple(events, 3, 0), kWaitTimeout);
}

// The manual-reset event at index 0 is not consumed by a wait, so it wins each time and the event
// at index 1 is not reached until index 0 is reset.
TEST(WaitForMultipleTest, ManualResetObjectStaysAndShadowsHigherOnes) {
  Handle events[2] = {CreateEvent(true, false), CreateEvent(false, false)};
  ASSERT_TRUE(SetEvent(events[0]));
  ASSERT_TRUE(SetEvent(events[1]));
  EXPECT_EQ(WaitForMultiple(events, 2, 0), kWaitObject0);
  EXPECT_EQ(WaitForMultiple(events, 2, 0), kWaitObject0);
  EXPECT_TRUE(IsEventSet(events[1]));
  ASSERT_TRUE(ResetEvent(events[0]));
  EXPECT_EQ(WaitForMultiple(events, 2, 0), kWaitObject0 + 1);
}

TEST(WaitForMultipleTest, WakesForAnObjectSignalledDuringTheWait) {
  Handle events[3] = {CreateEvent(false, false), CreateEvent(false, false),
                      CreateEvent(false, false)};
  Handle setter = CreateThread(&SetAfterPause, &events[2]);
  EXPECT_EQ(WaitForMultiple(events, 3, 2000), kWaitObject0 + 2);
  EXPECT_TRUE(JoinThread(setter, 1000));
}

TEST(WaitForMultipleTest, TimesOutWhenNothingIsSignalled) {
  Handle events[2] = {CreateEvent(false, false), CreateEvent(true, false)};
  const auto start = Clock::now();
  EXPECT_EQ(WaitForMultiple(events, 2, 30), kWaitTimeout);
  EXPECT_GE(MsSince(start), 29);
}

TEST(WaitForMultipleTest, RefusesBadSets) {
  Handle event = CreateEvent(true, true);
  Handle mutex = CreateMutex(false);
  // One entry more than a wait accepts. All are copies of one set manual-reset event, so the same
  // array serves the refused calls and the largest allowed one, which returns index 0 at once.
  Handle many[kMaximumWaitObjects + 1];
  for (Handle& h : many) h = event;
  // The signalled event comes first in both bad sets. A wait that stopped at the first signalled
  // object would return kWaitObject0, so kWaitFailed shows that the whole set is checked before
  // any object is taken.
  Handle with_null[2] = {event, Handle()};
  Handle with_mutex[2] = {event, mutex};
  EXPECT_EQ(WaitForMultiple(many, 0, 0), kWaitFailed);
  EXPECT_EQ(WaitForMultiple(many, kMaximumWaitObjects + 1, 0), kWaitFailed);
  EXPECT_EQ(WaitForMultiple(nullptr, 1, 0), kWaitFailed);
  EXPECT_EQ(WaitForMultiple(with_null, 2, 0), kWaitFailed);
  EXPECT_EQ(WaitForMultiple(with_mutex, 2, 0), kWaitFailed);
  // The same object many times, and a single mutex, are fine.
  EXPECT_EQ(WaitForMultiple(many, kMaximumWaitObjects, 0), kWaitObject0);
  // A successful wait on a mutex acquires it, hence the release that follows.
  EXPECT_EQ(WaitForMultiple(&mutex, 1, 0), kWaitObject0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

// --------------------------------------------------------------------------
// Timers

TEST(TimerTest, FiresOnceAtAboutItsDueTime) {
  Handle timer = CreateWaitableTimer(false);
  ASSERT_TRUE(timer);
  EXPECT_EQ(WaitForSingle(timer, 0), kWaitTimeout);  // not signalled when made
  const auto start = Clock::now();
  ASSERT_TRUE(SetTimerMs(timer, 30));
  EXPECT_EQ(WaitForSingle(timer, 0), kWaitTimeout);
  EXPECT_EQ(WaitForSingle(timer, 2000), kWaitObject0);
  const i64 elapsed = MsSince(start);
  EXPECT_GE(elapsed, 29);
  EXPECT_LT(elapsed, 1000);
  // One shot: the auto-reset timer does not come again.
  EXPECT_EQ(WaitForSingle(timer, 50), kWaitTimeout);
}

TEST(TimerTest, ManualResetTimerStaysSignalledUntilSetAgain) {
  Handle timer = CreateWaitableTimer(true);
  ASSERT_TRUE(SetTimerUs(timer, 1000));
  EXPECT_EQ(WaitForSingle(timer, 1000), kWaitObject0);
  EXPECT_EQ(WaitForSingle(timer, 0), kWaitObject0);
  // Ten seconds is far beyond the test's run, so the new due time cannot signal the timer again
  // before the poll.
  ASSERT_TRUE(SetTimerMs(timer, 10'000));  // re-arming clears the signal
  EXPECT_EQ(WaitForSingle(timer, 0), kWaitTimeout);
}

TEST(TimerTest, CancelDropsAPendingDueTime) {
  Handle timer = CreateWaitableTimer(false);
  ASSERT_TRUE(SetTimerMs(timer, 20));
  ASSERT_TRUE(CancelWaitableTimer(timer));
  // Waits three times the cancelled 20 ms, long enough for a due time that was not dropped to
  // show.
  EXPECT_EQ(WaitForSingle(timer, 60), kWaitTimeout);
}

TEST(TimerTest, CancelKeepsAnAlreadySignalledTimerSignalled) {
  Handle timer = CreateWaitableTimer(true);
  // Cancelling removes a pending due time but not a signal already given. The timer is
  // manual-reset, so the signal is still there for the wait after the cancel.
  ASSERT_TRUE(SetWaitableTimer(timer, 0));  // due at once
  ASSERT_TRUE(CancelWaitableTimer(timer));
  EXPECT_EQ(WaitForSingle(timer, 0), kWaitObject0);
}

TEST(TimerTest, AbsoluteDueTimeInThePastFiresAtOnce) {
  Handle timer = CreateWaitableTimer(false);
  // Positive values are absolute times in 100 ns units counted from 1601, negative ones are
  // relative to now. The value 1 is thus long past.
  ASSERT_TRUE(SetWaitableTimer(timer, 1));  // 1601-01-01
  EXPECT_EQ(WaitForSingle(timer, 0), kWaitObject0);
}

TEST(TimerTest, WaitWithOtherObjectsWakesAtTheDueTime) {
  Handle objects[2] = {CreateEvent(false, false), CreateWaitableTimer(false)};
  ASSERT_TRUE(SetTimerMs(objects[1], 20));
  EXPECT_EQ(WaitForMultiple(objects, 2, 2000), kWaitObject0 + 1);
  EXPECT_EQ(WaitForMultiple(objects, 2, 0), kWaitTimeout);  // taken
}

// The waiter is already blocked towards a due time 60 s away and must take up the new one, about
// 20 + 10 = 30 ms after the arming thread starts. If it kept the old one, the wait would end in
// kWaitTimeout at 3000 ms.
TEST(TimerTest, ReArmingEarlierWakesABlockedWaiter) {
  Handle timer = CreateWaitableTimer(false);
  ASSERT_TRUE(SetTimerMs(timer, 60'000));
  struct Arm {
    static u32 Run(void* arg) {
      SleepMs(20);
      SetTimerMs(*static_cast<Handle*>(arg), 10);
      return 0;
    }
  };
  Handle arming = CreateThread(&Arm::Run, &timer);
  const auto start = Clock::now();
  EXPECT_EQ(WaitForSingle(timer, 3000), kWaitObject0);
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_TRUE(JoinThread(arming, 1000));
}

struct DueCase {
  i64 value;
  i64 expected;
};

// One millisecond is 10'000 units, so 30'000 ms gives -300'000'000. Zero and negative input give
// 0, due at once. The largest input whose product fits is max / 10'000; from one above it the
// result saturates at the i64 minimum instead of wrapping.
TEST(TimerArithmeticTest, MillisecondsBecomeNegative100nsUnitsIn64Bits) {
  const DueCase cases[] = {
      {30'000, -300'000'000},                     // the server's sweep period
      {214'749, -2'147'490'000},                  // beyond what 32 bits hold
      {0, 0},
      {-5, 0},
      {std::numeric_limits<i64>::max() / 10'000, -(std::numeric_limits<i64>::max() / 10'000) * 10'000},
      {std::numeric_limits<i64>::max() / 10'000 + 1, std::numeric_limits<i64>::min()},
      {std::numeric_limits<i64>::max(), std::numeric_limits<i64>::min()},
  };
  for (const DueCase& c : cases) EXPECT_EQ(RelativeDueFromMs(c.value), c.expected) << c.value;
}

TEST(TimerArithmeticTest, MicrosecondsBecomeNegative100nsUnitsIn64Bits) {
  const DueCase cases[] = {
      {1, -10},
      {3'000'000'000LL, -30'000'000'000LL},
      {0, 0},
      {std::numeric_limits<i64>::max() / 10 + 1, std::numeric_limits<i64>::min()},
  };
  for (const DueCase& c : cases) EXPECT_EQ(RelativeDueFromUs(c.value), c.expected) << c.value;
}

// Cut to 32 bits, the due time for 3'000'000 ms, -30'000'000'000, would become +64'771'072, an
// absolute time in 1601 that fires at once. The 5 ms waits would catch such an expiry.
TEST(TimerArithmeticTest, HugePeriodsNeverWrapToAnEarlyExpiry) {
  const i64 huge_ms[] = {3'000'000LL, 1LL << 40, std::numeric_limits<i64>::max() / 10'000,
                         std::numeric_limits<i64>::max()};
  for (i64 ms : huge_ms) {
    Handle timer = CreateWaitableTimer(false);
    ASSERT_TRUE(SetTimerMs(timer, ms));
    EXPECT_EQ(WaitForSingle(timer, 5), kWaitTimeout) << ms;
  }
  const i64 huge_us[] = {1LL << 50, std::numeric_limits<i64>::max()};
  for (i64 us : huge_us) {
    Handle timer = CreateWaitableTimer(false);
    ASSERT_TRUE(SetTimerUs(timer, us));
    EXPECT_EQ(WaitForSingle(timer, 5), kWaitTimeout) << us;
  }
  Handle timer = CreateWaitableTimer(false);
  // The i64 minimum has no positive counterpart in 64 bits, so negating it to get a duration would
  // overflow. Passed in directly, it must still count as a due time far in the future.
  ASSERT_TRUE(SetWaitableTimer(timer, std::numeric_limits<i64>::min()));
  EXPECT_EQ(WaitForSingle(timer, 5), kWaitTimeout);
}

}  // namespace
}  // namespace plat
