// Sleeping the calling thread for a number of milliseconds.
#pragma once

#include <cstdint>

namespace plat {

// Sleeps at least `ms` milliseconds on the monotonic clock (nanosleep until an
// absolute deadline, resumed after a signal), so that short waits are as
// precise as the kernel's timer slack allows (tens of microseconds). 0 returns
// at once.
void SleepMilliseconds(std::uint32_t ms);

}  // namespace plat
