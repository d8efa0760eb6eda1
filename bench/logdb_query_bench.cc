// A time-range query over 1,000,000 System log records through the log-database
// command interface (open, query, results at the host's list slot), on this
// machine and through a server over loopback (a logged-in client link), beside
// the same SELECT stepped through the SQLite library directly in the same run
// (the query's class mask 0 asks for the nine System codes, so the SELECT names
// them).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>

#include <memory>

#include "QDLQLServer.h"
#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "commands/net_command_table.h"
#include "companions/NetWeave/NetWeave.h"
#include "core/app_folders.h"
#include "media/mdb_params.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/media/log_db_fixture.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace logdb_fixture;

constexpr int kDays = 4;
constexpr int kPerDay = 250000;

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
class Accounts : public IQCallBack_8500 {
 public:
  uint16_t CheckAccount2(uint32_t, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock)) return 1;
    user->rights = 0x0100;
    return 0;
  }
};
class BenchServer : public QDServer {
 public:
  BenchServer(IQCallBack* host, const QDServerOptions& options) : QDServer(0, host, 1, options) {}
  ~BenchServer() override { Shutdown(); }
};

// The day files, the settings naming their folder, and (made on first use) a
// server on loopback with a client logged in whose link takes log results.
struct Sample {
  server_test::ServerEnv env;
  fixtures::TempDir logs;
  PlainHooks hooks;
  NoCrypto crypto;
  Accounts accounts;
  IQCallBack_8500 owner;
  std::unique_ptr<BenchServer> server;
  QDClientData client;
  u32 transport = 0;
  Sample() {
    env.WriteWindowsFile("QenMulti.ini", "[MDB]\nLocation=" + plat::ToWindowsPath(logs.path()) + "\n");
    env.WriteProgramFile("QenLan.ini", "[Security]\nAllowLegacyLogin=1\n");
    for (int d = 0; d < kDays; ++d)
      Write(logs.path(), 20240301 + d, 0, SystemDay(2024, 3, static_cast<u16>(1 + d), kPerDay, 3 + d));
  }
  QDClient* Link() {
    if (client.client() != nullptr) return client.client();
    if (!WsInitialize(0) || (transport = StartIocpClient()) == 0) return nullptr;
    QDServerOptions options;
    options.timing = server_test::FastTiming();
    options.hooks = &hooks;
    server = std::make_unique<BenchServer>(&accounts, options);
    if (!server->Start(0, 0, 0, 0)) return nullptr;
    QDClientParams params;
    params.host = "127.0.0.1";
    params.port = server->ListenPort();
    params.user = "bench";
    params.password = "bench";
    params.callback_level = 2;
    params.callback_owner = &owner;
    QDClientOptions o;
    o.timing.reply_timeout_ms = 10000;
    o.client_transport = transport;
    o.crypto = &crypto;
    client = QDClientData(params, o);
    return client.client();
  }
};

Sample& TheSample() {
  static Sample* sample = new Sample();  // lives to the end of the process (its server too)
  return *sample;
}

class Sink : public IQCallBack_8500 {
 public:
  void OnSystemLogList(const void* p) override {
    auto* a = static_cast<const MdbListArgs*>(p);
    std::lock_guard<std::mutex> lock(mu);
    records += a->n;
    if (a->value2 != 0) {
      done = true;
      cv.notify_all();
    }
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  std::mutex mu;
  std::condition_variable cv;
  i64 records = 0;
  bool done = false;
};

void Query(benchmark::State& state, QDBasicClient* link) {
  i64 total = 0;
  for (auto _ : state) {
    Sink sink;
    MdbOpenParams open{1, 0, &sink};
    NetMdbContext context{};
    context.link = link;
    if (QenNetMDB_Command2(NETMDB_OPEN, &context, &open) != 1) {
      state.SkipWithError("open failed");
      return;
    }
    MdbQueryParams p{};
    p.start = TimeOf(2024, 3, 1);
    p.end = TimeOf(2024, 3, 4, 23, 59, 59);
    if (QenNetMDB_Command2(NETMDB_QUERY_SYSTEM, &context, &p) != 1) {
      state.SkipWithError("query refused");
      return;
    }
    sink.Wait();
    QenNetMDB_Command2(NETMDB_CLOSE, &context, nullptr);
    total += sink.records;
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_CommandInterfaceQuery(benchmark::State& state) {
  TheSample();
  Query(state, nullptr);
}
BENCHMARK(BM_CommandInterfaceQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same query asked of a server over loopback: its results stream back as
// list answers and reach the host's slot on the client link's thread.
void BM_RemoteQuery(benchmark::State& state) {
  QDClient* link = TheSample().Link();
  if (link == nullptr) {
    state.SkipWithError("no logged-in link");
    return;
  }
  Query(state, link);
}
BENCHMARK(BM_RemoteQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_SqliteDirect(benchmark::State& state) {
  Sample& sample = TheSample();
  i64 total = 0;
  const i64 from = MsOf(2024, 3, 1), to = MsOf(2024, 3, 4, 23, 59, 59);
  for (auto _ : state) {
    for (int d = 0; d < kDays; ++d) {
      sqlite3* db = nullptr;
      sqlite3_open_v2(sample.logs.Child("Sys2024030" + std::to_string(1 + d) + ".mdb").c_str(), &db,
                      SQLITE_OPEN_READONLY, nullptr);
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT time, event_code, text, v1, v2, v3, v4, flag FROM System WHERE time >= ?1 AND "
                         "time <= ?2 AND event_code IN (203, 204, 209, 210, 232, 234, 235, 236, 237) "
                         "ORDER BY time, rowid",
                         -1, &s, nullptr);
      sqlite3_bind_int64(s, 1, from);
      sqlite3_bind_int64(s, 2, to);
      i64 sum = 0;
      while (sqlite3_step(s) == SQLITE_ROW) {
        sum += sqlite3_column_int64(s, 0) + sqlite3_column_int64(s, 1) + sqlite3_column_bytes(s, 2);
        for (int c = 3; c < 8; ++c) sum += sqlite3_column_int64(s, c);
        ++total;
      }
      benchmark::DoNotOptimize(sum);
      sqlite3_finalize(s);
      sqlite3_close(db);
    }
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SqliteDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
