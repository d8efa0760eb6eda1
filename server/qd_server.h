// QDServer: one remote playback server. It owns a listening port of the
// transport, a record per accepted link, the received queue and the parked
// store, and one worker thread that runs every request through the request table.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QDLQLServer.h"
#include "core/qd_event.h"
#include "core/qd_types.h"
#include "platform/instance_lock.h"
#include "platform/kernel_objects.h"
#include "protocol/file_man_callback.h"
#include "protocol/qd_received_management.h"
#include "protocol/qd_sent_management.h"
#include "protocol/qd_server_or_client.h"
#include "protocol/transport_callbacks.h"
#include "server/client_record.h"
#include "server/qd_file_management.h"
#include "server/key_pool.h"
#include "server/qd_file_management.h"
#include "server/request_table.h"
#include "server/server_hooks.h"

class DMIPCInterface;
struct DbOpenRequest;
struct MsgDB2Req;
struct QD_Time;
class QD_FileManagement;
class ServedAviFile;

// Holds the server lock (the thread object lock of QD_Thread) for a scope.
// Check locked() when a time-out was given.
class ServerLockScope {
 public:
  explicit ServerLockScope(QD_Thread* server, u32 timeout_ms = kQdInfinite)
      : server_(server), locked_(server->Lock(timeout_ms) != FALSE) {}
  ~ServerLockScope() {
    if (locked_) server_->Unlock();
  }
  ServerLockScope(const ServerLockScope&) = delete;
  ServerLockScope& operator=(const ServerLockScope&) = delete;
  bool locked() const { return locked_; }

 private:
  QD_Thread* server_;
  bool locked_;
};

// Periods and bounds of a server. The defaults are the production values; tests
// shorten them instead of sleeping through them.
struct QDServerTiming {
  u32 keepalive_ms = 10000;       // worker wait; a keep-alive to every link when it passes idle
  u32 sweep_ms = 30000;           // idle sweep period, added to every link's idle time
  u32 busy_retry_ms = 200;        // pause after a busy send result
  u32 busy_retry_limit = 10;      // consecutive busy results that end a send
  u32 gone_retry_ms = 10;         // pause after a "no such link" result of a known link
  u32 gone_window_ms = 5000;      // how long such results are retried
  u32 send_time_limit_ms = 7000;  // bound on one SendToLink as a whole
  u32 send_attempt_limit = 600;   // bound on the transport calls of one SendToLink
  // Login deadline of a new link in ms; kGraceFromSettings reads
  // "QenLan.ini" [Security] "LoginGraceSeconds" (default 60) at Start.
  static constexpr u32 kGraceFromSettings = 0xFFFFFFFF;
  u32 login_grace_ms = kGraceFromSettings;
  u32 idle_limit_ms = 0;          // non-zero replaces the idle limit of LoadLimits (tests)
  // Key pairs kept ready for new links (0 = none, at most KeyPool::kMaxSize);
  // kPoolFromSettings reads "QenLan.ini" [Security] "KeyPoolSize" (default 2)
  // at Start.
  static constexpr u32 kPoolFromSettings = 0xFFFFFFFF;
  u32 key_pool_size = kPoolFromSettings;
};

// What a server is made with besides the host's arguments. Null members take
// the process defaults (NetWeave, GetServerHooks()); both must outlive the server.
struct QDServerOptions {
  QDServerTiming timing;
  ServerTransport* transport = nullptr;
  ServerHooks* hooks = nullptr;
};

