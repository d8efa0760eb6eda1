// KeyPool: key pairs of a server's key exchange made ahead of time on threads
// of their own, so that the first 4/3 of a new link takes a ready pair instead
// of making one on the server's worker.
#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/qd_thread.h"
#include "core/qd_types.h"
#include "server/server_hooks.h"

// One pool per server: its keys are made in that server's crypto context, and a
// context takes its keys with it when it is released, so the pool lives exactly
// as long as the context it fills from.
//
// Threads: Take and Ready may be called on any thread; StartFilling and
// StopAndDestroyKeys on the owner's thread (not at the same time as each other).
// The pool's own lock is never held while a hook runs or another lock is taken,
// and nobody takes it while holding the server lock; only the process's list of
// running pools (key_pool.cc, stopped at process exit) is taken before it.
class KeyPool {
 public:
  // The largest pool a setting may ask for; larger requests are lowered to it.
  static constexpr u32 kMaxSize = 8;
  // Pause after a generation failed before the next try (a missing or broken
  // crypto module must not make the thread spin).
  static constexpr u32 kRetryMs = 1000;

  // `hooks` must outlive the pool; `context` is the crypto context the keys are
  // made in and must stay live until StopAndDestroyKeys has returned. `size` is
  // the number of pairs kept ready, 1 to kMaxSize (0 is raised to 1, more is
  // lowered to kMaxSize). `threads` make keys side by side (1 to size; a
  // generation takes one core for tens to hundreds of ms, so a burst of new
  // links is served that many times faster). Nothing runs until StartFilling.
  KeyPool(ServerHooks* hooks, u32 context, u32 size, u32 threads = 1);
  // StopAndDestroyKeys.
  ~KeyPool();

  KeyPool(const KeyPool&) = delete;
  KeyPool& operator=(const KeyPool&) = delete;

  // Starts the threads that fill the pool and refill it after every take.
  // FALSE when no thread could start; Take then always answers 0.
  BOOL StartFilling();
  // Stops the thread and joins it (a generation in progress is waited for: it
  // cannot be cut short), then destroys every key still in the pool through
  // the hooks, each once. From then on Take answers 0. Idempotent.
  void StopAndDestroyKeys();
  // Stops and joins the thread, keeping the keys for StopAndDestroyKeys. Only
  // for the process's exit (key_pool.cc); Take answers 0 afterwards.
  void StopThreadAtExit();

  // A ready key, or 0 when the pool is stopped or stays empty. With the pool
  // empty while its thread is making a key, waits up to wait_ms for that key
  // (it is further on than a new generation would be); it never waits for a
  // generation that has not begun. The key is the caller's from then on: it
  // destroys it with ServerHooks::CryptDestroyKey (or lets the context's
  // release take it).
  u32 Take(u32 wait_ms = 0);
  // The number of pairs ready now.
  u32 Ready();
  u32 size() const { return size_; }
  u32 threads() const { return threads_; }

 private:
  // One filling thread; owned by the pool, stopped and joined by it.
  class Filler : public QD_Thread {
   public:
    explicit Filler(KeyPool* pool) : QD_Thread(nullptr, FALSE, FALSE), pool_(pool) {
      SetThreadName("qdlql-keys");
    }
    ~Filler() override { QD_Thread::Stop(TRUE, TRUE); }
    Filler(const Filler&) = delete;
    Filler& operator=(const Filler&) = delete;
    void Run() override { pool_->RunFiller(this); }
    using QD_Thread::SetUserEvent;
    using QD_Thread::StopEvent;
    using QD_Thread::UserEvent;

   private:
    KeyPool* const pool_;
  };

  void RunFiller(Filler* filler);
  // Makes keys until the pool (with the keys being made) is full or the
  // thread is told to stop. False when a generation failed.
  bool Fill(Filler* filler);
  void StopFillers();
  void WakeFillers();

  ServerHooks* const hooks_;
  const u32 context_;
  const u32 size_;
  const u32 threads_;
  // Made by StartFilling, joined by StopAndDestroyKeys / StopThreadAtExit (the
  // owner's thread, or the exit guard's).
  std::vector<std::unique_ptr<Filler>> fillers_;

  std::mutex mutex_;
  // Guarded by mutex_:
  std::array<u32, kMaxSize> keys_{};  // the ready keys, keys_[0 .. count_)
  u32 count_ = 0;
  bool stopped_ = false;     // no key enters or leaves after it is set
  bool registered_ = false;  // in the list of running pools
  u32 generating_ = 0;       // keys the threads are making now
  bool fillers_made_ = false;  // fillers_ is complete (read without the lock after it)
  std::condition_variable changed_;  // count_, generating_ or stopped_ changed
};
