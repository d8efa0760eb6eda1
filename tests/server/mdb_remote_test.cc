// The log-database family end to end: a real server over loopback serves
// generated day files to a logged-in client whose link has a callback owner.
// Remote answers are compared with the local ones and with SQL on the same
// files (lists and time lines); a query stopped while it streams, a handle
// closed while its results stream, the link closed mid-query, and peers too
// old for the family.
#include <sqlite3.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "QDLQLServer.h"
#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "commands/net_command_table.h"
#include "companions/NetWeave/NetWeave.h"
#include "media/mdb_params.h"
#include "protocol/mdb_format.h"
#include "server/qd_file_management.h"
#include "tests/media/log_db_fixture.h"
#include "tests/server/real_crypto.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;
using namespace logdb_fixture;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "log reader";
constexpr int kDayRecords = 2500;

class Hooks : public RealCryptoHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};

class AccountHost : public IQCallBack_8500 {
 public:
  uint16_t CheckAccount2(uint32_t, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock)) return 1;
    if (std::string(user->user_name) != kUser || std::string(user->password) != kPassword) return 1;
    user->rights = 0x0100;  // a playback user: no right of its own is needed for the logs
    return 0;
  }
};

class RecorderServer : public QDServer {
 public:
  RecorderServer(IQCallBack* host, const QDServerOptions& options) : QDServer(0, host, 1, options) {}
  ~RecorderServer() override { Shutdown(); }
};

// Camera-monitor and counter records of a day, spread over it.
std::vector<mdb::MonitorRecord> MonitorDay(u16 y, u16 mo, u16 d, int count) {
  static const u32 kCodes[] = {0, 6, 10, 11, 14, 12, 2};
  std::vector<mdb::MonitorRecord> out(count);
  const i64 day = MsOf(y, mo, d);
  for (int i = 0; i < count; ++i) {
    mdb::MonitorRecord& r = out[i];
    r.time = OleOfMs(day + static_cast<i64>(i) * (kMsPerDay / count));
    r.event_code = kCodes[(i * 5) % 7];
    r.channel = 1 + i % 4;
    r.value = 0;
    std::snprintf(r.text, sizeof r.text, "camera %d event %d", 1 + i % 4, i);
    r.flag = i % 9 == 0 ? 1 : 0;
  }
  return out;
}
std::vector<mdb::CounterRecord> CounterDay(u16 y, u16 mo, u16 d, int count) {
  std::vector<mdb::CounterRecord> out(count);
  const i64 day = MsOf(y, mo, d);
  for (int i = 0; i < count; ++i) {
    mdb::CounterRecord& r = out[i];
    r.time1 = r.time2 = OleOfMs(day + static_cast<i64>(i) * (kMsPerDay / count));
    r.values[0] = 1 + i % 3;
    r.values[1] = static_cast<u32>(i);
    r.flag = i % 7 == 0 ? 1 : 0;
  }
  return out;
}

// One result entry as a host sees it, whatever side it came from.
struct Row {
  u32 source = 0, code = 0, flag = 0;
  std::string time, text1, text2;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << r.source << "/" << r.code << "/" << r.flag << " " << r.time << " " << r.text1 << " " << r.text2;
}

