// The reader object of QenMDB.so: the database folder, queries run on a thread
// of the reader's own over the day files of the range, filtered by the query's
// filter records and delivered in batches to the registered callback.
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QenMDB.h"
#include "QenMDB_schema.h"
#include "platform/path_map.h"
#include "qen_mdb_store.h"

namespace {

using namespace mdb;

// Runs one log query at a time on a worker thread and hands the matching records to a callback.
// Control dispatches the codes; StartQuery does its checks, opens the day files and prepares their
// statements on the caller's thread, so a refusal is known at once. The worker then goes through
// Run and RunKind, which step the statements in day order, filter rows with Pass and give batches
// to Deliver. Both sides share stop_, which ends the worker early, and worker_id_, which tells a
// call made from inside a callback from an outside one.
constexpr i64 kMsPerDay = 86400000;
constexpr u32 kAny = 0xFFFFFFFFu;

bool Any(u32 filter, u32 value) { return filter == kAny || filter == value; }

// Both bounds are inclusive, and a bound of 0.0 leaves its side open: with from 0.0 and to at 1000
// ms, a record at 1000 passes and one at 1001 does not. A record time that cannot be converted
// fails even when neither bound is set.
bool InDates(const OleDate& from, const OleDate& to, const OleDate& t) {
  i64 ms = 0, bound = 0;
  if (!qenmdb::OleToMs(t, &ms)) return false;
  if (from.date != 0.0 && (!qenmdb::OleToMs(from, &bound) || ms < bound)) return false;
  if (to.date != 0.0 && (!qenmdb::OleToMs(to, &bound) || ms > bound)) return false;
  return true;
}

bool Contains(const char* text, const char* part) { return part[0] == '\0' || std::strstr(text, part) != nullptr; }

bool Match(const FilterSystem& f, const SystemRecord& r) {
  return Any(f.id, r.values[2]) && Any(f.value2, r.values[1]) && Any(f.event_code, r.event_code) &&
         Any(f.value4, r.values[3]) && (f.flag != 1 || r.flag != 0) && InDates(f.from, f.to, r.time);
}
bool Match(const FilterMonitor& f, const MonitorRecord& r) {
  // Channel 7 is compared as 7, while 0 or 33 gives way to channel2.
  u32 channel = (r.channel == 0 || r.channel > 32) ? r.channel2 : r.channel;
  return Any(f.id, channel) && Any(f.value2, r.value) && Any(f.event_code, r.event_code) &&
         (f.flag != 1 || r.flag != 0) && InDates(f.from, f.to, r.time);
}
bool Match(const FilterLogin& f, const LoginRecord& r) {
  return (f.flag != 1 || r.flag != 0) && InDates(f.from, f.to, r.time);
}
bool Match(const FilterCounter& f, const CounterRecord& r) {
  return Any(f.id, r.values[0]) && Any(f.value2, r.values[1]) && (f.flag != 1 || r.flag != 0) &&
         InDates(f.from, f.to, r.time1);
}
bool Match(const FilterPos& f, const PosRecord& r) {
  return Any(f.value1, r.value) && Any(f.id, r.values[0]) && Contains(r.text1, f.text1) &&
         Contains(r.text2, f.text2) && (f.flag != 1 || r.flag != 0);
}

// The conditions inside one filter must all hold, but one matching filter is enough.
template <class F, class R>
bool Pass(const std::optional<std::vector<F>>& filters, const R& r) {
  if (!filters || filters->empty()) return true;
  for (const F& f : *filters)
    if (Match(f, r)) return true;
  return false;
}

// One query: its kind, its filters and the statements over the day files (in
// day order), all owned here.
struct Plan {
  int kind = 0;
  u32 user_value = 0;
  MdbQueryInfo query;
  std::vector<sqlite3*> dbs;
  std::vector<sqlite3_stmt*> statements;

  Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  // Statements go first: sqlite3_close refuses a connection that still has unfinalized statements.
  // This also cleans up when StartQuery returns early with some days already open.
  ~Plan() {
    for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
    for (sqlite3* db : dbs) sqlite3_close(db);
  }
};

class MdbReader final : public CQenMdbReader {
 public:
  MdbReader() = default;
  MdbReader(const MdbReader&) = delete;
  MdbReader& operator=(const MdbReader&) = delete;
  // Joins the worker before the fields it uses are destroyed; destroying a joinable std::thread
  // would end the process.
  ~MdbReader() override { Stop(); }

