// Benchmarks of the kernel-object layer: uncontended mutex lock/unlock, an
// event ping-pong between two threads, and a wait-any over the server's four
// worker objects.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel_objects.h"

namespace {

using namespace plat;

void UseBenchNamespace() { SetObjectNamespace("kbench-" + std::to_string(getpid())); }

void BM_MutexLockUnlock(benchmark::State& state) {
  Handle mutex = CreateMutex(false);
  for (auto _ : state) {
    LockMutex(mutex, kInfinite);
    ReleaseMutex(mutex);
  }
}
BENCHMARK(BM_MutexLockUnlock);

// Baseline: a plain std::mutex (not recursive, no abandonment, no timed lock).
void BM_BaselineStdMutex(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_BaselineStdMutex);

void BM_NamedMutexLockUnlock(benchmark::State& state) {
  UseBenchNamespace();
  Handle mutex = CreateMutex(false, "bench mutex");
  for (auto _ : state) {
    LockMutex(mutex, kInfinite);
    ReleaseMutex(mutex);
  }
}
BENCHMARK(BM_NamedMutexLockUnlock);

// The other side of a ping-pong: answers every ping with a pong.
struct PingPong {
  Handle ping;
  Handle pong;
  std::atomic<bool> stop{false};
  static u32 Answer(void* arg) {
    auto* self = static_cast<PingPong*>(arg);
    while (WaitForSingle(self->ping, kInfinite) == kWaitObject0 && !self->stop.load()) {
      SetEvent(self->pong);
    }
    return 0;
  }
};

void RunPingPong(benchmark::State& state, PingPong& game) {
  Handle thread = CreateThread(&PingPong::Answer, &game);
  for (auto _ : state) {
    SetEvent(game.ping);
    WaitForSingle(game.pong, kInfinite);
  }
  game.stop.store(true);
  SetEvent(game.ping);
  JoinThread(thread, kInfinite);
  state.SetItemsProcessed(state.iterations());
}

void BM_EventPingPong(benchmark::State& state) {
  PingPong game;
  game.ping = CreateEvent(false, false);
  game.pong = CreateEvent(false, false);
  RunPingPong(state, game);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_NamedEventPingPong(benchmark::State& state) {
  UseBenchNamespace();
  PingPong game;
  game.ping = CreateEvent(false, false, "bench ping");
  game.pong = CreateEvent(false, false, "bench pong");
  RunPingPong(state, game);
}
BENCHMARK(BM_NamedEventPingPong)->UseRealTime();

// Baseline: the same ping-pong on a std::condition_variable pair.
void BM_BaselineCondvarPingPong(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable cv;
  int turn = 0;  // guarded by lock: 1 = ping waiting, 2 = pong waiting, 3 = stop
  std::thread answer([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      cv.wait(hold, [&] { return turn == 1 || turn == 3; });
      if (turn == 3) return;
      turn = 2;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> hold(lock);
    turn = 1;
    cv.notify_all();
    cv.wait(hold, [&] { return turn == 2; });
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    turn = 3;
  }
  cv.notify_all();
  answer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineCondvarPingPong)->UseRealTime();

// The server worker's wait set with the message-queued event (last) signalled.
void BM_WaitForMultipleLastSignalled(benchmark::State& state) {
  Handle set[4] = {CreateEvent(true, false), CreateWaitableTimer(false),
                   CreateEvent(true, false), CreateEvent(true, true)};
  SetTimerMs(set[1], 30'000);
  for (auto _ : state) benchmark::DoNotOptimize(WaitForMultiple(set, 4, 10'000));
}
BENCHMARK(BM_WaitForMultipleLastSignalled);

}  // namespace