// The result interface of one handle: collects every list entry and time line;
// a batch with value2 set completes the query. `hold` keeps the delivering
// thread inside the first call until released.
class Results : public IQCallBack_8500 {
 public:
  void OnSystemLogList(const void* p) override {
    auto* a = static_cast<const MdbListArgs*>(p);
    std::unique_lock<std::mutex> lock(mu_);
    for (i32 i = 0; i < a->n; ++i)
      rows.push_back({a->channels[i], a->codes[i], a->flags[i], a->times[i].ToText(), a->texts[i], ""});
    Note(lock, a->handle, a->user_value, a->value2);
  }
  void OnMonitorLogList(const void* p) override {
    auto* a = static_cast<const MdbListArgs*>(p);
    std::unique_lock<std::mutex> lock(mu_);
    for (i32 i = 0; i < a->n; ++i)
      rows.push_back({a->channels[i], a->codes[i], a->flags[i], a->times[i].ToText(), a->texts[i], "monitor"});
    Note(lock, a->handle, a->user_value, a->value2);
  }
  void OnCounterLogList(const void* p) override {
    auto* a = static_cast<const MdbCounterListArgs*>(p);
    std::unique_lock<std::mutex> lock(mu_);
    for (i32 i = 0; i < a->n; ++i) rows.push_back({a->sources[i], 0, a->flags[i], a->times[i].ToText(), "", "counter"});
    Note(lock, a->handle, a->user_value, a->value2);
  }
  void OnPosLogList(const void* p) override {
    auto* a = static_cast<const MdbList6Args*>(p);
    std::unique_lock<std::mutex> lock(mu_);
    for (i32 i = 0; i < a->n; ++i)
      rows.push_back({a->sources[i], a->pos_value_minus_1, a->flags[i], a->times[i].ToText(), a->texts1[i], a->texts2[i]});
    Note(lock, a->handle, a->user_value, a->value2);
  }
  void OnSystemLogRecord(const void* p) override {
    auto* a = static_cast<const MdbTimeLineArgs*>(p);
    std::unique_lock<std::mutex> lock(mu_);
    lines.emplace_back(a->source_key, a->start.ToText(), std::vector<u16>(a->flags, a->flags + a->c));
    Note(lock, a->handle, a->user_value, 0);
  }
  bool WaitDone() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; });
  }
  bool WaitCalls(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return calls_ >= n; });
  }
  bool WaitLines(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return lines.size() >= n; });
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = on;
    cv_.notify_all();
  }
  // Forgets what came so far (call when nothing is delivered any more).
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    rows.clear();
    lines.clear();
    done_ = false;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  bool done() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
  }
  std::vector<Row> rows;
  std::vector<std::tuple<u32, std::string, std::vector<u16>>> lines;
  uintptr_t handle = 0;
  u32 user_value = 0;

 private:
  void Note(std::unique_lock<std::mutex>& lock, uintptr_t h, u32 user, u32 last) {
    handle = h;
    user_value = user;
    ++calls_;
    if (last != 0) done_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !hold_; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool done_ = false;
  bool hold_ = false;
};

// The texts of the rows a SELECT gives over one day file, in order.
std::vector<std::string> Sql(const std::string& file, const std::string& select, i64 from, i64 to) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_bind_int64(s, 1, from);
  sqlite3_bind_int64(s, 2, to);
  while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

i64 Ms(const QD_Time& t) { return MsOf(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond); }

// One query of either kind; `ids` and `texts` may be empty.
struct Query {
  const char* name;
  i32 command;  // NETMDB_QUERY_SYSTEM, _MONITOR, _COUNTER or _POS
  u32 mode = 0;
  u32 class_mask = 0;
  u32 pos_value = 0;
  std::vector<u32> ids = {};
  std::vector<const char*> texts = {};
  QD_Time start = {}, end = {};
  const char* sql = nullptr;  // the same selection over the day file (the texts it gives)
  const char* file = nullptr;
  bool none = false;  // no record lies in the range
};

class MdbRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.WriteWindowsFile("QenMulti.ini", "[MDB]\nLocation=" + plat::ToWindowsPath(logs_.path()) + "\n");
    ASSERT_TRUE(Write(logs_.path(), 20240305, 0, SystemDay(2024, 3, 5, kDayRecords)));
    ASSERT_TRUE(Write(logs_.path(), 20240305, 1, PosDay(2024, 3, 5, 1200)));
    ASSERT_TRUE(Write(logs_.path(), 20240306, 0, SystemDay(2024, 3, 6, 60000)));
    ASSERT_TRUE(Write(logs_.path(), 20240307, 0, MonitorDay(2024, 3, 7, 1500)));
    ASSERT_TRUE(Write(logs_.path(), 20240308, 0, CounterDay(2024, 3, 8, 1500)));
    ASSERT_TRUE(WsInitialize(0));
    transport_ = StartIocpClient();
    ASSERT_NE(transport_, 0u);
    QDServerOptions options;
    options.timing = FastTiming();
    options.hooks = &hooks_;
    server_ = std::make_unique<RecorderServer>(&host_, options);
    ASSERT_TRUE(server_->Start(0, 0, 0, 0));
    port_ = server_->ListenPort();
    client_ = LogIn();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    for (auto& data : clients_) data->DeleteClient();
    clients_.clear();
    server_.reset();
    StopIocpClient(transport_);
    WsUninitialize();
  }

  QDClient* LogIn() {
    QDClientParams params;
    params.host = "127.0.0.1";
    params.port = port_;
    params.user = kUser;
    params.password = kPassword;
    params.callback_level = 2;  // log results reach only links with an owner
    params.callback_owner = &owner_;
    QDClientOptions options;
    options.timing.reply_timeout_ms = 5000;
    options.timing.wait_slice_ms = 10;
    options.timing.reply_taken_timeout_ms = 2000;
    options.timing.disconnect_wait_ms = 2000;
    options.client_transport = transport_;
    options.crypto = &crypto_;
    clients_.emplace_back(std::make_unique<QDClientData>(params, options));
    EXPECT_NE(clients_.back()->client(), nullptr)
        << "status " << clients_.back()->status() << ": " << clients_.back()->note();
    return clients_.back()->client();
  }

  // folder_choice: the word asking for the program folder (a server queries its
  // own configured folder whatever it says).
  static u32 Run(NetMdbContext* c, const Query& q, u32 folder_choice = 0) {
    if (q.command == NETMDB_QUERY_SYSTEM || q.command == NETMDB_QUERY_MONITOR) {
      MdbQueryParams p{};
      p.head.folder_choice = folder_choice;
      p.head.mode = q.mode;
      p.class_mask = q.class_mask;
      p.id_count = static_cast<u32>(q.ids.size());
      p.ids = q.ids.empty() ? nullptr : q.ids.data();
      p.start = q.start;
      p.end = q.end;
      return QenNetMDB_Command2(q.command, c, &p);
    }
    if (q.command == NETMDB_QUERY_COUNTER) {
      MdbCounterQueryParams p{};
      p.head.folder_choice = folder_choice;
      p.head.mode = q.mode;
      p.id_count = static_cast<u32>(q.ids.size());
      p.ids = q.ids.empty() ? nullptr : q.ids.data();
      p.start = q.start;
      p.end = q.end;
      return QenNetMDB_Command2(NETMDB_QUERY_COUNTER, c, &p);
    }
    MdbPosQueryParams p{};
    p.head.folder_choice = folder_choice;
    p.head.mode = q.mode;
    p.pos_value = q.pos_value;
    p.id_count = static_cast<u32>(q.ids.size());
    p.ids = q.ids.empty() ? nullptr : q.ids.data();
    p.text_count = static_cast<u32>(q.texts.size());
    p.texts = q.texts.empty() ? nullptr : q.texts.data();
    p.start = q.start;
    p.end = q.end;
    return QenNetMDB_Command2(NETMDB_QUERY_POS, c, &p);
  }

  // Opens a handle with `results` on `link` (null: this machine).
  static bool Open(NetMdbContext* c, QDBasicClient* link, Results* results) {
    *c = {};
    c->link = link;
    MdbOpenParams open{9, 0, results};
    return QenNetMDB_Command2(NETMDB_OPEN, c, &open) == 1 && c->handle != 0;
  }

  ServerEnv env_;
  fixtures::TempDir logs_;
  u32 transport_ = 0;
  Hooks hooks_;
  AccountHost host_;
  IQCallBack_8500 owner_;
  DirectClientCrypto crypto_;
  std::unique_ptr<RecorderServer> server_;
  u16 port_ = 0;
  std::vector<std::unique_ptr<QDClientData>> clients_;
  QDClient* client_ = nullptr;
};