  u8 Control(u32 code, u32 length, const void* data, u32 user_value, u32, u32) override {
    const bool on_worker = std::this_thread::get_id() == worker_id_.load();
    if (code == kControlStop) {
      // The worker may not take control_mu_, because an outside stop can hold it while joining
      // this very thread, and it cannot join itself. So it only raises the flag; the next Stop()
      // from outside joins and clears it.
      if (on_worker) {
        stop_ = true;  // the query ends once this callback returns
        return 1;
      }
      std::lock_guard<std::mutex> control(control_mu_);
      Stop();
      return 1;
    }
    if (code == kControl1002 || code == kControl1003) return 1;
    if (on_worker) return 0;  // a new query or folder from inside a callback is refused
    std::lock_guard<std::mutex> control(control_mu_);
    if (code == kControlSetFolder) return SetFolder(static_cast<const u8*>(data), length);
    if (code == kControlQuery) return StartQuery(static_cast<const u8*>(data), length, user_value);
    return 0;
  }

  // Takes only mu_, so it can be called from inside a callback, and the new pair applies from the
  // next delivery. A delivery under way may still use the old callback, so stop the query before
  // destroying that object.
  u8 RegisterCallback(ITextOutCallBack* callback, u32 user_value) override {
    std::lock_guard<std::mutex> lock(mu_);
    callback_ = callback;
    callback_user_ = user_value;
    return 1;
  }

  bool OnWorker() const { return std::this_thread::get_id() == worker_id_.load(); }

  // Stops the running query and waits for its thread (not from the thread itself).
  void Stop() {
    // Raised before the join, so that the worker leaves at its next check instead of running the
    // query to its end.
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    worker_id_ = std::thread::id();
    // Cleared only after the join; earlier, the worker could miss the request. This also resets a
    // flag left by a stop from inside a callback.
    stop_ = false;
  }

 private:
  // Folder block: u32 magic, u16 length, the Windows-form path, 128 reserved bytes.
  u8 SetFolder(const u8* data, u32 length) {
    if (data == nullptr || length < 6 + 128) return 0;
    u32 magic = 0;
    u16 n = 0;
    std::memcpy(&magic, data, 4);
    std::memcpy(&n, data + 4, 2);
    // The length in the block is checked against the real length before the path is read: a
    // 6-character path needs 6 + 6 + 128 = 140 bytes.
    if (magic != kFilterInfoMagic || n == 0 || n >= kTextField || 6u + n + 128u > length) return 0;
    std::string windows(reinterpret_cast<const char*>(data + 6), n);
    // An embedded zero would cut the path short wherever it is used as a C string.
    if (windows.find('\0') != std::string::npos) return 0;
    std::optional<std::string> native = plat::ResolvePath(windows);
    if (!native) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    folder_ = *native;
    // StartQuery appends the day file's name directly, so the folder must end in a slash.
    if (folder_.empty() || folder_.back() != '/') folder_ += '/';
    return 1;
  }

