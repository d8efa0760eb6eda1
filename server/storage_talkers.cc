// Storage talkers and their pool: a query arms its answer slot, sends its request
// and waits, bounded in time, for the library thread's callback to fill it in.
#include "server/storage_talkers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/companion_bindings.h"
#include "eventdb/event_item_list.h"

namespace {

// Logs in to storage systems through a loadable library and turns its asynchronous answers into
// blocking queries. The manager hands out tokens for pooled talkers, which hold the connections.
// In a talker, lock_ is held for a whole query, so queries run one after another, while
// answer_mutex_ guards what the library's callback shares with the waiting query. The callback
// must never take lock_, since the query holds it while it waits. Where several are needed, the
// manager's mutex_ comes first, then lock_, then answer_mutex_.
class BoundLibrary final : public StorageLibrary {
 public:
  bool Load() override { return LoadQenNetDbMgrDll() != 0; }
  void Unload() override { UnloadQenNetDbMgrDll(); }
  i32 Connect(const char* host, i32 port, const char* user, const char* extra, const char* password, i32 kind,
              i32* id) override {
    return CallQeniSCSIConnect(host, port, 0, user, extra, password, kind, id);
  }
  void Disconnect(i32 id) override { CallQeniSCSIDisconnect(id); }
  void RegCallBack(i32 id, CQenNetDBMgrCallback* callback) override { CallQeniSCSIDBMgrRegCallBack(id, callback); }
  void GetHostInfo(i32 id, i32 selector) override { CallQeniSCSIGetHostInfo(id, selector); }
  void GetCameraInfo(i32 id, u32 number, const char* host) override { CallQeniSCSIGetCameraInfo(id, number, host); }
  void GetDateList(i32 id, u32 number, const char* host, i32 channel, BOOL audio) override {
    CallQeniSCSIGetDateList(id, number, host, channel, audio);
  }
  void GetEventList(i32 id, u32 number, const char* host, i32 channel, const u32 t[4], BOOL audio) override {
    CallQeniSCSIGetEventList(id, number, host, channel, t[0], t[1], t[2], t[3], audio);
  }
  void GetEventFullpath(i32 id, u32 number, const char* host, i32 channel, const u32 t[4], i32 mode) override {
    CallQeniSCSIGetEventFullpath(id, number, host, channel, t[0], t[1], t[2], t[3], mode);
  }
  bool GetServerList(i32 id, u32 list_code, std::vector<StorageServerRecord>* out) override {
    void* result = nullptr;
    const i32 n = CallQeniSCSIGetServerList(id, list_code, &result);
    if (n > 0 && result != nullptr) {
      const auto* records = static_cast<const StorageServerRecord*>(result);
      // The records are copied before the library's buffer is released below, and at most 4096 are
      // taken, however many are reported.
      out->assign(records, records + std::min<i32>(n, kMaxServerRecords));
    }
    if (result != nullptr) CallQeniSCSIReleaseBuffer(result, 0);
    return n > 0 && result != nullptr;
  }