TEST_F(MdbRemoteTest, RemoteQueriesAnswerTheLocalRecordsAndTheSql) {
  const std::string sys = logs_.path() + "/Sys20240305.mdb", pos = logs_.path() + "/Pos20240305.mdb";
  const std::vector<Query> queries = {
      {"system, one class, two sources", NETMDB_QUERY_SYSTEM, 0, 0x2, 0, {2, 4}, {}, TimeOf(2024, 3, 5, 1),
       TimeOf(2024, 3, 5, 20),
       "SELECT text FROM System WHERE time >= ?1 AND time <= ?2 AND event_code IN (232, 234, 235, 236, 237) "
       "AND v3 IN (2, 4) ORDER BY time, rowid",
       sys.c_str()},
      {"system, every class", NETMDB_QUERY_SYSTEM, 0, 0, 0, {}, {}, TimeOf(2024, 3, 5), TimeOf(2024, 3, 5, 23, 59, 59),
       "SELECT text FROM System WHERE time >= ?1 AND time <= ?2 AND event_code NOT IN (100, 205) ORDER BY time, rowid",
       sys.c_str()},
      {"system, a range without records", NETMDB_QUERY_SYSTEM, 0, 0, 0, {}, {}, TimeOf(2024, 3, 5, 10, 0, 0),
       TimeOf(2024, 3, 5, 10, 0, 20), nullptr, nullptr, true},
      {"pos, one text and a source", NETMDB_QUERY_POS, 0, 0, 1, {2}, {"Milk"}, TimeOf(2024, 3, 5),
       TimeOf(2024, 3, 5, 23, 59, 59),
       "SELECT text2 FROM Pos WHERE time >= ?1 AND time <= ?2 AND value = 1 AND v1 = 2 AND instr(text1, 'Milk') > 0 "
       "ORDER BY time, rowid",
       pos.c_str()},
      {"pos, two texts", NETMDB_QUERY_POS, 0, 0, 2, {}, {"Coffee", "Bread"}, TimeOf(2024, 3, 5, 6),
       TimeOf(2024, 3, 5, 18), nullptr, nullptr},
      {"monitor, one channel", NETMDB_QUERY_MONITOR, 0, 0, 0, {3}, {}, TimeOf(2024, 3, 7, 2),
       TimeOf(2024, 3, 7, 22, 30)},
      {"counter, two sources", NETMDB_QUERY_COUNTER, 0, 0, 0, {1, 3}, {}, TimeOf(2024, 3, 8),
       TimeOf(2024, 3, 8, 12)},
      {"system, time lines", NETMDB_QUERY_SYSTEM, 1, 0x2, 0, {}, {}, TimeOf(2024, 3, 5, 2), TimeOf(2024, 3, 5, 9),
       nullptr, nullptr},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.name);
    Results local_results, remote_results;
    NetMdbContext local, remote;
    ASSERT_TRUE(Open(&local, nullptr, &local_results));
    ASSERT_TRUE(Open(&remote, client_, &remote_results));
    ASSERT_EQ(Run(&local, q), 1u);
    ASSERT_EQ(Run(&remote, q, 1), 1u);  // the program folder holds no day file
    if (q.mode == 0) {
      ASSERT_TRUE(local_results.WaitDone());
      ASSERT_TRUE(remote_results.WaitDone());
    } else {
      // Time lines carry no last mark: one line per source of the selection.
      std::set<u32> sources;
      for (const mdb::SystemRecord& r : SystemDay(2024, 3, 5, kDayRecords)) {
        QD_Time t;
        mdb::OleToTime(r.time, &t);
        if (r.event_code >= 232 && r.event_code != 233 && t >= q.start && t <= q.end) sources.insert(r.values[2]);
      }
      ASSERT_FALSE(sources.empty());
      ASSERT_TRUE(local_results.WaitLines(sources.size()));
      ASSERT_TRUE(remote_results.WaitLines(sources.size()));
    }
    EXPECT_EQ(remote_results.rows, local_results.rows);
    EXPECT_EQ(remote_results.lines, local_results.lines);
    if (q.mode == 0 && !q.none) {
      EXPECT_FALSE(remote_results.rows.empty());
    }
    // The handle word of every result is the context's; the user value is the
    // server's for the asking link.
    EXPECT_EQ(remote_results.handle, remote.handle);
    EXPECT_NE(remote_results.user_value, 9u);
    EXPECT_EQ(server_->file_management().FindMdb(remote_results.user_value, static_cast<u32>(remote.handle)) >= 0,
              true);
    if (q.sql != nullptr) {
      std::vector<std::string> texts;
      for (const Row& r : remote_results.rows) texts.push_back(q.command == NETMDB_QUERY_POS ? r.text2 : r.text1);
      const std::vector<std::string> expect = Sql(q.file, q.sql, Ms(q.start), Ms(q.end));
      EXPECT_FALSE(expect.empty());
      EXPECT_EQ(texts, expect);
    }
    QenNetMDB_Command2(NETMDB_CLOSE, &local, nullptr);
    EXPECT_EQ(QenNetMDB_Command2(NETMDB_CLOSE, &remote, nullptr), 1u);
    EXPECT_NE(remote.handle, 0u) << "a remote close leaves the handle word";
  }
}

