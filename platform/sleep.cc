// SleepMilliseconds over clock_nanosleep with an absolute monotonic deadline.
#include "platform/sleep.h"

#include <cerrno>
#include <ctime>

namespace plat {

void SleepMilliseconds(std::uint32_t ms) {
  if (ms == 0) return;
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // clock_nanosleep returns the error number itself; EINTR means a signal came.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace plat