// Locks, in the order they are taken (never the other way round):
//   server lock (the QD_Thread object lock, recursive)
//     -> received store (received_) -> parked store (sent_)
//   server lock -> storage talker manager (through the hooks)
//   the key pool's lock is taken alone (the pool is reached outside the server lock)
//   open-handle registry -> the two stores
// No transport call that waits for callbacks (CloseHandle, CloseListen) is made
// under the server lock: a callback of the link being closed may be waiting for
// it. Disconnect and AsyncSend never wait and may be called under it.
// SendToLink and SendOnce may finish a send within the call, running OnLinkSent
// (server lock -> received store -> parked store) on the caller's thread: they
// are never called while holding either store.
//
// Lifetime: made by the host exports (or a client command) and deleted by them.
// The host object must outlive the server. No transport callback reaches the
// server after Stop: Stop closes the port, and the transport makes no callback
// of a closed port's links after CloseListen returns.
class QDServer : public QDServerOrClient,
                 public CListenCallBack,
                 public IQCallBack_8500,
                 public QD_FileManCallback {
 public:
  // Not yet running: Start starts the worker (stop event, timer, user events 0
  // "message queued" and 1 "link closed"), so that a subclass is whole before
  // its thread runs.
  QDServer(u32 storage_mode, IQCallBack* host, u32 host_mode);
  QDServer(u32 storage_mode, IQCallBack* host, u32 host_mode, const QDServerOptions& options);
  // Shutdown, then the members.
  ~QDServer() override;

  QDServer(const QDServer&) = delete;
  QDServer& operator=(const QDServer&) = delete;

  // Starts the worker, takes the single-instance lock, prepares the modules,
  // limits, settings, crypto context, key pool and recheck events, and only
  // then listens on `port` (0 = a free port), so that the first request finds
  // everything its handler needs. FALSE when another server of the kind holds
  // the lock, listening fails (what was prepared is released), or this server
  // already runs.
  // (It hides the thread's own Start on purpose: callers of a server start the
  // server, which starts its worker.)
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
  virtual BOOL Start(u32 listen_option, u32 port, u32 max_users, u32 max_idle_minutes);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  // Disconnects and closes every link, stops listening, closes the open handles
  // (when close_handles), stops the key pool (its unused keys are destroyed)
  // before the crypto context goes, releases this server's storage talkers (not
  // the other servers' of the process), the modules and the instance lock.
  // Returns 1. A generation the pool is making is waited for.
  virtual BOOL Stop(BOOL close_handles);
  using QD_Thread::Stop;  // the thread's own stop (wait, close)
  // Stops the worker (joined) and then the server; idempotent. A subclass that
  // overrides a hook calls it in its own destructor.
  void Shutdown();

  // Sends `message` (from NetMsgAlloc) to the link. The server gives the buffer
  // up in every case: the transport holds it after success and it comes back in
  // OnLinkSent, where it is freed (within this call when the kernel took it all
  // at once); it is freed here on failure.
  virtual BOOL SendToLink(u32 link, u8* message);
  // For a handler that returns kRequestParked: registers the park under the
  // reply before sending it, so the send completion always finds the request.
  // When the send fails the request is ended (it will not be resumed).
  BOOL SendToLinkAndPark(u32 link, u8* message);

  // "Location" of [General] in "QenMulti.ini" (Windows folder), else the
  // computer name, else the buffer is left unchanged; at most size - 1 chars.
  virtual void GetServerName(char* buffer, i32 size);
  // Max users and the idle limit from the arguments, else (recorder mode) the
  // registry, else 16 links and 999 minutes.
  virtual void LoadLimits(u32 max_users, u32 max_idle_minutes);
  // idle := 0 unless the sent message is a 5/9 or 5/11 reply.
  virtual void ResetIdleAfterSend(const u8* message, u32 length, ClientRecord* record);
  // Camera 1..64 in camera mask 1 (selector non-zero) or mask 0; else 0.
  virtual BOOL HasCameraRight(const UserBlock* user, u32 mask_selector, i32 camera);
  // 0 without a record; camera > 0: the camera right, only for a logged-in
  // link; else the login state. `out` (may be null) receives a copy of the
  // record (its key fields cleared: the copy owns nothing).
  virtual u32 GetLinkRights(u32 link, u32 mask_selector, i32 camera, ClientRecord* out);

  // Link clean-up. listen or link 0 = nothing is closed on the transport.
  virtual void CloseLink(u32 listen_handle, u32 link, BOOL close_handles);
  virtual void CloseLinks(u32 listen_handle, std::vector<u32>* links, BOOL close_handles);
  virtual void DisconnectLink(u32 listen_handle, u32 link);
  // Disconnects each record's link and releases its key material; appends the
  // links to `links` when given; empties `records`.
  virtual void DisconnectRecords(u32 listen_handle, std::vector<ClientRecord>* records,
                                 std::vector<u32>* links);
  // Releases the talker entries of a link (talker_id -1 = all, else the first
  // with that id), last to first.
  void PurgeTalkersOfLink(std::vector<TalkerLinkEntry>* entries, u32 link, i32 talker_id);
  virtual void CreateRecheckEvents();
  virtual void DeleteRecheckEvents();
  // Sets the recheck event of channel 1..64 of the camera or audio set.
  BOOL SignalRecheckEvent(bool audio, i32 channel);

  // Transport callbacks.
  CLinkCallBack* OnAccept(u32 listen_handle, u32 link, const char* peer) override;
  void OnLinkClosed(u32 link);
  using IQCallBack_8500::OnLinkClosed;
  void OnLinkReceive(u32 link, const u8* message, u32 length);
  void OnLinkSent(u32 link, SendDescriptor* desc, u32 bytes_sent);

  // The open-handle registry removed `entry`: drops the link's queued and parked
  // requests that name its handle (server/qd_server_file_events.cc).
  void OnFileEvent(FileManEntry* entry) override;

  // The host-callback slot of the same name stays visible beside the request
  // handler below.
  using IQCallBack_8500::OnDbOpen;
  // Event-database request handlers (qd_server_db*.cc). Each finishes its
  // request in one pass. Database handles are tokens of file_management(),
  // checked by (link, handle, kind).
  u32 OnDbOpen(u32 link, NetMsg& request);
  u32 OnDbOpen2(u32 link, NetMsg& request);
  u32 OnDbRelease(u32 link, NetMsg& request);
  u32 OnDbQueryRecords(u32 link, NetMsg& request);
  u32 OnDbFindItem(u32 link, NetMsg& request);
  u32 OnDbGetItems(u32 link, NetMsg& request);
  u32 OnDbHasActiveRecords(u32 link, NetMsg& request);
  u32 OnDbGetDates(u32 link, NetMsg& request);
  u32 OnDbGetItemsInRange(u32 link, NetMsg& request);
  u32 OnDbNvrQuery(u32 link, NetMsg& request);
  u32 OnDbNvrQuery2(u32 link, NetMsg& request);
  u32 OnDbStorageAddresses(u32 link, NetMsg& request);
  u32 OnDbFindMedia(u32 link, NetMsg& request);
  // Whether the storage session id is one of the link's talker entries.
  bool LinkOwnsTalker(u32 link, i32 talker_id);
  // Session request handlers (qd_server_session.cc) and the log-record and
  // file-list handlers (qd_server_logs.cc), on the worker; each returns
  // kRequestDone. They run the Other, find-file and log commands locally. The
  // outer handlers learn the link's login state (and copy its record for the Do
  // workers) through GetLinkRights; a null record means "not logged in".
  u32 OnCameraName(u32 link, NetMsg& request);
  virtual u32 DoCameraName(u32 link, NetMsg& request, u32 state);
  u32 OnPathExists(u32 link, NetMsg& request);
  u32 OnCameraList(u32 link, NetMsg& request);
  u32 OnServerTime(u32 link, NetMsg& request);
  u32 OnIsDstFallBackHour(u32 link, NetMsg& request);
  u32 OnBookmarkList(u32 link, NetMsg& request);
  u32 OnObjIdxFileList(u32 link, NetMsg& request);
  u32 OnLogFileList(u32 link, NetMsg& request);
  u32 OnAddBackupRecord(u32 link, NetMsg& request);
  u32 OnAddDeleteRecord(u32 link, NetMsg& request);
  u32 OnAddMergeRecord(u32 link, NetMsg& request);
  u32 OnAddBackupRecord2(u32 link, NetMsg& request);
  u32 OnAddDeleteRecord2(u32 link, NetMsg& request);
  u32 OnAddMergeRecord2(u32 link, NetMsg& request);
  virtual u32 DoObjIdxFileList(u32 link, NetMsg& request, const ClientRecord* record);
  virtual u32 DoLogFileList(u32 link, NetMsg& request, const ClientRecord* record);
  virtual u32 DoAddBackupRecord(u32 link, NetMsg& request, const ClientRecord* record);
  virtual u32 DoAddDeleteRecord(u32 link, NetMsg& request, const ClientRecord* record);
  virtual u32 DoAddMergeRecord(u32 link, NetMsg& request, const ClientRecord* record);
  virtual u32 DoAddBackupRecord2(u32 link, NetMsg& request, const ClientRecord* record);
  virtual u32 DoAddDeleteRecord2(u32 link, NetMsg& request, const ClientRecord* record);
  virtual u32 DoAddMergeRecord2(u32 link, NetMsg& request, const ClientRecord* record);

  // File and find-file request handlers (qd_server_file.cc, qd_server_file_stream.cc,
  // qd_server_find_file.cc). Paths are confined to FileRoots; handles are the
  // registry's tokens, owned by the link that opened them.
  u32 OnFileOpen(u32 link, NetMsg& request);
  u32 DoFileOpen(u32 link, NetMsg& request, u32 rights);
  u32 OnFileClose(u32 link, NetMsg& request);
  u32 OnFileRead(u32 link, NetMsg& request);
  u32 OnFileWrite(u32 link, NetMsg& request);
  u32 OnFileSeek(u32 link, NetMsg& request);
  u32 OnFileSeekToBegin(u32 link, NetMsg& request);
  u32 OnFileSeekToEnd(u32 link, NetMsg& request);
  u32 OnFileGetLength(u32 link, NetMsg& request);
  u32 OnFileGetPosition(u32 link, NetMsg& request);
  u32 OnFileSetStatus(u32 link, NetMsg& request);
  u32 DoFileSetStatus(u32 link, NetMsg& request, u32 rights);
  u32 OnFileGetStatus(u32 link, NetMsg& request);
  u32 DoFileGetStatus(u32 link, NetMsg& request, u32 rights);
  u32 OnFileGetFilePath(u32 link, NetMsg& request);
  u32 OnFileStreamOpen(u32 link, NetMsg& request);
  u32 OnFileStreamClose(u32 link, NetMsg& request);
  u32 OnWebPlayerPackage(u32 link, NetMsg& request);
  u32 OnFindFirst(u32 link, NetMsg& request);
  u32 DoFindFirst(u32 link, NetMsg& request, u32 rights);
  u32 OnFindNext(u32 link, NetMsg& request);
  u32 OnFindClose(u32 link, NetMsg& request);
  // The one open-handle registry of this server: what its links opened (files,
  // searches, recorded media, databases), each handle a token checked by
  // (link, handle, type). Its removals reach OnFileEvent while the server
  // lives; CloseHandlesOfLink closes what a link leaves open when it goes.
  QD_FileManagement& file_management() { return served_.registry; }
  // Closes the handles of every link that has no record any more (0 closed
  // when all are alive); the open handlers call it before they register, for
  // links whose close has not reached the worker yet.
  u32 CloseHandlesOfGoneLinks();

 private:
  // Forwards the registry's removals to the server until the server's own
  // members start going (the registry outlives the stores it would purge).
  struct FileEventRelay : QD_FileManCallback {
    explicit FileEventRelay(QDServer* owner) : server(owner) {}
    void OnFileEvent(FileManEntry* entry) override {
      if (server != nullptr) server->OnFileEvent(entry);
    }
    QDServer* server;
  };
  struct ServedHandles {
    explicit ServedHandles(QDServer* owner) : relay(owner), registry(&relay) {}
    ~ServedHandles() { relay.server = nullptr; }
    ServedHandles(const ServedHandles&) = delete;
    ServedHandles& operator=(const ServedHandles&) = delete;
    FileEventRelay relay;
    QD_FileManagement registry;  // closes what is left when the server goes
  };
  ServedHandles served_{this};
  // A reply and the end of a streamed request (qd_server_file_stream.cc): sends
  // `reply`; unless `end`, parks the request under it. The handler result.
  u32 SendStreamPiece(u32 link, NetMsgPtr reply, bool end, u32 handle);
 public:
  // WAV request handlers (qd_server_wave.cc). Each finishes its request in one
  // pass. The opens check the link's audio right (camera mask 1) for the camera
  // of the file when its path tells it, else for the camera the request names,
  // and hand the right to their Do... worker, which opens and answers.
  u32 OnWaveOpen(u32 link, NetMsg& request);
  u32 OnWaveOpen2(u32 link, NetMsg& request);
  u32 OnWaveOpen3(u32 link, NetMsg& request);
  virtual u32 DoWaveOpen(u32 link, NetMsg& request, u32 right);
  virtual u32 DoWaveOpen2(u32 link, NetMsg& request, u32 right);
  virtual u32 DoWaveOpen3(u32 link, NetMsg& request, u32 right);
  u32 OnWaveClose(u32 link, NetMsg& request);
  u32 OnWaveRead(u32 link, NetMsg& request);
  u32 OnWaveGetRawData(u32 link, NetMsg& request);
  u32 OnWaveStream(u32 link, NetMsg& request);
  u32 OnWaveGetState(u32 link, NetMsg& request);
  // The camera a WAV path names: below an "\event" or "\qddst" folder, the
  // number of the three characters before the name's last "."; else 0.
  static i32 WaveCameraOfPath(std::string_view path);
  // file_management(), with the closer of the WAV type set (on first use, on
  // the worker).
  QD_FileManagement& WaveRegistry();
  // Open WAV files a link may hold at once.
  static constexpr u32 kMaxWaveFilesPerLink = 256;

 private:
  struct WaveState;  // the in-use notifier of the WAV files (qd_server_wave.cc)
  static void DeleteWaveState(WaveState* state);
  std::unique_ptr<WaveState, void (*)(WaveState*)> wave_state_{nullptr, &DeleteWaveState};
 public:
  // AVI request handlers (qd_server_avi.cc, qd_server_avi_stream.cc), on the
  // worker. Each answers a RequestResult; a request naming a handle the link
  // does not own (type 0 in the registry) is dropped without an answer.
  u32 OnAviOpen(u32 link, NetMsg& request);    // 0/0
  u32 OnAviOpen2(u32 link, NetMsg& request);   // 0/8
  u32 OnAviOpen3(u32 link, NetMsg& request);   // 0/18
  u32 OnAviClose(u32 link, NetMsg& request);   // 0/1
  u32 OnAviRead(u32 link, NetMsg& request);    // 0/2
  u32 OnAviRequestFrames(u32 link, NetMsg& request);    // 0/3
  u32 OnAviGetFrameTime(u32 link, NetMsg& request);     // 0/4
  u32 OnAviFindFrameByTime(u32 link, NetMsg& request);  // 0/5
  u32 OnAviCancelFrames(u32 link, NetMsg& request);     // 0/6
  u32 OnAviPlay(u32 link, NetMsg& request);             // 0/7
  u32 OnAviStopPlay(u32 link, NetMsg& request);         // 0/9
  u32 OnAviChangePlay(u32 link, NetMsg& request);       // 0/10
  u32 OnAviRequestFrames11(u32 link, NetMsg& request);  // 0/11
  u32 OnAviWatermarkCheck(u32 link, NetMsg& request);   // 0/12
  u32 OnAviFileInfo(u32 link, NetMsg& request);         // 0/13
  u32 OnAviSeekPlay(u32 link, NetMsg& request);         // 0/14
  u32 OnAviFrameTexts(u32 link, NetMsg& request);       // 0/15
  u32 OnAviRequestFramesEx(u32 link, NetMsg& request);  // 0/16
  u32 OnAviPlayEx(u32 link, NetMsg& request);           // 0/17

 private:
  u32 DoAviOpen(u32 link, NetMsg& request, i32 declared_camera, u8 list_form, bool imported_reader);
  u32 AviFrameListPass(u32 link, NetMsg& request, u8 code);
  u32 AviPlayPass(u32 link, NetMsg& request, bool with_mode);
  // The file of an owned handle, null when the link does not own it.
  ServedAviFile* LookupAviFile(u32 link, u32 handle);
  // A logged-in link with the right of every camera the path is known to
  // belong to and of the declared camera (when above 0).
  bool AviPathAllowed(u32 link, const std::string& path, i32 declared_camera);
  // file_management() with the AVI closer set (on first use, on the worker).
  QD_FileManagement& AviRegistry();
  std::once_flag avi_closer_once_;

 public:
  // Object-index request handlers (qd_server_objidx.cc): the snapshot delivery
  // (1/14, one record per pass, parked between records), its cancel (1/15) and
  // the camera's file list (1/18). Both need the camera right of a camera 1..64.
  u32 OnObjIdxOpen(u32 link, NetMsg& request);
  u32 OnObjIdxClose(u32 link, NetMsg& request);
  u32 OnObjIdxList(u32 link, NetMsg& request);

 public:
  // Event-database deletions and state changes (qd_server_db_change.cc). Each
  // finishes its request in one pass; a change needs the link's own handle and
  // its user's right to the database's channel, and is announced to the
  // recorder's database program when that program runs.
  struct ChangeTargetOut {
    uintptr_t object = 0;
    u32 kind = 0;
    u32 channel_kind = 0;
    u32 channel = 0;
  };
  u32 OnDbRemoveUpTo(u32 link, NetMsg& request);
  u32 OnDbRemoveItems(u32 link, NetMsg& request);
  u32 OnDbRemoveItems2(u32 link, NetMsg& request);
  u32 OnDbUpdateItems(u32 link, NetMsg& request);
  u32 OnDbUpdateItems2(u32 link, NetMsg& request);
  u32 OnDbSetDayState(u32 link, NetMsg& request);
  u32 OnDbSetItemsState(u32 link, NetMsg& request);
  u32 OnDbSetItemsState2(u32 link, NetMsg& request);
  bool FindChangeTarget(u32 link, u32 handle, u32 kind, ChangeTargetOut* out);
  void AnnounceDbChange(const ChangeTargetOut& target, const std::string& start, const std::string& end);
  u32 RemoveListed(u32 link, NetMsg& request, u32 handle, u32 kind, u32 with_media, u32 count, u32 entries_at,
                   u32 entry_bytes);
  u32 UpdateOne(u32 link, NetMsg& request, u32 handle, u32 kind, u32 name_at, u32 range_at, i32 folder_kind);
  u32 SetListedState(u32 link, NetMsg& request, u32 handle, u32 kind, u32 count, u32 entries_at);

 public:
  // Storage-system queries (qd_server_db_storage.cc): 5/15 and 5/16 run on the
  // link's own storage talkers. The link's first talker entry, or -1.
  i32 FirstTalkerOfLink(u32 link);
  // The link's own storage session for a session value from a request: below 0
  // the link's first; else the link's entry of that id, or (with low_byte, for
  // the one-byte field of 5/17) the one whose low byte it is. -1 when the link
  // has none: another link's session is never taken.
  i32 OwnTalkerOfLink(u32 link, i32 session, bool low_byte);
  // Opens a storage-query (99) or recording-server (150) database for the link
  // on its own storage session and registers it; the token, 0 when nothing was
  // opened. A kind-99 open gives the channel's dates in *dates.
  u32 OpenStorageDb(u32 link, const DbOpenRequest& request, uintptr_t* object, std::vector<u32>* dates);
  // 5/2 on a kind-99 handle: the day's events (and those of the 305 seconds
  // before it) asked of the storage system.
  u32 QueryStorageRecords(u32 link, NetMsg& request, const MsgDB2Req& req, uintptr_t object);
  // 5/8 on a kind-99 handle: the media path of the event at the time.
  bool FindStoragePath(u32 link, uintptr_t object, u8 list, const QD_Time& time, char* path, u32 size);

 public:
  // Log-database request handlers and the forwarding of their results
  // (qd_server_mdb*.cc). Handles are tokens of file_management() (type
  // kFileManMdb) checked by (link, handle); results go to the asking link.
 public:
  u32 OnMdbOpen(u32 link, NetMsg& request);
  u32 OnMdbClose(u32 link, NetMsg& request);
  u32 OnMdbQuery(u32 link, NetMsg& request);
  u32 OnMdbControl(u32 link, NetMsg& request);
  void OnMonitorLogList(const void* result) override;
  void OnMonitorLogRecord(const void* result) override;
  void OnSystemLogList(const void* result) override;
  void OnSystemLogRecord(const void* result) override;
  void OnCounterLogList(const void* result) override;
  void OnCounterLogRecord(const void* result) override;
  void OnPosLogList(const void* result) override;
  void OnPosLogRecord(const void* result) override;

 private:
  // Takes the server lock for a result of the reader's thread; gives up when
  // the delivering object is being stopped (its stop waits for this call).
  bool LockForMdbResult();
  void ForwardMdbAnswer(u32 link, NetMsgPtr answer);

 public:
  // Request handlers of this core.

  // Key exchange and login (qd_server_login.cc), on the worker. The outer
  // handlers of 4/3, 4/4 and 4/13 find the link's record under the server lock
  // and hand its copy to the inner operation, which makes the slow calls (key
  // generation, deciphering, the host's account check, the storage connect, the
  // send) outside the lock and writes the outcome back into the live record
  // under it. Each returns kRequestDone.
  u32 OnKeyExchange(u32 link, NetMsg& request);
  // The host-callback slots of the same names (the login notice, the account
  // checks) stay visible beside the request handlers below.
  using IQCallBack_8500::OnLogin;
  using IQCallBack_8500::CheckAccount;
  using IQCallBack_8500::CheckAccount2;
  u32 OnLogin(u32 link, NetMsg& request);
  u32 OnNvrLogin(u32 link, NetMsg& request);
  // The codec handshake (4/0) and the leave notice (4/14): qd_server_handshake.cc.
  u32 OnCodecVersion(u32 link, NetMsg& request);
  u32 OnNvrRelease(u32 link, NetMsg& request);
  // `record` is a copy of the link's record; its private_key (when set) points to
  // a copy of the blob owned by the caller. Nothing for a null record.
  virtual u32 DoKeyExchange(u32 link, NetMsg& request, ClientRecord* record);
  virtual u32 DoLogin(u32 link, NetMsg& request, ClientRecord* record);
  virtual u32 DoNvrLogin(u32 link, NetMsg& request, ClientRecord* record);
  // The account check of an ordinary login on `record` (a candidate, not the
  // live record): its user block is zeroed and given the names (32 characters
  // each at most), then CheckAccount2 (account API non-zero) or CheckAccount
  // runs with the record's login state as the out word. FALSE without a host
  // or a record, or when the check refused. Calls the host: no lock held.
  virtual BOOL Login(u8 account_option, const char* user, const char* password, ClientRecord* record);
  // Codes 11 then 3 (or 5 for account option 5) on the host's slot 13 / slot 6;
  // on success *login_state := the rights bit (0x0100, or 0x0010 for option 5).
  // A host object without slot 13 (older than IQCallBack2) counts as refused.
  virtual BOOL CheckAccount2(u8 account_option, u32* login_state, UserBlock* block);
  virtual BOOL CheckAccount(u8 account_option, u32* login_state, UserBlock* block);
  // The older record of a block (user_block_mapping.h).
  virtual void CopyUserInfo(const UserBlock* block, UserRecord204* record);

  // A handler installed for (category, code) in place of the table's, with the
  // fixed size its requests must have. For tests; install before Start.
  using TestHandler = std::function<u32(QDServer& server, u32 link, NetMsg& request)>;
  void SetRequestHandlerForTesting(u8 category, u8 code, TestHandler handler,
                                   u32 fixed_size = kNetMsgHeaderSize,
                                   u32 max_size = kAnyRequestSize);
  // The largest message a link that has not logged in may send; a longer one
  // drops the link in the transport before its body is buffered.
  static constexpr u32 kPreLoginMessageBytes = 4096;

  // State.
  u32 storage_mode() const { return storage_mode_; }
  u32 max_users() const { return max_users_; }
  u32 max_idle_ms() const { return max_idle_ms_; }
  u32 login_grace_ms() const { return login_grace_ms_; }
  u32 max_pending_logins() const { return max_pending_; }
  u32 max_pending_per_peer() const { return max_pending_per_peer_; }
  u32 account_api() const { return account_api_; }
  u32 crypto_context() const { return crypto_context_; }
  u32 listen_handle() const { return listen_handle_; }
  u16 ListenPort();
  u32 RecordCount();
  QD_ReceivedManagement& received() { return received_; }
  QD_SentManagement& sent() { return sent_; }
  const QDServerTiming& timing() const { return timing_; }
  // The key pool: its size (0 = off, keys are made on the worker when needed)
  // and the pairs ready now. Both 0 while the server is not started.
  u32 KeyPoolSize();
  u32 KeyPoolReady();

  u32 ThreadMain() override;

 protected:
  // The record of a link, null when none; call under the server lock.
  ClientRecord* FindRecord(u32 link);
  // Closes what the link left open in the open-handle registry (0 = every
  // link). Called after a link closed and by Stop.
  virtual void CloseHandlesOfLink(u32 link);
  // Releases a record's key material and clears its key fields.
  void ReleaseKeyMaterial(ClientRecord* record);

 private:
  // CLinkCallBack, forwarded to the OnLink... operations.
  void OnClose(u32 link) override { OnLinkClosed(link); }
  void OnReceive(u32 link, const u8* message, u32 length) override {
    OnLinkReceive(link, message, length);
  }
  void OnSent(u32 link, SendDescriptor* desc, u32 bytes_sent) override {
    OnLinkSent(link, desc, bytes_sent);
  }

  // Worker parts (qd_server_worker.cc).
  void SweepIdle();
  void CleanClosedLinks();
  void HandleNextMessage(NetMsgRecord* receive);
  void SendKeepAlives();
  u32 RunHandler(u32 link, NetMsg& request);
  void FinishRequest(u32 result, uintptr_t park_id, NetMsgRecord* receive);
  u32 FixedSizeOf(u8 category, u8 code) const;
  u32 MaxSizeOf(u8 category, u8 code) const;
  // Under the server lock: whether the new link (its peer address and port) may
  // be taken (the user limit of logged-in links, the bounds of links still
  // logging in, the peer's failure budget); a refusal is logged.
  bool AdmitLinkLocked(const ClientRecord& link, u64 now_ms);
  // Under the server lock: the sweep timer armed for the next idle pass or the
  // earliest login deadline, whichever comes first.
  void ArmSweepLocked(u64 now_ms);
  // Under the server lock: a failed login of `peer` counted against its budget.
  void NotePeerFailureLocked(const char* peer, u64 now_ms);
  // Everything Start prepared before listening, released (a failed Start).
  void ReleasePrepared();
  u64 NowMs() const;
  BOOL SendOnce(u32 link, u8* message);

  // Set at construction, read-only afterwards.
  const u32 storage_mode_;
  const u32 account_api_;
  const QDServerTiming timing_;
  ServerTransport* const transport_;
  ServerHooks* const hooks_;
  std::vector<TestHandler> test_handlers_;  // kSize entries; filled before Start
  std::vector<u32> test_fixed_sizes_;
  std::vector<u32> test_max_sizes_;

  // Guarded by the server lock:
  u32 max_users_ = 16;
  u32 max_idle_ms_ = 59940000;
  u32 login_grace_ms_ = 60000;
  // Links still logging in, counted apart from the user limit: at most
  // "QenLan.ini" [Security] MaxPendingLogins of them, MaxPendingLoginsPerPeer
  // from one peer address (read at Start).
  u32 max_pending_ = 32;
  u32 max_pending_per_peer_ = 10;
  // Failed logins of one peer address: beyond MaxPeerLoginFailures within
  // PeerFailureWindowSeconds the peer's new links are refused at accept until
  // the window has passed.
  u32 max_peer_failures_ = 20;
  u32 peer_failure_window_ms_ = 300000;
  struct PeerFailures {
    char peer[sizeof(ClientRecord::peer_address)] = {};
    u32 failures = 0;
    u64 window_start_ms = 0;
  };
  std::vector<PeerFailures> peer_failures_;  // at most kMaxPeerFailureEntries
  u64 next_idle_pass_ms_ = 0;  // when the sweep next adds sweep_ms to every idle time
  u64 timer_due_ms_ = 0;       // when the armed sweep timer fires
  std::atomic<u32> listen_handle_{0};  // written under the server lock, read anywhere
  u32 crypto_context_ = 0;
  // Pairs made ahead for new links' key exchanges, filled in crypto_context_;
  // null when "QenLan.ini" [Security] KeyPoolSize is 0 or there is no context.
  // Made by Start, stopped by Stop before the context is released. Shared so
  // that a key exchange may hold it outside the server lock while Stop runs.
  std::shared_ptr<KeyPool> key_pool_;
  DMIPCInterface* ipc_ = nullptr;
  BOOL dbman_loaded_ = FALSE;
  std::vector<u32> closed_links_;
  std::vector<ClientRecord> records_;
  std::vector<TalkerLinkEntry> talkers_;
  // Start and Stop (host threads; Start and Stop of one server are not called
  // at the same time):
  std::unique_ptr<plat::InstanceLock> instance_lock_;
  std::vector<std::unique_ptr<QD_Event>> camera_recheck_;  // channel n at n - 1
  std::vector<std::unique_ptr<QD_Event>> audio_recheck_;
  plat::Handle nvr_ready_event_;
  bool shut_down_ = false;

  // Login parts (qd_server_login.cc). A failed login is counted, for its link
  // and its peer address, before its reply is sent (so the peer's budget holds
  // for the next link it opens); the link is dropped at its limit after the
  // reply. CountLoginFailure answers whether to drop; DropFailedLink drops.
  // Each takes the server lock.
  bool CountLoginFailure(u32 link, u32 max_failures);
  void DropFailedLink(u32 link);
  // Under the server lock: whether the record may become a logged-in link under
  // the user limit (a link already logged in may log in again).
  bool MayLogInLocked(const ClientRecord& record) const;

  // Worker only: the reply a handler parks its request under (0 = none).
  uintptr_t park_id_ = 0;

  // The worker's queue event (user event 0), set by arrivals without the server
  // lock; the mutex guards only the copy and is taken last (never hold it while
  // taking the server lock).
  std::mutex queued_event_mutex_;
  plat::Handle queued_event_;

  // Each has its own lock (lock order above).
  QD_ReceivedManagement received_;
  QD_SentManagement sent_;
};