TEST_F(MdbRemoteTest, AStoppedQueryLeavesTheHandleReadyForTheNext) {
  Results results;
  NetMdbContext c;
  ASSERT_TRUE(Open(&c, client_, &results));
  Query big{"the big day", NETMDB_QUERY_SYSTEM};
  big.start = TimeOf(2024, 3, 6);
  big.end = TimeOf(2024, 3, 6, 23, 59, 59);
  // The link's thread waits inside the first result while the stop goes out.
  results.Hold(true);
  ASSERT_EQ(Run(&c, big), 1u);
  ASSERT_TRUE(results.WaitCalls(1));
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_STOP_QUERY, &c, nullptr), 1u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_SEND_CONTROL_1002, &c, nullptr), 1u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_SEND_CONTROL_1003, &c, nullptr), 1u);
  results.Hold(false);
  // A query of another day on the same handle: its records are exactly the
  // local ones, whatever the stopped query delivered before it.
  Query next{"the small day", NETMDB_QUERY_SYSTEM, 0, 0x2};
  next.start = TimeOf(2024, 3, 5);
  next.end = TimeOf(2024, 3, 5, 23, 59, 59);
  Results local_results;
  NetMdbContext local;
  ASSERT_TRUE(Open(&local, nullptr, &local_results));
  ASSERT_EQ(Run(&local, next), 1u);
  ASSERT_TRUE(local_results.WaitDone());
  QenNetMDB_Command2(NETMDB_CLOSE, &local, nullptr);
  // Whatever the stopped query still had on its way is delivered before a
  // later query of another handle on the same link completes.
  Results flush;
  NetMdbContext d;
  ASSERT_TRUE(Open(&d, client_, &flush));
  ASSERT_EQ(Run(&d, next), 1u);
  ASSERT_TRUE(flush.WaitDone());
  EXPECT_EQ(flush.rows, local_results.rows);
  QenNetMDB_Command2(NETMDB_CLOSE, &d, nullptr);
  const int stopped_calls = results.calls();
  results.Reset();
  ASSERT_EQ(Run(&c, next), 1u);
  ASSERT_TRUE(results.WaitDone());
  EXPECT_GT(results.calls(), stopped_calls);
  EXPECT_EQ(results.rows, local_results.rows);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_CLOSE, &c, nullptr), 1u);
}

