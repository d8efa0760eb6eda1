// Throughput of the message stores: enqueue and dequeue through the received
// queue as the worker does it, and park / take-by-id in the parked store.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "protocol/qd_received_management.h"
#include "protocol/qd_sent_management.h"

namespace {

// Drives two stores with messages that carry a filled 64-byte header. The queue benchmarks call
// Add, then GetNext, then Done, reusing one record for the fetches and resetting it after the
// loop; the parked-store benchmark wraps each message in a record and takes it back by id. Only
// the header is written, so size must be at least 64.
u8* Msg(u32 size) {
  u8* m = NetMsgAlloc(size);
  NetMsgHeader h(kNetCatAvi, 7, size, 0);
  std::memcpy(m, &h, 64);
  return m;
}

void BM_EnqueueDequeue(benchmark::State& state) {
  const u32 size = static_cast<u32>(state.range(0));
  QD_ReceivedManagement store;
  NetMsgRecord receive;
  for (auto _ : state) {
    store.Add(1, Msg(size), size);
    store.GetNext(&receive);
    store.Done(TRUE);
  }
  receive.Reset(TRUE);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnqueueDequeue)->Arg(104)->Arg(4096);

void BM_QueueDepth(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  QD_ReceivedManagement store;
  NetMsgRecord receive;
  for (auto _ : state) {
    // The first argument cycles through 0 to 3, so a depth of 64 adds 16 messages for each value.
    for (int i = 0; i < depth; ++i) store.Add(static_cast<u32>(i % 4), Msg(104), 104);
    while (store.GetNext(&receive)) store.Done(TRUE);
  }
  receive.Reset(TRUE);
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_QueueDepth)->Arg(64)->Arg(1024);

void BM_ParkTake(benchmark::State& state) {
  const int parked = static_cast<int>(state.range(0));
  QD_SentManagement store;
  std::vector<u8*> keep;
  for (int i = 0; i < parked; ++i) {
    NetMsgRecord r(1, Msg(104), 104);
    store.Park(static_cast<uintptr_t>(i + 1), &r);
  }
  // Starts far above the parked ids, which end at 256 at most, and rises by one each pass, so no
  // id repeats.
  uintptr_t id = 1000000;
  for (auto _ : state) {
    NetMsgRecord r(2, Msg(104), 104);
    store.Park(id, &r);
    NetMsgRecord out;
    store.TakeById(id, &out);
    out.Reset(TRUE);
    ++id;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParkTake)->Arg(0)->Arg(16)->Arg(256);

void BM_CancelScan(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  QD_ReceivedManagement store;
  for (int i = 0; i < depth; ++i) store.Add(1, Msg(104), 104);
  for (auto _ : state) benchmark::DoNotOptimize(store.CancelAvi(1, 0xDEAD));
  // One call counts as depth items, so the rate is per queued message: at depth 1024 each
  // CancelAvi adds 1024.
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_CancelScan)->Arg(64)->Arg(1024);

}  // namespace
