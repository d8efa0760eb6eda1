// Tests of the spin-then-block waits: no wake-up is lost between the spin and
// the block, the plain waits' results hold while spinning (lowest index, one
// object consumed, time-outs), and what cannot be watched does not spin.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/kernel_objects.h"
#include "platform/spin_policy.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// A policy that spins at every wait it may: warmed with quick waits. Spinning
// still depends on the machine's load, so the tests hold with or without it.
SpinPolicy Spinning(u32 budget_us = SpinPolicy::kMaxBudgetUs) {
  SpinPolicy policy(budget_us);
  for (u32 i = 0; i < SpinPolicy::kHistory; ++i) policy.Record(0, false, false);
  return policy;
}

// Two threads hand a token back and forth through two auto-reset events, each
// waiting with a spinning wait; a lost wake-up stalls the exchange, which the
// generous time-out of each wait turns into a failure instead of a hang.
// Some rounds pause before they signal, so waits end inside the spin, just
// after it and long after it.
TEST(KernelSpinTest, APingPongNeverLosesAWakeUp) {
  struct Mode {
    const char* name;
    bool named;
  };
  for (const Mode mode : {Mode{"unnamed", false}, Mode{"named", true}}) {
    SCOPED_TRACE(mode.name);
    if (mode.named) SetObjectNamespace("spin-test-" + std::to_string(getpid()));
    const std::string ping_name = "spin ping " + std::to_string(getpid());
    const std::string pong_name = "spin pong " + std::to_string(getpid());
    Handle ping = CreateEvent(false, false, mode.named ? ping_name.c_str() : nullptr);
    Handle pong = CreateEvent(false, false, mode.named ? pong_name.c_str() : nullptr);
    ASSERT_TRUE(ping && pong);
    constexpr int kRounds = 20000;
    std::atomic<int> failures{0};
    std::thread peer([&] {
      SpinPolicy policy = Spinning(20);
      for (int i = 0; i < kRounds; ++i) {
        if (WaitForSingleSpinning(ping, 10000, &policy) != kWaitObject0) {
          failures.fetch_add(1);
          return;
        }
        if (i % 997 == 0) usleep(300);  // past the spin: the waiter blocks
        SetEvent(pong);
      }
    });
    SpinPolicy policy = Spinning(20);
    int done = 0;
    for (; done < kRounds; ++done) {
      if (done % 501 == 0) usleep(30);
      SetEvent(ping);
      if (WaitForSingleSpinning(pong, 10000, &policy) != kWaitObject0) break;
    }
    peer.join();
    EXPECT_EQ(done, kRounds);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(IsEventSet(ping));
    EXPECT_FALSE(IsEventSet(pong));
  }
}

// Producers set events of a wait set one at a time and wait until the consumer
// took it: every set is taken exactly once, by index, through a spinning
// wait on several objects.
TEST(KernelSpinTest, EverySignalOfAWaitSetIsTakenOnce) {
  constexpr u32 kEvents = 4;
  constexpr int kPerProducer = 5000;
  Handle events[kEvents];
  Handle acks[kEvents];
  for (u32 i = 0; i < kEvents; ++i) {
    events[i] = CreateEvent(false, false);
    acks[i] = CreateEvent(false, false);
  }
  std::atomic<int> taken[kEvents] = {};
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    SpinPolicy policy = Spinning(30);
    while (!stop.load()) {
      const u32 r = WaitForMultipleSpinning(events, kEvents, 50, &policy);
      if (r < kEvents) {
        taken[r].fetch_add(1);
        SetEvent(acks[r]);
      }
    }
  });
  std::vector<std::thread> producers;
  std::atomic<int> lost{0};
  for (u32 p = 0; p < kEvents; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        if (i % 1000 == 999) usleep(200);
        SetEvent(events[p]);
        if (WaitForSingle(acks[p], 10000) != kWaitObject0) {
          lost.fetch_add(1);
          return;
        }
      }
    });
  }
  for (std::thread& t : producers) t.join();
  stop = true;
  consumer.join();
  EXPECT_EQ(lost.load(), 0);
  for (u32 i = 0; i < kEvents; ++i) EXPECT_EQ(taken[i].load(), kPerProducer) << "event " << i;
}

