// The event-database road over loopback against a 100,000-record database (one
// event a minute, every tenth deleted): the recorded days of a month (DB
// command 12) and the events of a day (DB command 3) asked of a server through a
// logged-in client link, each beside the same local command in the same run.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/server/event_db_road.h"
#include "tools/samplegen/event_db_writer.h"

namespace {

constexpr u32 kRecords = 100000;
constexpr u32 kMonthStart = 20090200;  // days after it: February and March
constexpr u32 kDay = 20090210;

// No crypto module in the benchmark: the server offers no key, and the plain
// login that the settings allow is used (the login is not what is measured).
class NoCrypto : public ClientCrypto {
 public:
  u32 Init(u32, u32) override { return 0; }
  void Uninit(u32) override {}
  QdCryptResult* Encrypt(u32, const u8*, u32, const u8*, u32) override { return nullptr; }
  void Free(QdCryptResult*) override {}
};
class PlainHooks : public server_test::FakeHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
  u32 CrypInit(u32, u32) override { return 0; }
};

struct Setup {
  PlainHooks hooks;
  NoCrypto crypto;
  dbroad::Road road;
  std::unique_ptr<dbroad::Db> local;
  std::unique_ptr<dbroad::Db> remote;
  bool ok = false;

  Setup() {
    auto items = samplegen::MakeSampleEvents(kRecords, "20090102030405006", 60, 30, 0, "d:\\rec\\");
    std::vector<samplegen::DeletedRun> deleted;
    for (u32 i = 0; i < kRecords; i += 10) deleted.push_back({i, 1});
    road.WriteCamera(1, items, deleted);
    if (!road.Start(&hooks, &crypto, "AllowLegacyLogin=1\n")) return;
    local = std::make_unique<dbroad::Db>(nullptr, 1);
    remote = std::make_unique<dbroad::Db>(road.client(), 1);
    ok = local->opened() && remote->opened();
  }
};

Setup& Shared() {
  static Setup* setup = new Setup();  // lives to the end of the process
  return *setup;
}

void DaysOfMonth(benchmark::State& state, bool remote) {
  Setup& s = Shared();
  if (!s.ok) {
    state.SkipWithError("the road did not come up");
    return;
  }
  dbroad::Db& db = remote ? *s.remote : *s.local;
  size_t days = 0;
  for (auto _ : state) {
    days = db.DaysAfter(kMonthStart).size();
    benchmark::DoNotOptimize(days);
  }
  state.counters["days"] = static_cast<double>(days);
  state.SetItemsProcessed(state.iterations());
}

// alternate: each pass asks for the other of two days, so the local database
// loads the day from the file every time.
void EventsOfDay(benchmark::State& state, bool remote, bool alternate = false) {
  Setup& s = Shared();
  if (!s.ok) {
    state.SkipWithError("the road did not come up");
    return;
  }
  dbroad::Db& db = remote ? *s.remote : *s.local;
  size_t events = 0;
  u32 pass = 0;
  for (auto _ : state) {
    NetDbLoadDateParams p{};
    p.from_date = alternate && (pass++ & 1) != 0 ? kDay + 1 : kDay;
    if (db.Run(NETDB_LOAD_DATE, &p) == 0) {
      state.SkipWithError("no events");
      return;
    }
    if (remote) {
      events = static_cast<EventItemList*>(p.list0)->Items().size();
      for (void* list : {p.list0, p.list1}) QenFreeArray(kFreeArrayEventItemList, &list);
    } else {
      events = static_cast<size_t>(static_cast<EventItemArray*>(p.list0)->GetSize());
    }
    benchmark::DoNotOptimize(events);
  }
  state.counters["events"] = static_cast<double>(events);
  state.SetItemsProcessed(state.iterations());
}

void BM_DaysOfMonthLocal(benchmark::State& state) { DaysOfMonth(state, false); }
void BM_DaysOfMonthRemote(benchmark::State& state) { DaysOfMonth(state, true); }
void BM_EventsOfDayLocal(benchmark::State& state) { EventsOfDay(state, false); }
void BM_EventsOfDayLocalReload(benchmark::State& state) { EventsOfDay(state, false, true); }
void BM_EventsOfDayRemote(benchmark::State& state) { EventsOfDay(state, true); }

BENCHMARK(BM_DaysOfMonthLocal)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DaysOfMonthRemote)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EventsOfDayLocal)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EventsOfDayLocalReload)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EventsOfDayRemote)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
