// A mutex lock with a deadline on the monotonic clock. Under ThreadSanitizer the
// lock is taken with pthread_mutex_timedlock against the wall clock instead:
// the sanitizer of this toolchain does not see pthread_mutex_clocklock, and a
// lock it does not see makes every access the mutex guards look like a race.
#pragma once

#include <pthread.h>
#include <time.h>

#if defined(__SANITIZE_THREAD__)
#define QDLQL_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QDLQL_TSAN_BUILD 1
#endif
#endif

namespace plat {

// pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline) with its results
// (0, ETIMEDOUT, EOWNERDEAD, ...).
inline int LockMutexUntilMonotonic(pthread_mutex_t* mutex, const timespec* deadline) {
#if defined(QDLQL_TSAN_BUILD)
  // The same deadline on the wall clock (a clock step during the wait moves it;
  // only the sanitizer build has this flaw).
  timespec now_mono{};
  timespec now_real{};
  clock_gettime(CLOCK_MONOTONIC, &now_mono);
  clock_gettime(CLOCK_REALTIME, &now_real);
  long long left_ns = (static_cast<long long>(deadline->tv_sec) - now_mono.tv_sec) * 1000000000LL +
                      (deadline->tv_nsec - now_mono.tv_nsec);
  if (left_ns < 0) left_ns = 0;
  long long at_ns = static_cast<long long>(now_real.tv_nsec) + left_ns % 1000000000LL;
  timespec real_deadline{};
  real_deadline.tv_sec = now_real.tv_sec + static_cast<time_t>(left_ns / 1000000000LL + at_ns / 1000000000LL);
  real_deadline.tv_nsec = static_cast<long>(at_ns % 1000000000LL);
  return pthread_mutex_timedlock(mutex, &real_deadline);
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
#endif
}

}  // namespace plat