  u8 StartQuery(const u8* data, u32 length, u32 user_value) {
    // Comes before the checks, so even a query that is then refused ends the one running.
    Stop();
    auto plan = std::make_unique<Plan>();
    std::size_t consumed = 0;
    if (data == nullptr || !Deserialize(data, length, &plan->query, &consumed)) return 0;
    int kind = -1;
    for (int k = 0; k < kKindCount; ++k) {
      if (plan->query.kind_flags[k] == 0) continue;
      if (kind >= 0) return 0;  // exactly one kind per query
      kind = k;
    }
    if (kind < 0) return 0;
    plan->kind = kind;
    plan->user_value = user_value;
    i64 from = 0, to = 0;
    if (!qenmdb::TimeToMs(plan->query.start, &from) || !qenmdb::TimeToMs(plan->query.end, &to) || to < from) return 0;
    // Whole days since the epoch, both ends included: from 90,000,000 ms and to 180,000,000 ms
    // give days 1 and 2, hence two files. A difference of 3659 days, which is 3660 files, is the
    // widest accepted.
    i64 first_day = from / kMsPerDay, last_day = to / kMsPerDay;
    if (last_day - first_day >= static_cast<i64>(qenmdb::kMaxQueryDays)) return 0;
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(mu_);
      folder = folder_;
    }
    if (folder.empty()) return 0;
    const u32 kind_file = kind == kKindPos ? 1 : 0;
    for (i64 day = first_day; day <= last_day; ++day) {
      QD_Time t;
      if (!OleToTime(qenmdb::MsToOle(day * kMsPerDay), &t)) return 0;
      bool damaged = false;
      sqlite3* db = qenmdb::OpenForReading(folder + qenmdb::DayFileName(kind_file, t.ToYmdNumber()), &damaged);
      if (db == nullptr) {
        // A missing day is skipped, but one damaged file refuses the whole query before any record
        // is delivered.
        if (damaged) return 0;
        continue;  // no database for this day
      }
      // Handed to the plan at once, so that the returns below close it through ~Plan.
      plan->dbs.push_back(db);
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, qenmdb::kSelect[kind], -1, &s, nullptr) != SQLITE_OK ||
          sqlite3_bind_int64(s, 1, from) != SQLITE_OK || sqlite3_bind_int64(s, 2, to) != SQLITE_OK) {
        // Not yet in the plan, so it is finalized here; when preparing failed it is null, which
        // SQLite ignores.
        sqlite3_finalize(s);
        return 0;  // a file without the kind's table is damaged
      }
      plan->statements.push_back(s);
    }
    if (plan->statements.empty()) return 0;
    try {
      // The plan moves into the thread. The connections are opened without SQLite's own mutex, so
      // after this handover only the worker may use them.
      worker_ = std::thread([this, p = std::move(plan)]() mutable { Run(*p); });
    } catch (...) {
      return 0;
    }
    worker_id_ = worker_.get_id();
    return 1;
  }

  void Run(Plan& plan) {
    switch (plan.kind) {
      case kKindSystem: RunKind<SystemRecord>(plan, plan.query.system); break;
      case kKindMonitor: RunKind<MonitorRecord>(plan, plan.query.monitor); break;
      case kKindLogin: RunKind<LoginRecord>(plan, plan.query.login); break;
      case kKindCounter: RunKind<CounterRecord>(plan, plan.query.counter); break;
      default: RunKind<PosRecord>(plan, plan.query.pos); break;
    }
  }

  template <class R, class F>
  void RunKind(Plan& plan, const std::optional<std::vector<F>>& filters) {
    RecordArray<R> batch;
    batch.records.reserve(qenmdb::kBatchRecords);
    u32 sequence = 0;
    // Sent as value 2 of the final array: 1 after a complete run, 2 when a step failed. 2500
    // matches give arrays 0 and 1 of 1000 records with value 2 = 0, then array 2 with 500 and 1.
    // Exactly 2000 matches end with an empty array 2.
    u32 end_state = 1;
    for (sqlite3_stmt* s : plan.statements) {
      // Checked before each step, so a stop takes effect between rows, not only between batches.
      while (!stop_) {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
          end_state = 2;  // a damaged database ends the query
          break;
        }
        R r;
        qenmdb::ReadRow(s, &r);
        if (!Pass(filters, r)) continue;
        batch.records.push_back(r);
        if (batch.records.size() == qenmdb::kBatchRecords) {
          Deliver(batch, sequence++, 0, plan.user_value);
          batch.records.clear();
        }
      }
      if (stop_ || end_state != 1) break;
    }
    // A stopped query sends no final array, so a callback cannot count on seeing one.
    if (!stop_) Deliver(batch, sequence, end_state, plan.user_value);
  }

  template <class R>
  void Deliver(RecordArray<R>& batch, u32 sequence, u32 last, u32 query_user) {
    if (stop_) return;
    batch.value1 = sequence;
    batch.value2 = last;
    std::size_t size = SerializedSize(batch);
    // The callback takes the length as a u32.
    if (size == 0 || size > 0xFFFFFFFFu) return;
    buffer_.resize(size);
    if (!Serialize(batch, buffer_.data(), buffer_.size())) return;
    ITextOutCallBack* callback = nullptr;
    u32 user = 0;
    {
      // The pair is copied and the lock released before the call; std::mutex is not recursive, so
      // a callback that registers another would otherwise deadlock.
      std::lock_guard<std::mutex> lock(mu_);
      callback = callback_;
      user = callback_user_;
    }
    (void)query_user;
    if (callback != nullptr)
      callback->OnTextOut(RecordTypeOf<R>(), static_cast<u32>(size), buffer_.data(), user, 0, 0);
  }

  // Lock order: control_mu_, then mu_.
  std::mutex control_mu_;  // one control at a time from outside the worker
  std::mutex mu_;          // guards folder_, callback_, callback_user_
  std::string folder_;
  ITextOutCallBack* callback_ = nullptr;
  u32 callback_user_ = 0;
  std::thread worker_;
  // The default id belongs to no running thread, so OnWorker() is false for every caller while no
  // query has a thread.
  std::atomic<std::thread::id> worker_id_{};
  std::atomic<bool> stop_{false};
  std::vector<u8> buffer_;  // the worker's serialisation buffer
};

}  // namespace

extern "C" {

// The block is only tested for null; its contents are not read.
QENMDB_API CQenMdbReader* QenMDB_CreateReader(const void* block) {
  if (block == nullptr) return nullptr;
  return new (std::nothrow) MdbReader();
}

QENMDB_API u8 QenMDB_ReleaseReader(CQenMdbReader* reader) {
  if (reader == nullptr) return 0;
  // From inside its own callback the reader cannot wait for itself: refused.
  if (static_cast<MdbReader*>(reader)->OnWorker()) return 0;
  // ~MdbReader waits for a callback in flight, so the caller must not hold a lock that the
  // callback needs.
  delete reader;
  return 1;
}

}  // extern "C"