TEST_F(MdbRemoteTest, NoResultReachesAClosedHandle) {
  auto results = std::make_unique<Results>();
  NetMdbContext c;
  ASSERT_TRUE(Open(&c, client_, results.get()));
  Query big{"the big day", NETMDB_QUERY_SYSTEM};
  big.start = TimeOf(2024, 3, 6);
  big.end = TimeOf(2024, 3, 6, 23, 59, 59);
  ASSERT_EQ(Run(&c, big), 1u);
  ASSERT_TRUE(results->WaitCalls(1));
  ASSERT_EQ(QenNetMDB_Command2(NETMDB_CLOSE, &c, nullptr), 1u);
  const int at_close = results->calls();
  const bool complete = results->done();
  // Another handle's query on the same link completes behind whatever the
  // closed one still had on its way: none of that reached the closed one.
  Results other;
  NetMdbContext d;
  ASSERT_TRUE(Open(&d, client_, &other));
  Query small{"the small day", NETMDB_QUERY_SYSTEM};
  small.start = TimeOf(2024, 3, 5);
  small.end = TimeOf(2024, 3, 5, 23, 59, 59);
  ASSERT_EQ(Run(&d, small), 1u);
  ASSERT_TRUE(other.WaitDone());
  EXPECT_EQ(results->calls(), at_close);
  EXPECT_EQ(results->done(), complete);
  results.reset();  // the host may free the interface as soon as the close returned
  EXPECT_EQ(server_->file_management().CountOf(other.user_value), 1u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_CLOSE, &d, nullptr), 1u);
  EXPECT_TRUE(WaitUntil([&] { return server_->file_management().CountOf(other.user_value) == 0; }, 10000ms));
}

TEST_F(MdbRemoteTest, ALinkClosedMidQueryReleasesItsReader) {
  QDClient* second = LogIn();
  ASSERT_NE(second, nullptr);
  Results results;
  NetMdbContext c;
  ASSERT_TRUE(Open(&c, second, &results));
  Query big{"the big day", NETMDB_QUERY_SYSTEM};
  big.start = TimeOf(2024, 3, 6);
  big.end = TimeOf(2024, 3, 6, 23, 59, 59);
  ASSERT_EQ(Run(&c, big), 1u);
  ASSERT_TRUE(results.WaitCalls(1));
  const u32 link = results.user_value;
  ASSERT_EQ(server_->file_management().CountOf(link), 1u);
  clients_.back()->DeleteClient();  // gone while its query streams
  EXPECT_TRUE(WaitUntil([&] { return server_->file_management().CountOf(link) == 0; }, 20000ms));
  // The server serves the other link as before.
  Results after;
  NetMdbContext d;
  ASSERT_TRUE(Open(&d, client_, &after));
  Query small{"the small day", NETMDB_QUERY_SYSTEM, 0, 0x2};
  small.start = TimeOf(2024, 3, 5);
  small.end = TimeOf(2024, 3, 5, 23, 59, 59);
  ASSERT_EQ(Run(&d, small), 1u);
  EXPECT_TRUE(after.WaitDone());
  EXPECT_FALSE(after.rows.empty());
  QenNetMDB_Command2(NETMDB_CLOSE, &d, nullptr);
}

TEST_F(MdbRemoteTest, APeerTooOldAndAHandleOfNoneSendNothing) {
  const i32 version = client_->GetPeerVersion();
  ASSERT_GE(version, kMdbPeerVersion);
  Results results;
  MdbOpenParams open{0, 0, &results};
  MdbQueryParams query{};
  MdbCounterQueryParams counter{};
  MdbPosQueryParams pos{};
  void* params[] = {&open, nullptr, &query, &query, &counter, &query, &pos, nullptr, nullptr, nullptr};
  client_->SetPeerInfo(kMdbPeerVersion - 1, 0);
  for (i32 code = 0; code < 10; ++code) {
    NetMdbContext c{};
    c.link = client_;
    c.handle = 77;
    EXPECT_EQ(QenNetMDB_Command2(code, &c, params[code]), 0u) << code;
  }
  client_->SetPeerInfo(version, 0);
  // The login query has no handler; a query on handle 0 is still sent (and
  // the server drops it: no handle of the link).
  NetMdbContext c{};
  c.link = client_;
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_QUERY_LOGIN, &c, &query), 0u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_QUERY_SYSTEM, &c, &query), 1u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_CLOSE, &c, nullptr), 0u) << "no handle to close";
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_OPEN, &c, nullptr), 0u);
  EXPECT_EQ(c.handle, 0u);
}

}  // namespace