 private:
  static constexpr i32 kMaxServerRecords = 4096;
};

void WipeString(std::string* s) {
  // The compiler must keep volatile writes even though nothing reads the buffer again. The text is
  // cleared last because the loop needs its size.
  volatile char* p = s->data();
  for (std::size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

std::string Bounded(const char* text, std::size_t field) { return std::string(text, ::strnlen(text, field)); }

QD_Time TimeOf(StorageTime t) {  // by value: the record fields are unaligned
  QD_Time q;
  q.wYear = t.year;
  q.wMonth = t.month;
  q.wDayOfWeek = t.day_of_week;
  q.wDay = t.day;
  q.wHour = t.hour;
  q.wMinute = t.minute;
  q.wSecond = t.second;
  q.wMilliseconds = t.milliseconds;
  return q;
}

void WordsOf(const QD_Time& t, u32 words[4]) {
  // Eight 16-bit parts fill the four words in memory order. On a little-endian machine year 2024
  // and month 3 give a first word of 3 * 65536 + 2024 = 198632.
  const u16 parts[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
  std::memcpy(words, parts, sizeof(parts));
}

// The yyyymmdd number of a date record, 0 when a part is out of range.
u32 DateNumber(const StorageDateRecord& r) {
  if (r.year < 1601 || r.year > 9999 || r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31) return 0;
  // For example 2024, 3, 9 gives 20240000 + 300 + 9 = 20240309, so the numbers sort by date.
  return u32{r.year} * 10000 + u32{r.month} * 100 + r.day;
}

}  // namespace

StorageLibrary* BoundStorageLibrary() {
  static BoundLibrary library;
  return &library;
}

// --- StorageTalker ------------------------------------------------------------------

StorageTalker::StorageTalker(StorageLibrary* library, u32 answer_timeout_ms)
    : library_(library), answer_timeout_ms_(answer_timeout_ms) {}

// Closes the connection whatever the use count, then gives back this talker's one library load.
// The disconnect still calls into the library, so it has to come first.
StorageTalker::~StorageTalker() {
  std::lock_guard<std::mutex> lock(lock_);
  DisconnectLocked(false);
  WipeString(&password_);
  if (library_loaded_) library_->Unload();
}

i32 StorageTalker::Connect(const char* host, i32 port, const char* user, const char* extra, const char* password,
                           i32 kind) {
  if (user == nullptr || password == nullptr) return kTalkerNoLibrary;
  std::lock_guard<std::mutex> lock(lock_);
  return ConnectLocked(host, port, user, extra, password, kind);
}

i32 StorageTalker::ConnectLocked(const char* host, i32 port, const char* user, const char* extra,
                                 const char* password, i32 kind) {
  if (connection_id_ >= 0) {
    // A repeated login over a live connection only adds a use, without asking the storage system
    // again. A null extra matches any stored one.
    if (!disconnected_ && kind == kind_ && user_ == user && password_ == password &&
        (extra == nullptr || extra_ == extra)) {
      ++use_count_;
      return kTalkerOk;
    }
    DisconnectLocked(true);
  }
  // Loaded on the first connect and kept through later disconnects. The flag pairs this load with
  // the unload in the destructor; after a failed load it stays false and the next connect tries
  // again.
  if (!library_loaded_) {
    if (!library_->Load()) return kTalkerNoLibrary;
    library_loaded_ = true;
  }
  i32 id = -1;
  const i32 r = library_->Connect(host != nullptr ? host : "", port, user, extra, password, kind, &id);
  if (r == kNetDbRefused) return kTalkerRefused;
  if (r != kNetDbConnected) return kTalkerFailed;
  if (id < 0) return kTalkerOk;  // connected without an id: stays disconnected
  {
    // The id is published and the flags are reset before the callback is registered. Otherwise an
    // early call would be dropped for its unknown id, or a loss it reported would be wiped.
    std::lock_guard<std::mutex> answer(answer_mutex_);
    connection_id_ = id;
    lost_ = false;
    answer_done_ = false;
    pending_code_ = 0;
  }
  library_->RegCallBack(id, this);
  disconnected_ = false;
  port_ = port;
  kind_ = kind;
  use_count_ = 1;
  // The callers never pass the stored texts themselves (they pass copies).
  host_ = host != nullptr ? host : "";
  user_ = user;
  extra_ = extra != nullptr ? extra : "";
  // Wiped before the assignment, since a longer password may move to a new buffer and leave the
  // old characters in freed memory.
  WipeString(&password_);
  password_ = password;
  return kTalkerOk;
}

void StorageTalker::Disconnect(bool drop_one) {
  std::lock_guard<std::mutex> lock(lock_);
  DisconnectLocked(drop_one);
}

void StorageTalker::DisconnectLocked(bool drop_one) {
  // Without drop_one the count goes straight to 0. With it, 3 becomes 2 and the connection stays,
  // while 1 or 0 gives 0 and closes it.
  use_count_ = drop_one && use_count_ > 0 ? use_count_ - 1 : 0;
  if (use_count_ != 0) return;
  disconnected_ = true;
  i32 id;
  {
    // The mutex is let go before the library call below: should the library wait for a callback in
    // progress, that callback needs this mutex to finish. The stored login is kept, so the next
    // query can connect again.
    std::lock_guard<std::mutex> answer(answer_mutex_);
    id = connection_id_;
    connection_id_ = -1;  // answers of the old connection are ignored from now on
    pending_code_ = 0;
  }
  if (id >= 0) library_->Disconnect(id);  // no callback of it runs once this returns
}

bool StorageTalker::Matches(const std::string& host, i32 port, const char* user, const char* extra,
                            const char* password, i32 kind) {
  std::lock_guard<std::mutex> lock(lock_);
  return host == host_ && port == port_ && user_ == user && password_ == password && kind == kind_ &&
         (extra == nullptr || extra_ == extra);
}

// Closes the connection even when it has several uses, so that ConnectLocked has to present the
// credentials to the library instead of just counting a use. If that fails, the talker stays
// disconnected with a count of 0 but keeps its login.
i32 StorageTalker::Reverify() {
  std::lock_guard<std::mutex> lock(lock_);
  const u32 uses = use_count_;
  DisconnectLocked(false);
  // The stored texts are passed through copies: ConnectLocked stores them again.
  std::string host = host_, user = user_, extra = extra_, password = password_;
  const i32 r = ConnectLocked(host.c_str(), port_, user.c_str(), extra.c_str(), password.c_str(), kind_);
  WipeString(&password);
  if (r == kTalkerOk && uses > 1) use_count_ = uses;
  return r;
}

bool StorageTalker::connected() {
  std::lock_guard<std::mutex> lock(lock_);
  return !disconnected_;
}

u32 StorageTalker::use_count() {
  std::lock_guard<std::mutex> lock(lock_);
  return use_count_;
}

// Needs lock_ held. The second test of disconnected_ catches a connect that succeeds without an
// id, which leaves the talker without a usable connection.
bool StorageTalker::EnsureConnectedLocked() {
  if (!disconnected_) return true;
  std::string host = host_, user = user_, extra = extra_, password = password_;
  const i32 r = ConnectLocked(host.c_str(), port_, user.c_str(), extra.c_str(), password.c_str(), kind_);
  WipeString(&password);
  return r == kTalkerOk && !disconnected_;
}

// Must come before the library call that asks, because the answer may arrive before the query
// starts to wait. It is then kept in answer_done_, which WaitLocked tests before it sleeps. An
// answer flag left by the previous query would end the new wait at once, so it is cleared here.
bool StorageTalker::ArmLocked(u32 code) {
  std::lock_guard<std::mutex> answer(answer_mutex_);
  if (connection_id_ < 0) return false;
  pending_code_ = code;
  answer_done_ = false;
  lost_ = false;
  return true;
}

// Returns 0 for an answer, 1 for a lost connection, 2 for a timeout and 3 when there is no
// connection. When an answer and a loss have both come in, the answer counts.
int StorageTalker::WaitLocked() {
  int result;
  {
    std::unique_lock<std::mutex> answer(answer_mutex_);
    if (connection_id_ < 0) return 3;
    const bool woke = answered_.wait_for(answer, std::chrono::milliseconds(answer_timeout_ms_),
                                         [&] { return answer_done_ || lost_; });
    result = !woke ? 2 : answer_done_ ? 0 : 1;
    // Cleared under the same lock that settled the result: from here on a late answer finds no
    // matching code and leaves the caller's container alone, even before ClearPendingLocked runs.
    pending_code_ = 0;
  }
  // Lost or unanswered: the connection is closed; the next query connects again.
  if (result != 0) DisconnectLocked(false);
  return result;
}

// The pointers lead to containers of the caller that may be gone once the query returns, so a
// query that set one has to come through here, answered or not.
void StorageTalker::ClearPendingLocked() {
  std::lock_guard<std::mutex> answer(answer_mutex_);
  pending_code_ = 0;
  pending_hosts_ = nullptr;
  pending_cameras_ = nullptr;
  pending_dates_ = nullptr;
  pending_list0_ = pending_list1_ = nullptr;
  pending_path_ = nullptr;
  pending_channel_ = -1;
}

// The order is the same in the queries answered by callback: connect if needed, empty the result,
// set its pointer, arm, send, wait, clear. Holding lock_ throughout keeps a second query from
// taking over the pending fields.
bool StorageTalker::GetHostInfo(i32 selector, std::vector<NvrHostEntry>* entries, bool retry_once) {
  if (entries == nullptr) return false;
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!EnsureConnectedLocked()) return false;
    entries->clear();
    {
      std::lock_guard<std::mutex> answer(answer_mutex_);
      pending_hosts_ = entries;
    }
    if (ArmLocked(kNetDbMsgHostInfo)) {
      library_->GetHostInfo(connection_id_, selector);
      ok = WaitLocked() == 0;
    }
    ClearPendingLocked();
  }
  // An empty but successful answer is tried once more; the nested call passes false, which ends
  // the recursion. This stands outside the block above because Disconnect and the nested call take
  // lock_, which is not recursive.
  if (ok && entries->empty() && retry_once) {
    Disconnect(true);
    return GetHostInfo(selector, entries, false);
  }
  return ok;
}

bool StorageTalker::GetCameraInfo(u32 host_number, const std::string& host, std::vector<NvrCameraEntry>* entries) {
  if (entries == nullptr) return false;
  std::lock_guard<std::mutex> lock(lock_);
  if (!EnsureConnectedLocked()) return false;
  // Emptied only after the connect succeeded; when that fails the container keeps its old
  // contents, unlike in GetServerList.
  entries->clear();
  {
    std::lock_guard<std::mutex> answer(answer_mutex_);
    pending_cameras_ = entries;
  }
  bool ok = false;
  if (ArmLocked(kNetDbMsgCameraInfo)) {
    library_->GetCameraInfo(connection_id_, host_number, host.c_str());
    ok = WaitLocked() == 0;
  }
  ClearPendingLocked();
  return ok;
}

bool StorageTalker::GetDateList(u32 host_number, const std::string& host, i32 channel, bool audio,
                                std::vector<u32>* dates) {
  if (dates == nullptr) return false;
  std::lock_guard<std::mutex> lock(lock_);
  if (!EnsureConnectedLocked()) return false;
  dates->clear();
  {
    std::lock_guard<std::mutex> answer(answer_mutex_);
    pending_dates_ = dates;
    pending_channel_ = channel;
  }
  bool ok = false;
  if (ArmLocked(kNetDbMsgDateList)) {
    library_->GetDateList(connection_id_, host_number, host.c_str(), channel - 1, audio ? 1 : 0);
    ok = WaitLocked() == 0;
  }
  ClearPendingLocked();
  return ok;
}

bool StorageTalker::GetEventList(u32 host_number, const std::string& host, i32 channel, bool audio,
                                 const QD_Time& day, EventItemList* ordinary, EventItemList* repeated) {
  if (ordinary == nullptr || repeated == nullptr) return false;
  std::lock_guard<std::mutex> lock(lock_);
  if (!EnsureConnectedLocked()) return false;
  ordinary->RemoveAll();
  repeated->RemoveAll();
  {
    std::lock_guard<std::mutex> answer(answer_mutex_);
    pending_list0_ = ordinary;
    pending_list1_ = repeated;
    // Kept in the caller's numbering, since OnDataArrived writes it into time_name. The library
    // call below gets the channel one lower, so 1 goes out as 0.
    pending_channel_ = channel;
  }
  bool ok = false;
  if (ArmLocked(kNetDbMsgEventList)) {
    u32 words[4];
    WordsOf(day, words);
    library_->GetEventList(connection_id_, host_number, host.c_str(), channel - 1, words, audio ? 1 : 0);
    ok = WaitLocked() == 0;
  }
  ClearPendingLocked();
  return ok;
}

bool StorageTalker::GetEventFullPath(u32 host_number, const std::string& host, i32 channel, bool audio,
                                     bool repeated, const QD_Time& start, std::string* path) {
  if (path == nullptr) return false;
  std::lock_guard<std::mutex> lock(lock_);
  if (!EnsureConnectedLocked()) return false;
  path->clear();
  {
    std::lock_guard<std::mutex> answer(answer_mutex_);
    pending_path_ = path;
    pending_channel_ = channel;
  }
  bool ok = false;
  if (ArmLocked(kNetDbMsgFullPath)) {
    u32 words[4];
    WordsOf(start, words);
    library_->GetEventFullpath(connection_id_, host_number, host.c_str(), channel - 1, words,
                               (audio ? kNetDbPathAudio : 0) + (repeated ? kNetDbPathRepeatedHour : 0));
    ok = WaitLocked() == 0;
  }
  ClearPendingLocked();
  return ok;
}

// The records come back from the call itself, so nothing is armed and the answer timeout does not
// apply. lock_ stays held for as long as the library takes.
bool StorageTalker::GetServerList(u32 list_code, std::vector<StorageServerRecord>* servers) {
  if (servers == nullptr) return false;
  std::lock_guard<std::mutex> lock(lock_);
  servers->clear();
  if (!EnsureConnectedLocked()) return false;
  i32 id;
  {
    std::lock_guard<std::mutex> answer(answer_mutex_);
    id = connection_id_;
  }
  if (id < 0) return false;
  return library_->GetServerList(id, list_code, servers);
}

// Takes answer_mutex_ only. The records are copied into the caller's containers under it and
// before answer_done_ is set, so the waiting query finds them complete.
void StorageTalker::OnDataArrived(i32 connection_id, u32 code, void* data) {
  std::lock_guard<std::mutex> answer(answer_mutex_);
  if (connection_id < 0 || connection_id != connection_id_) return;  // a closed connection
  if (code == kNetDbMsgLost) {
    lost_ = true;
    answered_.notify_all();
    return;
  }
  // Only the answer the running query waits for; a late or wrong one is dropped.
  if (code != pending_code_ || answer_done_) return;
  const auto* list = static_cast<const StorageListReply*>(data);
  const bool has = list != nullptr && list->records != nullptr && list->count > 0;
  const i32 count = has ? std::min<i32>(list->count, 1000000) : 0;
  switch (code) {
    case kNetDbMsgHostInfo:
      if (pending_hosts_ == nullptr) break;
      for (i32 i = 0; i < count; ++i) {
        const auto& r = static_cast<const StorageHostRecord*>(list->records)[i];
        pending_hosts_->push_back({r.host_number, Bounded(r.first_text, sizeof(r.first_text)),
                                   Bounded(r.second_text, sizeof(r.second_text))});
      }
      break;
    case kNetDbMsgCameraInfo:
      if (pending_cameras_ == nullptr) break;
      for (i32 i = 0; i < count; ++i) {
        const auto& r = static_cast<const StorageCameraRecord*>(list->records)[i];
        pending_cameras_->push_back({r.camera_number, Bounded(r.name, sizeof(r.name))});
      }
      break;
    case kNetDbMsgDateList:
      if (pending_dates_ == nullptr) break;
      for (i32 i = 0; i < count; ++i) {
        const u32 date = DateNumber(static_cast<const StorageDateRecord*>(list->records)[i]);
        if (date != 0) pending_dates_->push_back(date);  // dates out of range are skipped
      }
      break;
    case kNetDbMsgEventList:
      if (pending_list0_ == nullptr || pending_list1_ == nullptr) break;
      for (i32 i = 0; i < count; ++i) {
        const auto& r = static_cast<const StorageEventRecord*>(list->records)[i];
        EventItem2* item = (r.repeated_hour != 0 ? pending_list1_ : pending_list0_)->AddNew(nullptr);
        item->Clear();
        item->state = r.state;
        item->media_type = r.media_type;
        item->folder_kind = r.repeated_hour != 0 ? 1 : 0;
        item->flags = 1;
        item->media_size = r.media_size;
        const QD_Time start = TimeOf(r.start);
        const QD_Time end = TimeOf(r.end);
        // With either time zero, start, end and duration stay as Clear left them, but time_name is
        // still set.
        if (!start.IsZero() && !end.IsZero()) {
          const i64 ms = end.DiffMs(start);
          // In milliseconds: 10:00:00 to 10:05:00 gives 300000. An end at or before the start, or
          // a span over 4294967295 ms (about 49.7 days), gives 0.
          item->duration = ms > 0 && ms <= 0xFFFFFFFFll ? static_cast<u32>(ms) : 0;
          std::string text;
          start.FormatStamp(text);
          item->start = text;
          end.FormatStamp(text);
          item->end = text;
        }
        QD_Time name = start;
        // The channel takes the place of the milliseconds: a start at 10:00:00.250 on channel 5 is
        // named 10:00:00.005. The field has room for 0 to 999, and other channels give 0.
        name.SetMilliseconds(static_cast<u16>(pending_channel_ >= 0 && pending_channel_ <= 999 ? pending_channel_ : 0));
        std::string name_text;
        name.FormatStamp(name_text);
        item->time_name = name_text;
      }
      break;
    case kNetDbMsgFullPath:
      if (pending_path_ != nullptr && data != nullptr) *pending_path_ = Bounded(static_cast<const char*>(data), kMaxPath);
      break;
    default:
      return;  // 1799 and unknown codes: the query keeps waiting
  }
  // An answer with no records gets here too, so the query ends as a success with an empty result
  // instead of running into its timeout.
  answer_done_ = true;
  answered_.notify_all();
}

// --- StorageTalkerMan --------------------------------------------------------------

StorageTalkerMan::StorageTalkerMan(StorageLibrary* library, u32 answer_timeout_ms)
    : library_(library != nullptr ? library : BoundStorageLibrary()), answer_timeout_ms_(answer_timeout_ms) {}

StorageTalkerMan::~StorageTalkerMan() { ReleaseAll(); }

namespace {

// The configured storage system for logins that name none.
void DefaultAddress(std::string* host, i32* port) {
  *host = "127.0.0.1";
  *port = 5560;
  const char* setting = std::getenv("QDLQL_STORAGE_ADDRESS");
  if (setting == nullptr || setting[0] == '\0') return;
  const std::string text(setting);
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return;
  char* end = nullptr;
  const long p = std::strtol(text.c_str() + colon + 1, &end, 10);
  // "nas:" converts to 0 with nothing left over and fails the range test, while "nas:80x" stops at
  // the x and fails the first. Host and port are written only after these tests, so a malformed
  // setting leaves the defaults.
  if (*end != '\0' || p < 1 || p > 65535) return;
  *host = text.substr(0, colon);
  *port = static_cast<i32>(p);
}

}  // namespace

i32 StorageTalkerMan::Connect(const char* host, i32 port, const char* user, const char* extra, const char* password,
                              i32 kind, i32* token) {
  if (user == nullptr || password == nullptr) return kTalkerNoLibrary;
  std::string target = host != nullptr ? host : "";
  // Settled before the search, so that a login without an address finds the talker pooled under
  // the default one. A host without a port, or a port without a host, is passed on as given.
  if (target.empty() && port == 0) DefaultAddress(&target, &port);
  std::shared_ptr<StorageTalker> hit;
  i32 hit_token = 0;
  {
    // Matches takes the talker's lock_ while mutex_ is held, so a talker must never call into the
    // manager under its own lock.
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : pool_) {
      if (e.talker->Matches(target, port, user, extra, password, kind)) {
        hit = e.talker;
        hit_token = e.token;
        break;
      }
    }
  }
  if (hit) {
    // A pool hit counts as a login only once the storage system accepted the
    // credentials again (a changed or revoked password fails here).
    const i32 r = hit->Reverify();
    if (r != kTalkerOk) return r;
    // Looked up again by token, because the pool may have changed while Reverify ran without
    // mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : pool_) {
      if (e.token == hit_token) ++e.holders;
    }
    if (token != nullptr) *token = hit_token;
    return kTalkerOk;
  }
  std::shared_ptr<StorageTalker> talker;
  try {
    talker = std::make_shared<StorageTalker>(library_, answer_timeout_ms_);
  } catch (const std::bad_alloc&) {
    return kTalkerNoLibrary;
  }
  // Connected without mutex_, as the login may take long, and before it enters the pool, so a
  // refused login leaves no entry and its talker is destroyed on return.
  const i32 r = talker->Connect(target.c_str(), port, user, extra, password, kind);
  if (r != kTalkerOk) return r;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    pool_.push_back(Entry{next_token_, target, talker});
  } catch (const std::bad_alloc&) {
    return kTalkerNoLibrary;
  }
  if (token != nullptr) *token = next_token_;
  // After 2147483647 comes 1, so the signed token never overflows.
  next_token_ = next_token_ == 0x7FFFFFFF ? 1 : next_token_ + 1;
  return kTalkerOk;
}

