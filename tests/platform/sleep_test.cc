// SleepMilliseconds: never shorter than asked, and short waits stay short.
#include "platform/sleep.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(Sleep, WaitsAtLeastTheTimeAsked) {
  for (std::uint32_t ms : {0u, 1u, 14u, 15u, 40u}) {
    const auto start = std::chrono::steady_clock::now();
    plat::SleepMilliseconds(ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(ms)) << ms;
    // Generous: the machine is shared, but a short sleep must not round up to
    // a coarse timer tick of tens of milliseconds plus more.
    EXPECT_LT(took, std::chrono::milliseconds(ms + 250)) << ms;
  }
}

}  // namespace
