// Storage talkers: blocking queries over the storage-system database manager
// (QenNetDbMgrDll.so), and their pool. A talker owns one library connection; the
// pool hands talkers out by stable tokens, never by the library's own ids.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "companions/QenNetDbMgrDll/QenNetDbMgrDll.h"
#include "core/qd_time.h"
#include "core/qd_types.h"

class EventItemList;

struct NvrHostEntry {
  u32 number = 0;
  std::string first_text;
  std::string second_text;
};
struct NvrCameraEntry {
  u32 number = 0;
  std::string name;
};

// Results of a talker connect.
inline constexpr i32 kTalkerOk = 0;
inline constexpr i32 kTalkerNoLibrary = 1;  // user or password missing, library missing, no memory
inline constexpr i32 kTalkerRefused = 2;
inline constexpr i32 kTalkerFailed = 3;

// The library as the talkers call it. The default forwards to the companion
// bindings (loading QenNetDbMgrDll.so); tests give a fault-injecting fake.
class StorageLibrary {
 public:
  virtual ~StorageLibrary() = default;
  virtual bool Load() = 0;  // one reference; false when absent or incomplete
  virtual void Unload() = 0;
  virtual i32 Connect(const char* host, i32 port, const char* user, const char* extra, const char* password,
                      i32 kind, i32* id) = 0;
  virtual void Disconnect(i32 id) = 0;
  virtual void RegCallBack(i32 id, CQenNetDBMgrCallback* callback) = 0;
  virtual void GetHostInfo(i32 id, i32 selector) = 0;
  virtual void GetCameraInfo(i32 id, u32 host_number, const char* host) = 0;
  virtual void GetDateList(i32 id, u32 host_number, const char* host, i32 channel_index, BOOL audio) = 0;
  virtual void GetEventList(i32 id, u32 host_number, const char* host, i32 channel_index, const u32 time[4],
                            BOOL audio) = 0;
  virtual void GetEventFullpath(i32 id, u32 host_number, const char* host, i32 channel_index, const u32 time[4],
                                i32 mode) = 0;
  // Synchronous (bounded by the library): the storage servers of a list code,
  // copied out; false when the library gives none.
  virtual bool GetServerList(i32 /*id*/, u32 /*list_code*/, std::vector<StorageServerRecord>* /*out*/) {
    return false;
  }
};
StorageLibrary* BoundStorageLibrary();

// One talker. Made by the pool and shared (shared_ptr) with whoever runs a query
// on it; the library connection closes when the last use is dropped or the talker
// goes. Lock order: pool mutex → talker lock → answer mutex. The library thread
// takes only the answer mutex.
class StorageTalker final : public CQenNetDBMgrCallback {
 public:
  StorageTalker(StorageLibrary* library, u32 answer_timeout_ms);
  ~StorageTalker();
  StorageTalker(const StorageTalker&) = delete;
  StorageTalker& operator=(const StorageTalker&) = delete;

  i32 Connect(const char* host, i32 port, const char* user, const char* extra, const char* password, i32 kind);
  void Disconnect(bool drop_one);
  // Whether the talker was made for these credentials (extra null matches any).
  bool Matches(const std::string& host, i32 port, const char* user, const char* extra, const char* password,
               i32 kind);
  // A new library connection with the stored credentials, which the storage
  // system checks again; kTalkerOk, or the failure (the talker is then closed).
  i32 Reverify();

  bool GetHostInfo(i32 selector, std::vector<NvrHostEntry>* entries, bool retry_once);
  bool GetCameraInfo(u32 host_number, const std::string& host, std::vector<NvrCameraEntry>* entries);
  bool GetDateList(u32 host_number, const std::string& host, i32 channel, bool audio, std::vector<u32>* dates);
  bool GetEventList(u32 host_number, const std::string& host, i32 channel, bool audio, const QD_Time& day,
                    EventItemList* ordinary, EventItemList* repeated);
  bool GetEventFullPath(u32 host_number, const std::string& host, i32 channel, bool audio, bool repeated,
                        const QD_Time& start, std::string* path);
  bool GetServerList(u32 list_code, std::vector<StorageServerRecord>* servers);

  void OnDataArrived(i32 connection_id, u32 code, void* data) override;

  bool connected();
  u32 use_count();

 private:
  i32 ConnectLocked(const char* host, i32 port, const char* user, const char* extra, const char* password, i32 kind);
  void DisconnectLocked(bool drop_one);
  bool EnsureConnectedLocked();
  // Arms the answer slot for `code`; false when not connected.
  bool ArmLocked(u32 code);
  // 0 answer, 1 connection lost, 2 time-out (the connection is then closed), 3 not connected.
  int WaitLocked();
  void ClearPendingLocked();

  StorageLibrary* const library_;
  const u32 answer_timeout_ms_;

  std::mutex lock_;  // the talker lock; guards the fields down to answer_mutex_
  bool library_loaded_ = false;
  bool disconnected_ = true;
  u32 use_count_ = 0;
  std::string host_, user_, extra_, password_;  // password wiped when the talker goes
  i32 port_ = 0;
  i32 kind_ = -1;

  std::mutex answer_mutex_;  // guards the fields below; taken by the library thread
  std::condition_variable answered_;
  i32 connection_id_ = -1;
  u32 pending_code_ = 0;  // the message the running query waits for; 0 = none
  bool answer_done_ = false;
  bool lost_ = false;
  i32 pending_channel_ = -1;
  std::vector<NvrHostEntry>* pending_hosts_ = nullptr;
  std::vector<NvrCameraEntry>* pending_cameras_ = nullptr;
  std::vector<u32>* pending_dates_ = nullptr;
  EventItemList* pending_list0_ = nullptr;
  EventItemList* pending_list1_ = nullptr;
  std::string* pending_path_ = nullptr;
};

// The process's pool of talkers. Every operation holds the pool mutex only to find
// or change the pool; connects and queries run on the talker outside it, each
// bounded by the answer time-out.
class StorageTalkerMan {
 public:
  explicit StorageTalkerMan(StorageLibrary* library = nullptr, u32 answer_timeout_ms = 30000);
  ~StorageTalkerMan();
  StorageTalkerMan(const StorageTalkerMan&) = delete;
  StorageTalkerMan& operator=(const StorageTalkerMan&) = delete;

  // Logs the user in: a pooled talker of the same host, port, user, password,
  // kind (and extra text when given) is re-verified with the storage system
  // first. Host null or empty with port 0 means the configured storage system
  // (environment QDLQL_STORAGE_ADDRESS "host:port", default 127.0.0.1:5560).
  // kTalkerOk with *token (> 0, never reused) written.
  i32 Connect(const char* host, i32 port, const char* user, const char* extra, const char* password, i32 kind,
              i32* token);
  // Gives back one login's hold; when no login holds the talker any more its
  // connection closes and, with remove, it leaves the pool (a back end that
  // still shares it keeps it alive).
  void Release(i32 token, bool remove);
  void ReleaseAll();

  // The talker of a token, shared with the caller; null when unknown.
  std::shared_ptr<StorageTalker> Find(i32 token);
  std::size_t size();

 private:
  struct Entry {
    i32 token;
    std::string host;
    std::shared_ptr<StorageTalker> talker;
    u32 holders = 1;  // logins handed this token and not yet released
  };
  StorageLibrary* const library_;
  const u32 answer_timeout_ms_;
  std::mutex mutex_;  // the pool mutex; guards pool_ and next_token_
  std::vector<Entry> pool_;
  i32 next_token_ = 1;
};

// The one pool of the library (built at first use, emptied at unload).
StorageTalkerMan& GlobalTalkerMan();
