// KeyPool: the filling thread, taking a ready pair, and the stop that destroys
// what is left.
#include "server/key_pool.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <vector>

#include "core/utils.h"
#include "platform/kernel_objects.h"
#include "platform/immortal.h"

namespace {

constexpr i32 kRefillEvent = 0;     // user event: a key was taken
constexpr u32 kIdleWakeMs = 60000;  // a full pool still looks again now and then

// The pools whose threads run now, for the process's exit. The crypto library
// cleans itself up from an exit handler it registers when it is first used;
// that handler runs before the library's own unload hook stops the servers, and
// a pool thread still generating then would run on a torn-down crypto library.
// ExitGuard is made at the first pool start, after the first crypto context (so
// after that handler was registered), and is therefore destroyed before the
// handler runs: it stops every pool's thread first. The list itself is never
// freed, since the servers' own stops come after the guard.
//
// Lock order: the list's lock -> a pool's lock (StopAll marks each pool stopped).
class RunningPools {
 public:
  static RunningPools& Get() {
    static RunningPools* pools = plat::Immortal(new RunningPools());  // never freed, see above
    return *pools;
  }
  // False once the process exits: no pool starts then.
  bool Add(KeyPool* pool) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exiting_) return false;
    try {
      pools_.push_back(pool);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Also waits for a StopAll under way, so that a pool is never stopped from
  // two threads at once.
  void Remove(KeyPool* pool) {
    std::lock_guard<std::mutex> lock(mutex_);
    pools_.erase(std::remove(pools_.begin(), pools_.end(), pool), pools_.end());
  }
  void StopAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    exiting_ = true;
    for (KeyPool* pool : pools_) pool->StopThreadAtExit();
    pools_.clear();
  }

 private:
  std::mutex mutex_;
  // Guarded by mutex_:
  std::vector<KeyPool*> pools_;
  bool exiting_ = false;
};

struct ExitGuard {
  ~ExitGuard() { RunningPools::Get().StopAll(); }
};

}  // namespace

KeyPool::KeyPool(ServerHooks* hooks, u32 context, u32 size, u32 threads)
    : hooks_(hooks),
      context_(context),
      size_(std::clamp<u32>(size, 1, kMaxSize)),
      threads_(std::clamp<u32>(threads, 1, size_)) {}

KeyPool::~KeyPool() {
  StopAndDestroyKeys();
  fillers_.clear();  // joined already; no other thread reaches them now
}

BOOL KeyPool::StartFilling() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || registered_ || fillers_made_) return FALSE;
  }
  static ExitGuard exit_guard;  // made once, at the first start (see RunningPools)
  // The filler objects (auto-reset user events: one wake per burst of takes is
  // enough, since a thread fills up to the size whenever it wakes).
  try {
    for (u32 i = 0; i < threads_; ++i) fillers_.push_back(std::make_unique<Filler>(this));
  } catch (const std::bad_alloc&) {
    fillers_.clear();
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fillers_made_ = true;
  }
  if (!RunningPools::Get().Add(this)) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registered_ = true;
  }
  u32 started = 0;
  for (const auto& filler : fillers_) {
    if (!filler->Start(QdThreadEntry, static_cast<QD_Thread*>(filler.get()), 1, FALSE).IsNull()) ++started;
  }
  if (started == 0) {
    StopAndDestroyKeys();
    return FALSE;
  }
  return TRUE;
}

void KeyPool::StopFillers() {
  for (const auto& filler : fillers_) filler->QD_Thread::Stop(TRUE, TRUE);
}

void KeyPool::WakeFillers() {
  for (const auto& filler : fillers_) filler->SetUserEvent(kRefillEvent);
}

void KeyPool::StopThreadAtExit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  StopFillers();  // the keys left are destroyed by StopAndDestroyKeys
}

void KeyPool::StopAndDestroyKeys() {
  bool registered = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;  // a key a thread is making now is destroyed by that thread
    registered = registered_;
    registered_ = false;
  }
  changed_.notify_all();
  if (registered) RunningPools::Get().Remove(this);
  StopFillers();  // joined: no hook call of the pool after this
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

u32 KeyPool::Take(u32 wait_ms) {
  u32 key = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (count_ == 0 && generating_ > 0 && wait_ms > 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                        [&] { return stopped_ || count_ > 0 || generating_ == 0; });
    }
    if (stopped_ || !fillers_made_) return 0;
    if (count_ > 0) {
      key = keys_[--count_];
      keys_[count_] = 0;
    }
  }
  // Also when empty: a pool that failed to make keys then tries again.
  WakeFillers();
  return key;
}

u32 KeyPool::Ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool KeyPool::Fill(Filler* filler) {
  while (plat::WaitForSingle(filler->StopEvent(), 0) != plat::kWaitObject0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The keys being made count: the threads together never make more than
      // the pool holds.
      if (stopped_ || count_ + generating_ >= size_) return true;
      ++generating_;
    }
    // Slow (tens to hundreds of ms): made with no lock held.
    const u32 key = hooks_->CryptGenKey(context_, kQdCryptFlagsDefault);
    bool kept = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --generating_;
      if (key != 0 && !stopped_ && count_ < size_) {
        keys_[count_++] = key;
        kept = true;
      }
    }
    changed_.notify_all();
    if (key == 0) return false;
    if (!kept) hooks_->CryptDestroyKey(key);
  }
  return true;
}

void KeyPool::RunFiller(Filler* filler) {
  const plat::Handle handles[2] = {filler->StopEvent(), filler->UserEvent(kRefillEvent)};
  if (handles[0].IsNull() || handles[1].IsNull()) return;
  for (;;) {
    const bool made = Fill(filler);
    const u32 result = plat::WaitForMultiple(handles, 2, made ? kIdleWakeMs : kRetryMs);
    if (result == plat::kWaitObject0) break;
    if (result != plat::kWaitObject0 + 1 && result != plat::kWaitTimeout)
      PreciseSleep(10);  // a failed wait: do not spin
  }
}
