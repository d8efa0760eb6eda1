// The event list of a day through a storage talker (QenNetDbMgrDll.so to a
// qdlql-storage child over loopback), beside loading the same day from the same
// event database file locally, in the same run; a day load of the
// recording-server database beside the talker query it makes; a storage login
// beside the one key derivation it needs.
#include <benchmark/benchmark.h>

#include "eventdb/event_item_list.h"
#include "eventdb/qd_database.h"
#include "eventdb/qd_recsvr_db.h"
#include "companions/QenNetDbMgrDll/storage_login.h"
#include "platform/path_map.h"
#include "server/storage_talkers.h"
#include "tests/fixtures/storage_system.h"

namespace {

// The module linked directly (no program-folder load).
class DirectLibrary final : public StorageLibrary {
 public:
  bool Load() override { return true; }
  void Unload() override {}
  i32 Connect(const char* host, i32 port, const char* user, const char* extra, const char* password, i32 kind,
              i32* id) override {
    return QeniSCSIConnect(host, port, 0, user, extra, password, kind, id);
  }
  void Disconnect(i32 id) override { QeniSCSIDisconnect(id); }
  void RegCallBack(i32 id, CQenNetDBMgrCallback* cb) override { QeniSCSIDBMgrRegCallBack(id, cb); }
  void GetHostInfo(i32 id, i32 selector) override { QeniSCSIGetHostInfo(id, selector); }
  void GetCameraInfo(i32 id, u32 n, const char* host) override { QeniSCSIGetCameraInfo(id, n, host); }
  void GetDateList(i32 id, u32 n, const char* host, i32 c, BOOL audio) override {
    QeniSCSIGetDateList(id, n, host, c, audio);
  }
  void GetEventList(i32 id, u32 n, const char* host, i32 c, const u32 t[4], BOOL audio) override {
    QeniSCSIGetEventList(id, n, host, c, t[0], t[1], t[2], t[3], audio);
  }
  void GetEventFullpath(i32 id, u32 n, const char* host, i32 c, const u32 t[4], i32 mode) override {
    QeniSCSIGetEventFullpath(id, n, host, c, t[0], t[1], t[2], t[3], mode);
  }
};

struct World {
  fixtures::TempDir dir;
  fixtures::StorageSystem storage{dir};
  DirectLibrary library;
  StorageTalkerMan man{&library, 30000};
  std::shared_ptr<StorageTalker> talker;
  World() {
    i32 token = 0;
    if (man.Connect("127.0.0.1", static_cast<i32>(storage.port()), fixtures::StorageSystem::kUser, nullptr,
                    fixtures::StorageSystem::kPassword, 1, &token) == kTalkerOk) {
      talker = man.Find(token);
    }
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_StorageEventListThroughTalker(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.talker) {
    state.SkipWithError("no storage system");
    return;
  }
  QD_Time day;
  day.wYear = 2009, day.wMonth = 1, day.wDay = 2;
  EventItemList ordinary, repeated;
  for (auto _ : state) {
    if (!w.talker->GetEventList(1, "north", 1, false, day, &ordinary, &repeated)) {
      state.SkipWithError("query failed");
      return;
    }
    benchmark::DoNotOptimize(ordinary.GetCount());
  }
  state.counters["events"] = ordinary.GetCount();
}
BENCHMARK(BM_StorageEventListThroughTalker)->UseRealTime();

void BM_LocalEventDbSameDay(benchmark::State& state) {
  World& w = TheWorld();
  const std::string path = plat::ToWindowsPath(w.storage.Folder("north") + "/CAM01.DB");
  i32 count = 0;
  for (auto _ : state) {
    QD_DataBase db;
    if (!db.Open(path, FALSE, nullptr) || !db.LoadDay("20090102")) {
      state.SkipWithError("local open failed");
      return;
    }
    count = db.GetItemCount(0);
    benchmark::DoNotOptimize(count);
  }
  state.counters["events"] = count;
}
BENCHMARK(BM_LocalEventDbSameDay)->UseRealTime();

}  // namespace

namespace {

// Each iteration loads a day the back end does not hold (two days in turn), so
// every load asks the storage system once.
void BM_RecordingSvrDbLoadDay(benchmark::State& state) {
  World& w = TheWorld();
  QD_RecordingSvrDB db(&w.man);
  if (!w.talker || !db.OpenOnTalker(w.talker, 1, "north", 1, 0, FALSE)) {
    state.SkipWithError("no storage system");
    return;
  }
  bool second = false;
  for (auto _ : state) {
    if (!db.LoadDay(second ? 20090103 : 20090102)) {
      state.SkipWithError("load failed");
      return;
    }
    second = !second;
    benchmark::DoNotOptimize(db.GetItemCount(0));
  }
}
BENCHMARK(BM_RecordingSvrDbLoadDay)->UseRealTime();

// A whole storage login (connect, challenge, both proofs) and disconnect.
void BM_StorageLogin(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    i32 id = -1;
    if (QeniSCSIConnect("127.0.0.1", static_cast<i32>(w.storage.port()), 0, fixtures::StorageSystem::kUser, nullptr,
                        fixtures::StorageSystem::kPassword, 1, &id) != kNetDbConnected) {
      state.SkipWithError("login failed");
      return;
    }
    QeniSCSIDisconnect(id);
  }
}
BENCHMARK(BM_StorageLogin)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline of a login: the account key derived once at the default cost.
void BM_AccountKeyDerivation(benchmark::State& state) {
  u8 salt[storage_wire::kSaltBytes] = {1, 2, 3};
  u8 key[storage_wire::kKeyBytes];
  for (auto _ : state) {
    storage_wire::DeriveAccountKey("s3cret-pass", 11, salt, 200000, key);
    benchmark::DoNotOptimize(key[0]);
  }
}
BENCHMARK(BM_AccountKeyDerivation)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
