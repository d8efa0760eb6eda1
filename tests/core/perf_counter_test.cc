// QD_PerformanceCounter over a fake clock: sampling, elapsed milliseconds,
// truncation toward zero and readings far apart.
#include "core/perf_counter.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "platform/clock.h"

namespace {

// A clock whose monotonic nanoseconds the test sets.
class TickClock : public plat::ClockSource {
 public:
  std::uint64_t nanos = 0;
  plat::LocalTime Now() override { return {}; }
  plat::ZoneState GetZone(plat::ZoneRules* rules) override {
    if (rules != nullptr) *rules = plat::ZoneRules{};
    return plat::ZoneState::kUnknown;
  }
  std::uint64_t MonotonicNanos() override { return nanos; }
};

// The tests change two process-wide things, the global g_PerfFrequency and the installed clock, so
// SetUp saves both and TearDown puts both back. Without that, the frequencies set below would
// carry over into later tests.
class PerfCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_frequency_ = g_PerfFrequency;
    auto clock = std::make_unique<TickClock>();
    // The pointer is taken before the move on the next line, which empties the unique_ptr. It only
    // lends access to nanos; the fixture does not own the clock through it.
    clock_ = clock.get();
    previous_ = plat::SetClockForTesting(std::move(clock));
  }
  void TearDown() override {
    plat::SetClockForTesting(std::move(previous_));
    g_PerfFrequency = saved_frequency_;
  }

  TickClock* clock_ = nullptr;

 private:
  i64 saved_frequency_ = 1;
  std::unique_ptr<plat::ClockSource> previous_;
};

TEST_F(PerfCounterTest, InitReadsThePlatformFrequency) {
  // Starting from 0 shows that the positive value at the end was written by
  // InitPerformanceFrequency.
  g_PerfFrequency = 0;
  InitPerformanceFrequency();
  EXPECT_EQ(g_PerfFrequency, plat::QueryPerformanceFrequency());
  EXPECT_GT(g_PerfFrequency, 0);
}

TEST_F(PerfCounterTest, SamplesAndMeasures) {
  InitPerformanceFrequency();
  QD_PerformanceCounter unsampled(false);
  EXPECT_EQ(unsampled.count, 0);

  clock_->nanos = 5'000'000'000ull;
  QD_PerformanceCounter start(true);
  // The fake clock stands still between the two readings, so they must be equal and not merely
  // close.
  EXPECT_EQ(start.count, plat::QueryPerformanceCounter());
  clock_->nanos += 2'500'999'999ull;  // 2500.999999 ms: truncated
  QD_PerformanceCounter now(false);
  EXPECT_EQ(now.Sample(), TRUE);
  EXPECT_EQ(now.ElapsedMs(start), 2500);
  EXPECT_EQ(start.ElapsedMs(now), -2500);  // toward zero, not -2501
  EXPECT_EQ(now.DiffMs(&start.count), 2500);
}

TEST_F(PerfCounterTest, DiffMsByFrequency) {
  // The result is (count - raw) * 1000 / frequency, with the fraction dropped: 10 ticks at
  // frequency 3 give 10000 / 3 = 3333, and 1999999 ticks at 1000000000 give 1. In the last row the
  // difference is 2^64 - 1, so the result stops at the largest i64 instead of wrapping.
  struct Case { i64 frequency; i64 count; i64 raw; i64 want; };
  const Case cases[] = {
      {1000, 1500, 500, 1000},
      {3, 10, 0, 3333},
      {3, 0, 10, -3333},
      {1'000'000'000, 1'999'999, 0, 1},
      {1, 5, 0, 5000},
      {0, 5, 0, 5000},    // no frequency divides by 1
      {-7, 5, 0, 5000},
      // Readings far apart: the product needs more than 64 bits.
      {1'000'000'000, std::numeric_limits<i64>::max(), 0, std::numeric_limits<i64>::max() / 1'000'000},
      {1, std::numeric_limits<i64>::max(), std::numeric_limits<i64>::min(), std::numeric_limits<i64>::max()},
  };
  for (const Case& c : cases) {
    g_PerfFrequency = c.frequency;
    QD_PerformanceCounter t(false);
    t.count = c.count;
    EXPECT_EQ(t.DiffMs(&c.raw), c.want) << "frequency " << c.frequency << " count " << c.count;
  }
  g_PerfFrequency = 1000;
  QD_PerformanceCounter t(false);
  t.count = 2000;
  // A null reading counts as 0: 2000 * 1000 / 1000 = 2000.
  EXPECT_EQ(t.DiffMs(nullptr), 2000);
}

TEST_F(PerfCounterTest, VirtualDestructionThroughTheBase) {
  struct Counted : QD_PerformanceCounter {
    explicit Counted(int* n) : QD_PerformanceCounter(false), n_(n) {}
    ~Counted() override { ++*n_; }
    int* n_;
  };
  int destroyed = 0;
  std::unique_ptr<QD_PerformanceCounter> p = std::make_unique<Counted>(&destroyed);
  // Deleting through the base pointer reaches ~Counted only because the base destructor is
  // virtual.
  p.reset();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
