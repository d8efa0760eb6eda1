// Mutexes: robust recursive pthread mutexes with the Windows results, shared
// by unnamed mutexes and the named ones in shared memory. Ownership per thread
// is tracked in a small per-thread table so that ReleaseMutex by a thread that
// does not own the mutex fails without touching it.
#include <errno.h>
#include <time.h>

#include "platform/kernel_object_impl.h"
#include "platform/timed_lock.h"

namespace plat {

// Mutexes the calling thread holds and how often. Trivially destructible, so
// that it stays usable in the thread's last moments (other thread-local
// destructors may still release mutexes).
struct HeldMutex {
  const MutexObject* mutex;
  u32 count;
};
constexpr u32 kMaxHeldMutexes = 64;
static thread_local HeldMutex t_held[kMaxHeldMutexes];
static thread_local u32 t_held_count = 0;

namespace {

HeldMutex* FindHeld(const MutexObject* mutex) {
  for (u32 i = 0; i < t_held_count; ++i) {
    if (t_held[i].mutex == mutex) return &t_held[i];
  }
  return nullptr;
}

void DropHeld(HeldMutex* entry) {
  *entry = t_held[t_held_count - 1];
  --t_held_count;
}

timespec MonotonicDeadline(u32 timeout_ms) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += timeout_ms / 1000;
  ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1'000'000;
  if (ts.tv_nsec >= 1'000'000'000) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1'000'000'000;
  }
  return ts;
}

}  // namespace

bool MutexObject::InitRobust(pthread_mutex_t* mutex, bool pshared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(
                &attr, pshared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

LockResult MutexObject::Lock(u32 timeout_ms) {
  if (mutex_ == nullptr) return LockResult::kFailed;
  HeldMutex* held = FindHeld(this);
  if (held == nullptr && t_held_count == kMaxHeldMutexes) return LockResult::kFailed;
  int rc;
  if (timeout_ms == 0) {
    rc = pthread_mutex_trylock(mutex_);
  } else if (timeout_ms == kInfinite) {
    rc = pthread_mutex_lock(mutex_);
  } else {
    const timespec deadline = MonotonicDeadline(timeout_ms);
    rc = LockMutexUntilMonotonic(mutex_, &deadline);
  }
  bool abandoned = false;
  switch (rc) {
    case 0:
      break;
    case EOWNERDEAD:
      // The owner died holding it; we own it now (once). Make it usable again.
      if (pthread_mutex_consistent(mutex_) != 0) {
        pthread_mutex_unlock(mutex_);
        return LockResult::kFailed;
      }
      abandoned = true;
      break;
    case EBUSY:
    case ETIMEDOUT:
      return LockResult::kTimedOut;
    default:  // EAGAIN (recursion limit), ENOTRECOVERABLE, EINVAL
      return LockResult::kFailed;
  }
  NoteAcquired(held, abandoned);
  return abandoned ? LockResult::kAcquiredAbandoned : LockResult::kAcquired;
}

void MutexObject::NoteAcquired(HeldMutex* held, bool abandoned) {
  if (abandoned || held == nullptr) {
    // A fresh acquisition (an abandoned mutex can only be fresh for us: the
    // dead owner's table died with it).
    if (held != nullptr) DropHeld(held);
    t_held[t_held_count++] = HeldMutex{this, 1};
    keep_alive_ = shared_from_this();
  } else {
    ++held->count;
  }
}

bool MutexObject::AdoptInitialOwnership() {
  if (t_held_count == kMaxHeldMutexes) {
    pthread_mutex_unlock(mutex_);
    return false;
  }
  NoteAcquired(nullptr, false);
  return true;
}

bool MutexObject::Release() {
  if (mutex_ == nullptr) return false;
  HeldMutex* held = FindHeld(this);
  if (held == nullptr) return false;  // ERROR_NOT_OWNER
  std::shared_ptr<KernelObject> drop;
  if (held->count == 1) {
    DropHeld(held);
    drop = std::move(keep_alive_);
  } else {
    --held->count;
  }
  // Fails only when the table lies about ownership (a forked child that
  // inherited the parent's table); the entry is gone then, which is the truth.
  const bool unlocked = pthread_mutex_unlock(mutex_) == 0;
  return unlocked;  // `drop` may free the object now, after the unlock
}

u32 MutexObject::WaitOne(u32 timeout_ms) {
  switch (Lock(timeout_ms)) {
    case LockResult::kAcquired:
      return kWaitObject0;
    case LockResult::kAcquiredAbandoned:
      return kWaitAbandoned0;
    case LockResult::kTimedOut:
      return kWaitTimeout;
    case LockResult::kFailed:
      break;
  }
  return kWaitFailed;
}

LocalMutex::~LocalMutex() {
  if (initialised_) pthread_mutex_destroy(&storage_);
}

bool LocalMutex::Init() {
  initialised_ = InitRobust(&storage_, false);
  if (initialised_) mutex_ = &storage_;
  return initialised_;
}

Handle CreateMutex(bool initial_owner, const char* name, CreateStatus* status) {
  if (name != nullptr && name[0] != '\0') {
    return CreateNamedMutex(initial_owner, name, false, status);
  }
  auto mutex = std::make_shared<LocalMutex>();
  if (!mutex->Init()) {
    if (status != nullptr) *status = CreateStatus::kFailed;
    return Handle();
  }
  if (initial_owner && mutex->Lock(0) != LockResult::kAcquired) {
    if (status != nullptr) *status = CreateStatus::kFailed;
    return Handle();
  }
  if (status != nullptr) *status = CreateStatus::kCreated;
  return Handle(std::move(mutex));
}

Handle OpenMutex(const char* name, CreateStatus* status) {
  if (name == nullptr || name[0] == '\0') {
    if (status != nullptr) *status = CreateStatus::kNotFound;
    return Handle();
  }
  return CreateNamedMutex(false, name, true, status);
}

LockResult LockMutex(const Handle& mutex, u32 timeout_ms) {
  if (mutex.kind() != ObjectKind::kMutex) return LockResult::kFailed;
  return static_cast<MutexObject*>(mutex.get())->Lock(timeout_ms);
}

bool ReleaseMutex(const Handle& mutex) {
  if (mutex.kind() != ObjectKind::kMutex) return false;
  return static_cast<MutexObject*>(mutex.get())->Release();
}

}  // namespace plat