TEST(KernelSpinTest, ResultsAreThoseOfThePlainWait) {
  SpinPolicy policy = Spinning();
  Handle a = CreateEvent(false, false);
  Handle b = CreateEvent(true, false);
  Handle c = CreateEvent(false, false);
  const Handle set[3] = {a, b, c};
  // Lowest signalled index, only that one consumed.
  SetEvent(c);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleSpinning(set, 3, 1000, &policy), kWaitObject0 + 1);
  EXPECT_TRUE(IsEventSet(b)) << "manual reset stays set";
  EXPECT_TRUE(IsEventSet(c));
  ResetEvent(b);
  EXPECT_EQ(WaitForMultipleSpinning(set, 3, 1000, &policy), kWaitObject0 + 2);
  EXPECT_FALSE(IsEventSet(c));
  // Nothing signalled: a time-out, never before its time.
  policy = Spinning();
  const auto start = Clock::now();
  EXPECT_EQ(WaitForMultipleSpinning(set, 3, 30, &policy), kWaitTimeout);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
  policy = Spinning();
  EXPECT_EQ(WaitForSingleSpinning(a, 0, &policy), kWaitTimeout);
  // Bad arguments fail as they do for the plain wait.
  EXPECT_EQ(WaitForMultipleSpinning(set, 0, 0, &policy), kWaitFailed);
  EXPECT_EQ(WaitForSingleSpinning(Handle(), 0, &policy), kWaitFailed);
  // A null policy is the plain wait.
  SetEvent(a);
  EXPECT_EQ(WaitForSingleSpinning(a, 0, nullptr), kWaitObject0);
}

TEST(KernelSpinTest, ATimerIsSeenWhileSpinning) {
  SpinPolicy policy = Spinning();
  Handle timer = CreateWaitableTimer(false);
  Handle event = CreateEvent(false, false);
  const Handle set[2] = {event, timer};
  ASSERT_TRUE(SetTimerUs(timer, 200));
  EXPECT_EQ(WaitForMultipleSpinning(set, 2, 5000, &policy), kWaitObject0 + 1);
  EXPECT_EQ(WaitForSingleSpinning(timer, 0, &policy), kWaitTimeout) << "auto reset: taken once";
}

TEST(KernelSpinTest, AMutexOrAThreadIsWaitedForWithoutSpinning) {
  Handle mutex = CreateMutex(false);
  SpinPolicy policy = Spinning();
  EXPECT_EQ(WaitForSingleSpinning(mutex, 1000, &policy), kWaitObject0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The wait was a plain one: the policy learnt nothing from it.
  EXPECT_TRUE(policy.MaySpin());
  Handle event = CreateEvent(false, false);
  Handle thread = CreateThread([](void*) -> u32 { return 7; }, nullptr);
  const Handle set[2] = {event, thread};
  EXPECT_EQ(WaitForMultipleSpinning(set, 2, 5000, &policy), kWaitObject0 + 1);
  u32 code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
}

TEST(KernelSpinTest, AWaitThatSpinsForNothingBacksOff) {
  // Whether the spin runs depends on the load; either way the policy ends
  // up blocking the next wait: a failed spin backs off, a blocked slow wait
  // leaves too few quick ones.
  SpinPolicy policy = Spinning(20);
  Handle event = CreateEvent(false, false);
  EXPECT_EQ(WaitForSingleSpinning(event, 5, &policy), kWaitTimeout);
  EXPECT_EQ(WaitForSingleSpinning(event, 5, &policy), kWaitTimeout);
  EXPECT_EQ(policy.SpinNs(CpuLoad{1, 64}), 0u);
}

}  // namespace
}  // namespace plat
