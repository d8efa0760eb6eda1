// Tests of the spin rule with injected load figures and wait histories: when a
// waiter spins, how it backs off, and that a busy machine or a budget of 0
// makes it block.
#include "platform/spin_policy.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

constexpr u64 kUs = 1000;
const CpuLoad kIdle{2, 8};  // two runnable threads on eight cores

// A policy whose last kHistory waits all came quickly.
SpinPolicy Warmed(u32 budget_us) {
  SpinPolicy policy(budget_us);
  for (u32 i = 0; i < SpinPolicy::kHistory; ++i) policy.Record(1 * kUs, false, false);
  return policy;
}

TEST(SpinPolicyTest, SpinsOnlyWhileWakeUpsComeWithinTheBudget) {
  struct Case {
    const char* name;
    u64 waits_us[4];  // oldest first
    bool spins;
  };
  const Case cases[] = {
      {"all quick", {5, 5, 5, 5}, true},
      {"three of four quick", {900, 5, 5, 5}, true},
      {"the last one slow", {5, 5, 5, 900}, true},
      {"two slow", {900, 5, 900, 5}, false},
      {"all slow", {900, 900, 900, 900}, false},
      {"exactly the budget counts as quick", {50, 50, 50, 50}, true},
      {"just over the budget", {51, 51, 51, 51}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinPolicy policy(50);
    for (u64 us : c.waits_us) policy.Record(us * kUs, false, false);
    EXPECT_EQ(policy.SpinNs(kIdle), c.spins ? 50 * kUs : 0);
    EXPECT_EQ(policy.MaySpin(), c.spins);
  }
}

TEST(SpinPolicyTest, ANewWaiterBlocksUntilItHasSeenQuickWakeUps) {
  SpinPolicy policy(50);
  EXPECT_EQ(policy.SpinNs(kIdle), 0u);
  policy.Record(3 * kUs, false, false);
  policy.Record(3 * kUs, false, false);
  EXPECT_EQ(policy.SpinNs(kIdle), 0u);
  policy.Record(3 * kUs, false, false);
  EXPECT_EQ(policy.SpinNs(kIdle), 50 * kUs);
}

TEST(SpinPolicyTest, ABudgetOfZeroNeverSpins) {
  SpinPolicy policy = Warmed(0);
  EXPECT_FALSE(policy.MaySpin());
  EXPECT_EQ(policy.SpinNs(kIdle), 0u);
  // Even a zero-length wait is not "within" a budget of 0.
  policy.Record(0, false, false);
  policy.SetBudgetUs(50);
  EXPECT_FALSE(policy.MaySpin()) << "the history of an off policy holds no quick waits";
}

TEST(SpinPolicyTest, TheBudgetIsBounded) {
  SpinPolicy policy = Warmed(1'000'000);
  EXPECT_EQ(policy.budget_us(), SpinPolicy::kMaxBudgetUs);
  EXPECT_EQ(policy.SpinNs(kIdle), u64{SpinPolicy::kMaxBudgetUs} * kUs);
}

TEST(SpinPolicyTest, BusyCoresMakeItBlock) {
  struct Case {
    CpuLoad load;
    bool busy;
  };
  const Case cases[] = {
      {{1, 8}, false}, {{7, 8}, false}, {{8, 8}, true}, {{40, 8}, true},
      {{1, 1}, true},   // one core: the caller itself fills it
      {{0, 0}, true},   // unknown load: no spinning on a guess
      {{3, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.load.runnable << "/" << c.load.cpus);
    EXPECT_EQ(CoresBusy(c.load), c.busy);
    const SpinPolicy policy = Warmed(50);
    EXPECT_EQ(policy.SpinNs(c.load), c.busy ? 0 : 50 * kUs);
  }
}

TEST(SpinPolicyTest, FailedSpinsBackOffExponentiallyAndASuccessEndsIt) {
  SpinPolicy policy = Warmed(50);
  // Each failed spin (the budget passed without a wake-up) blocks the next
  // 1, 2, 4 ... waits; the blocked waits keep coming quickly.
  u32 expected_skip = 1;
  for (int round = 0; round < 9; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(policy.MaySpin());
    policy.Record(60 * kUs, true, false);  // spun, nothing came
    EXPECT_EQ(policy.backoff_waits(), expected_skip);
    for (u32 i = 0; i < expected_skip; ++i) {
      EXPECT_EQ(policy.SpinNs(kIdle), 0u) << "blocked wait " << i;
      policy.Record(2 * kUs, false, false);
    }
    expected_skip = std::min(expected_skip * 2, 1u << SpinPolicy::kMaxBackoffShift);
  }
  // A spin that works resets the back-off: the next failure blocks one wait.
  ASSERT_TRUE(policy.MaySpin());
  policy.Record(2 * kUs, true, false);
  EXPECT_EQ(policy.backoff_waits(), 0u);
  policy.Record(60 * kUs, true, false);
  EXPECT_EQ(policy.backoff_waits(), 1u);
}

TEST(SpinPolicyTest, APreemptedSpinBacksOffEvenWhenItsWakeUpCame) {
  SpinPolicy policy = Warmed(50);
  policy.Record(2 * kUs, true, true);
  EXPECT_EQ(policy.backoff_waits(), 1u);
  EXPECT_EQ(policy.SpinNs(kIdle), 0u);
}

TEST(SpinPolicyTest, LoadAvgTexts) {
  struct Case {
    const char* text;
    bool ok;
    u32 runnable;
  };
  const Case cases[] = {
      {"0.50 0.40 0.30 3/412 1234\n", true, 3},
      {"11.91 10.70 11.04 17/338 26436", true, 17},
      {"0.00 0.00 0.00 1/1 1", true, 1},
      {"0.50 0.40 0.30 /412 1234", false, 0},
      {"0.50 0.40 0.30 3", false, 0},
      {"0.50 0.40", false, 0},
      {"", false, 0},
      {"0.50 0.40 0.30 9999999999999/1 1", false, 0},  // too many digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    u32 runnable = 0;
    EXPECT_EQ(ParseLoadAvg(c.text, &runnable), c.ok);
    if (c.ok) {
      EXPECT_EQ(runnable, c.runnable);
    }
  }
}

TEST(SpinPolicyTest, TheCurrentLoadCountsTheCaller) {
  const CpuLoad load = CurrentCpuLoad();
  ASSERT_GT(load.cpus, 0u) << "/proc/loadavg readable on Linux";
  EXPECT_GE(load.runnable, 1u);
}

}  // namespace
}  // namespace plat
