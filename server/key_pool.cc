// KeyPool: the filling thread, taking a ready pair, and the stop that destroys
// what is left.
#include "server/key_pool.h"

#include <algorithm>

#include "core/utils.h"
#include "platform/kernel_objects.h"

namespace {

constexpr i32 kRefillEvent = 0;     // user event: a key was taken
constexpr u32 kIdleWakeMs = 60000;  // a full pool still looks again now and then

}  // namespace

KeyPool::KeyPool(ServerHooks* hooks, u32 context, u32 size)
    // Auto-reset user events: one wake per burst of takes is enough, since the
    // thread fills up to the size whenever it wakes.
    : QD_Thread(nullptr, FALSE, FALSE),
      hooks_(hooks),
      context_(context),
      size_(std::clamp<u32>(size, 1, kMaxSize)) {}

KeyPool::~KeyPool() { StopAndDestroyKeys(); }

BOOL KeyPool::StartFilling() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return FALSE;
  }
  return Start(QdThreadEntry, static_cast<QD_Thread*>(this), 1, FALSE).IsNull() ? FALSE : TRUE;
}

void KeyPool::StopAndDestroyKeys() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;  // a key the thread is making now is destroyed by the thread
  }
  QD_Thread::Stop(TRUE, TRUE);  // joined: no hook call of the pool after this
  std::array<u32, kMaxSize> left{};
  u32 count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left = keys_;
    count = count_;
    keys_.fill(0);
    count_ = 0;
  }
  for (u32 i = 0; i < count; ++i) hooks_->CryptDestroyKey(left[i]);
}

u32 KeyPool::Take() {
  u32 key = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return 0;
    if (count_ > 0) {
      key = keys_[--count_];
      keys_[count_] = 0;
    }
  }
  // Also when empty: a pool that failed to make keys then tries again.
  SetUserEvent(kRefillEvent);
  return key;
}

u32 KeyPool::Ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool KeyPool::StopRequested() const {
  return plat::WaitForSingle(StopEvent(), 0) == plat::kWaitObject0;
}

bool KeyPool::Fill() {
  while (!StopRequested()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_ || count_ >= size_) return true;
    }
    // Slow (tens to hundreds of ms): made with no lock held.
    const u32 key = hooks_->CryptGenKey(context_, kQdCryptFlagsDefault);
    if (key == 0) return false;
    bool kept = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopped_ && count_ < size_) {
        keys_[count_++] = key;
        kept = true;
      }
    }
    if (!kept) hooks_->CryptDestroyKey(key);
  }
  return true;
}

void KeyPool::Run() {
  const plat::Handle handles[2] = {StopEvent(), UserEvent(kRefillEvent)};
  if (handles[0].IsNull() || handles[1].IsNull()) return;
  for (;;) {
    const bool made = Fill();
    const u32 result = plat::WaitForMultiple(handles, 2, made ? kIdleWakeMs : kRetryMs);
    if (result == plat::kWaitObject0) break;
    if (result != plat::kWaitObject0 + 1 && result != plat::kWaitTimeout)
      PreciseSleep(10);  // a failed wait: do not spin
  }
}