void StorageTalkerMan::Release(i32 token, bool remove) {
  std::shared_ptr<StorageTalker> talker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(pool_.begin(), pool_.end(), [&](const Entry& e) { return e.token == token; });
    if (it == pool_.end()) return;
    talker = it->talker;
    if (it->holders > 1) {
      --it->holders;
      return;
    }
    // Without remove the entry stays with its stored login, and a later login that matches finds
    // it and connects it again.
    if (remove) pool_.erase(it);
  }
  talker->Disconnect(true);  // outside the pool mutex: it may wait for the library
}

void StorageTalkerMan::ReleaseAll() {
  // Swapped out under the mutex, so other threads see an empty pool at once while the disconnects
  // run without it, newest first. A talker still held through Find outlives this and connects
  // again on its next query.
  std::vector<Entry> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone.swap(pool_);
  }
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) it->talker->Disconnect(true);
}

std::shared_ptr<StorageTalker> StorageTalkerMan::Find(i32 token) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : pool_) {
    if (e.token == token) return e.talker;
  }
  return nullptr;
}

std::size_t StorageTalkerMan::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pool_.size();
}

StorageTalkerMan& GlobalTalkerMan() {
  // Made on first use and destroyed at exit, where its destructor releases the pooled talkers.
  static StorageTalkerMan man;
  return man;
}
