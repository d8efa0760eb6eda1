// KeyPool: key pairs of a server's key exchange made ahead of time on a thread
// of their own, so that the first 4/3 of a new link takes a ready pair instead
// of making one on the server's worker.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>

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
class KeyPool : private QD_Thread {
 public:
  // The largest pool a setting may ask for; larger requests are lowered to it.
  static constexpr u32 kMaxSize = 8;
  // Pause after a generation failed before the next try (a missing or broken
  // crypto module must not make the thread spin).
  static constexpr u32 kRetryMs = 1000;

  // `hooks` must outlive the pool; `context` is the crypto context the keys are
  // made in and must stay live until StopAndDestroyKeys has returned. `size` is
  // the number of pairs kept ready, 1 to kMaxSize (0 is raised to 1, more is
  // lowered to kMaxSize). Nothing runs until StartFilling.
  KeyPool(ServerHooks* hooks, u32 context, u32 size);
  // StopAndDestroyKeys.
  ~KeyPool() override;

  KeyPool(const KeyPool&) = delete;
  KeyPool& operator=(const KeyPool&) = delete;

  // Starts the thread that fills the pool and refills it after every take.
  // FALSE when the thread could not start; Take then always answers 0.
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

 private:
  void Run() override;
  // Makes keys until the pool is full or the thread is told to stop. False
  // when a generation failed.
  bool Fill();
  bool StopRequested() const;

  ServerHooks* const hooks_;
  const u32 context_;
  const u32 size_;

  std::mutex mutex_;
  // Guarded by mutex_:
  std::array<u32, kMaxSize> keys_{};  // the ready keys, keys_[0 .. count_)
  u32 count_ = 0;
  bool stopped_ = false;     // no key enters or leaves after it is set
  bool registered_ = false;  // in the list of running pools
  bool generating_ = false;  // the thread is making a key now
  std::condition_variable changed_;  // count_, generating_ or stopped_ changed
};
