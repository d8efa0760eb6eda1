// QDServer: construction, start and stop, the transport callbacks, sending to a
// link, limits, rights and link clean-up. The worker loop is in qd_server_worker.cc.
#include "server/qd_server.h"
#include "server/qd_file_management.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/app_folders.h"
#include "core/utils.h"
#include "platform/clock.h"
#include "platform/host_system.h"
#include "platform/logger.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/wipe.h"
#include "server/start_report.h"
#include "server/login_log.h"

namespace {

constexpr u32 kDefaultMaxUsers = 16;
constexpr u32 kDefaultMaxIdleMs = 59940000;  // 999 minutes
constexpr u64 kMaxIdleLimitMs = INT32_MAX;   // idle times are i32 ms
constexpr i32 kDefaultLoginGraceSeconds = 60;
// One day. It also caps the peer failure window, and keeps seconds times 1000 inside a u32: 86400
// s is 86,400,000 ms.
constexpr i32 kMaxLoginGraceSeconds = 86400;
constexpr i32 kDefaultKeyPoolSize = 2;
constexpr i32 kDefaultKeyPoolThreads = 2;
constexpr i32 kDefaultMaxPending = 32;
constexpr i32 kDefaultMaxPendingPerPeer = 10;
constexpr i32 kDefaultMaxPeerFailures = 20;
constexpr i32 kDefaultPeerFailureWindowSeconds = 300;
constexpr size_t kMaxPeerFailureEntries = 4096;  // peers remembered at once
constexpr const char* kNetworkKey = "Software\\Quendra\\Marshal Desk\\Network";
constexpr const char* kNvrReadyEvent = "QenPlaydexServerForNVRWasReadyFromVendrik";
constexpr const char* kCameraRecheck = "QuendraDBPlayDexReCheckFromVendrik Cam";
constexpr const char* kAudioRecheck = "QuendraDBPlayDexReCheckFromVendrik Aud";
// Channels are numbered from 1, so the event names end in 01 to 64.
constexpr int kRecheckChannels = 64;

// "QenLan.ini" [Security] "KeyPoolSize": key pairs kept ready for new links;
// 0 = no pool, a negative value the default, at most KeyPool::kMaxSize.
u32 ReadKeyPoolSize() {
  i32 size = plat::GetProfileInt(g_strProgramFolder + "QenLan.ini", "Security", "KeyPoolSize",
                                 kDefaultKeyPoolSize);
  // Must come before the cast: -1 as a u32 would be 4294967295 and be lowered to the maximum of 8
  // instead of giving the default of 2.
  if (size < 0) size = kDefaultKeyPoolSize;
  return std::min(static_cast<u32>(size), KeyPool::kMaxSize);
}

// A positive "QenLan.ini" [Security] value; the default for a missing, zero or
// negative one, at most `max`.
u32 ReadPositiveSetting(const char* key, i32 fallback, i32 max) {
  i32 value = plat::GetProfileInt(g_strProgramFolder + "QenLan.ini", "Security", key, fallback);
  // The fallback is put in before the cap, so 0 gives the fallback and, with a max of 4096, 5000
  // gives 4096. The result is at least 1 as long as fallback and max are.
  if (value <= 0) value = fallback;
  return static_cast<u32>(std::min(value, max));
}

}  // namespace

// Runs the main constructor with default options, which means the NetWeave transport, the
// process's server hooks and the default timing.
QDServer::QDServer(u32 storage_mode, IQCallBack* host, u32 host_mode)
    : QDServer(storage_mode, host, host_mode, QDServerOptions()) {}

QDServer::QDServer(u32 storage_mode, IQCallBack* host, u32 host_mode,
                   const QDServerOptions& options)
    : QDServerOrClient(kServerRole, host_mode, host),
      storage_mode_(storage_mode),
      account_api_(host_mode),
      timing_(options.timing),
      transport_(options.transport != nullptr ? options.transport : NetWeaveServerTransport()),
      hooks_(options.hooks != nullptr ? options.hooks : GetServerHooks()),
      test_handlers_(RequestTable::kSize),
      test_fixed_sizes_(RequestTable::kSize, 0),
      test_max_sizes_(RequestTable::kSize, kAnyRequestSize) {
  // Gives the limits a usable value before Start; LoadLimits works out the idle limit again from
  // the arguments and the registry.
  max_idle_ms_ = timing_.idle_limit_ms != 0 ? timing_.idle_limit_ms : kDefaultMaxIdleMs;
  if (timing_.login_grace_ms != QDServerTiming::kGraceFromSettings)
    login_grace_ms_ = timing_.login_grace_ms;
}

// Does nothing more when the owner has already called Shutdown.
QDServer::~QDServer() { Shutdown(); }

// Final, unlike Stop: once shut_down_ is set, Start refuses. Stop alone leaves the worker thread
// running, so the server can be started again.
void QDServer::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  QD_Thread::Stop(TRUE, TRUE);  // the worker first: nothing runs a request any more
  Stop(TRUE);
}

void QDServer::SetRequestHandlerForTesting(u8 category, u8 code, TestHandler handler,
                                           u32 fixed_size, u32 max_size) {
  const u32 index = RequestTable::IndexOf(category, code);
  if (index >= RequestTable::kSize) return;
  test_handlers_[index] = std::move(handler);
  // Sizes are raised to a consistent range: a fixed size of 0 becomes the header size, and a
  // maximum below the fixed size becomes the fixed size.
  test_fixed_sizes_[index] = std::max(fixed_size, kNetMsgHeaderSize);
  test_max_sizes_[index] = std::max(max_size, test_fixed_sizes_[index]);
}

u32 QDServer::FixedSizeOf(u8 category, u8 code) const {
  const u32 index = RequestTable::IndexOf(category, code);
  // For a category and code outside the table the header is the least size and kAnyRequestSize the
  // most, so OnLinkReceive does not drop such a message for its length.
  if (index >= RequestTable::kSize) return kNetMsgHeaderSize;
  if (test_handlers_[index]) return test_fixed_sizes_[index];
  return RequestTable::At(category, code).fixed_size;
}

u32 QDServer::MaxSizeOf(u8 category, u8 code) const {
  const u32 index = RequestTable::IndexOf(category, code);
  if (index >= RequestTable::kSize) return kAnyRequestSize;
  if (test_handlers_[index]) return test_max_sizes_[index];
  return RequestTable::At(category, code).max_size;
}

// Based on the monotonic clock, so login deadlines, failure windows and send limits do not move
// when the system time is changed.
u64 QDServer::NowMs() const { return plat::Clock().MonotonicNanos() / 1000000u; }

// --- Start and stop -----------------------------------------------------------

BOOL QDServer::Start(u32 listen_option, u32 port, u32 max_users, u32 max_idle_minutes) {
  // Every way out says why (SetStartError), for the host's last-error query.
  SetStartError(StartError::kBadArgument, port > 0xFFFF ? "the port " + std::to_string(port) + " is above 65535"
                                                        : "the server is shut down or already running");
  // Both early exits keep the kBadArgument text set just above; later failures replace it with
  // their own.
  if (shut_down_ || port > 0xFFFF) return FALSE;
  {
    ServerLockScope lock(this);
    // A listen handle other than 0 is what marks the server as running; Stop sets it back to 0.
    if (!lock.locked() || listen_handle_ != 0) return FALSE;  // already running
  }
  // The worker (a second start of a running worker changes nothing).
  if (ThreadId() == 0) {
    // OnAccept refuses links while there is no worker, so the thread must exist before listening.
    // It keeps running when a later step of Start fails, and the next Start then skips this block.
    if (StartWithTimer(QdThreadEntry, static_cast<QD_Thread*>(this), 2).IsNull()) {
      SetStartError(StartError::kInternal, "the server's worker thread cannot start");
      return FALSE;
    }
    // Taken before the copy's mutex: UserEvent takes the server lock, which
    // arrivals may hold when they take the copy's mutex.
    plat::Handle queued = UserEvent(0);
    {
      std::lock_guard<std::mutex> lock(queued_event_mutex_);
      // OnLinkReceive copies this handle under the same small mutex, which lets it wake the worker
      // without waiting for the server lock.
      queued_event_ = std::move(queued);
    }
  }
  // One server of a kind (and port, for storage mode) per user at a time.
  instance_lock_.reset();
  // Held in a local until listening has succeeded, so that each failing return gives the name up
  // again without further code.
  auto instance = std::make_unique<plat::InstanceLock>();
  char name[64];
  if (storage_mode_ != 0) {
    // The port is part of the name only in storage mode: ports 7000 and 7001 can be served side by
    // side, while a second recorder server is refused whatever its port.
    std::snprintf(name, sizeof(name), "QuendraLQServerFromVendrik_NVR_%d", static_cast<int>(port));
  } else {
    std::snprintf(name, sizeof(name), "QuendraLQServerFromVendrik_DVR");
  }
  if (!instance->Acquire(name, 100)) {
    const long holder = plat::InstanceLock::HolderPid(name);
    std::string text = storage_mode_ != 0 ? "another storage server already runs for this user on port " +
                                                std::to_string(port)
                                          : std::string("another recorder server already runs for this user");
    text += holder > 0 ? " (pid " + std::to_string(holder) + ")" : " (its pid is not known)";
    SetStartError(StartError::kInstanceHeld, text);
    return FALSE;
  }

  // The flag records a successful load, so that Stop or ReleasePrepared unloads exactly once.
  if (hooks_->LoadDbMan()) dbman_loaded_ = TRUE;
  plat::DeleteFile(g_strWindowsFolder + "QenErrorLog.ini");

  // Everything a handler or an accept needs comes before listening: the limits,
  // the settings, the modules, the crypto context and the key pool.
  LoadLimits(max_users, max_idle_minutes);
  transport_->SetMaxMessageBytes(ReadMaxMessageBytesSetting());
  {
    // The settings file is read before the server lock is taken; the lock then covers just the
    // assignments, and an accept sees the four limits change together.
    const u32 pending = ReadPositiveSetting("MaxPendingLogins", kDefaultMaxPending, 4096);
    const u32 per_peer = ReadPositiveSetting("MaxPendingLoginsPerPeer", kDefaultMaxPendingPerPeer, 4096);
    const u32 failures = ReadPositiveSetting("MaxPeerLoginFailures", kDefaultMaxPeerFailures, 1 << 20);
    const u32 window_s = ReadPositiveSetting("PeerFailureWindowSeconds",
                                             kDefaultPeerFailureWindowSeconds, kMaxLoginGraceSeconds);
    ServerLockScope lock(this);
    max_pending_ = pending;
    max_pending_per_peer_ = per_peer;
    max_peer_failures_ = failures;
    peer_failure_window_ms_ = window_s * 1000u;
    // Failures counted during an earlier run do not count against peers after a restart.
    peer_failures_.clear();
  }
  // A grace time given in the options was stored by the constructor and stands over the setting.
  if (timing_.login_grace_ms == QDServerTiming::kGraceFromSettings) {
    i32 seconds = plat::GetProfileInt(g_strProgramFolder + "QenLan.ini", "Security",
                                      "LoginGraceSeconds", kDefaultLoginGraceSeconds);
    if (seconds <= 0) seconds = kDefaultLoginGraceSeconds;
    seconds = std::min(seconds, kMaxLoginGraceSeconds);
    ServerLockScope lock(this);
    login_grace_ms_ = static_cast<u32>(seconds) * 1000u;
  }
  if (storage_mode_ == 0) {
    DMIPCInterface* ipc = hooks_->CreateDMIPC(3);
    if (ipc != nullptr && !hooks_->StartDMIPC(ipc, 0)) hooks_->ReleaseDMIPC(&ipc);
    // Published under the lock, because Stop and ReleasePrepared take the pointer out under the
    // same lock.
    ServerLockScope lock(this);
    ipc_ = ipc;
  }
  const u32 context = hooks_->CrypInit(0, 0);
  u32 pool_size = timing_.key_pool_size == QDServerTiming::kPoolFromSettings
                      ? ReadKeyPoolSize()
                      : std::min(timing_.key_pool_size, KeyPool::kMaxSize);
  // Pool keys are made inside the context, so without one there is nothing to fill from.
  if (context == 0) pool_size = 0;
  std::shared_ptr<KeyPool> pool;
  if (pool_size != 0) {
    try {
      // "KeyPoolThreads": the threads that make them side by side.
      const u32 threads = ReadPositiveSetting("KeyPoolThreads", kDefaultKeyPoolThreads, KeyPool::kMaxSize);
      pool = std::make_shared<KeyPool>(hooks_, context, pool_size, threads);
    } catch (const std::bad_alloc&) {
      pool.reset();  // no pool: keys are made when asked for
    }
    // A pool whose threads cannot start would answer 0 to each Take, so it is dropped and the
    // server goes on without one.
    if (pool != nullptr && !pool->StartFilling()) pool.reset();
  }
  {
    ServerLockScope lock(this);
    // Context and pool are stored together and before the listen, so the first accepted link
    // already finds them.
    crypto_context_ = context;
    key_pool_ = std::move(pool);
  }
  CreateRecheckEvents();

  ListenOptions options = {};
  options.size = sizeof(ListenOptions);
  options.accept_depth = 1;
  options.reserved8 = 0;
  options.reuse_address = 1;
  options.bind_loopback = storage_mode_ != 0 ? 1 : 0;  // a storage server serves this machine only
  // The host's choice of addresses (QenLanPlaydexServer_SetListenAddresses) stands over both.
  const std::string addresses = ListenAddresses();
  const int version = GetWindowsVersionCode();
  // Version codes of 13 and above give 0; codes 9 to 12 give 23 when listen_option is set and 2
  // otherwise; lower codes give 2.
  options.os_hint = version >= 13 ? 0 : (version >= 9 ? (listen_option != 0 ? 23 : 2) : 2);
  bool listening = false;
  {
    // Held across the listen so that an early accept sees the handle.
    ServerLockScope lock(this);
    if (lock.locked()) {
      const u32 listen = transport_->StartListenOn(static_cast<CListenCallBack*>(this), addresses,
                                                   static_cast<u16>(port), &options);
      if (listen != 0) {
        // Stored before the lock is let go: OnAccept compares the handle it is given with this
        // field and would refuse an early link if it were still 0.
        listen_handle_ = listen;
        // The first idle pass is one sweep interval away. It is set before arming, since
        // ArmSweepLocked starts from this time.
        next_idle_pass_ms_ = NowMs() + timing_.sweep_ms;
        ArmSweepLocked(NowMs());
        listening = true;
      }
    }
  }
  if (!listening) {
    const std::string reason = transport_->ListenError();
    // The cause is recognised by the wording of the transport's error, so a change to that wording
    // would turn kModuleMissing into kListenFailed.
    const bool no_module = reason.find("not initialised") != std::string::npos;
    SetStartError(no_module ? StartError::kModuleMissing : StartError::kListenFailed,
                  reason.empty() ? "the port " + std::to_string(port) + " cannot be bound" : reason);
    ReleasePrepared();  // the instance lock goes with `instance`
    return FALSE;
  }
  SetStartError(StartError::kOk);
  instance_lock_ = std::move(instance);
  if (storage_mode_ != 0) {
    // The event is announced only after the listen has succeeded, and its handle is kept open
    // until Stop.
    nvr_ready_event_ = plat::CreateEvent(false, false, kNvrReadyEvent);
    plat::SetEvent(nvr_ready_event_);
  }
  return TRUE;
}

// Undoes the preparations of a Start that could not listen. There are no links to clean up at that
// point, and the worker thread is left running.
void QDServer::ReleasePrepared() {
  DMIPCInterface* ipc = nullptr;
  std::shared_ptr<KeyPool> pool;
  u32 context = 0;
  {
    // The fields are emptied under the lock and released outside it, so no hook runs and no pool
    // thread is joined while the server lock is held.
    ServerLockScope lock(this);
    ipc = ipc_;
    ipc_ = nullptr;
    pool.swap(key_pool_);
    context = crypto_context_;
    crypto_context_ = 0;
  }
  hooks_->ReleaseDMIPC(&ipc);
  // Must come before CrypUninit: a pool thread may still be making a key in the context, and the
  // pooled keys are destroyed through it.
  if (pool != nullptr) pool->StopAndDestroyKeys();
  pool.reset();
  if (context != 0) hooks_->CrypUninit(context);
  if (dbman_loaded_) {
    hooks_->UnloadDbMan();
    dbman_loaded_ = FALSE;
  }
  DeleteRecheckEvents();
}

// Takes the shared state out under the lock and then releases it without the lock, in the order
// links, pool, context, modules. Calling it on a server that is not running is harmless to the
// state, since the fields are then 0 or empty. It returns TRUE in each case.
BOOL QDServer::Stop(BOOL close_handles) {
  u32 listen = 0;
  DMIPCInterface* ipc = nullptr;
  std::vector<u32> links;
  std::vector<ClientRecord> records;
  std::shared_ptr<KeyPool> pool;
  std::vector<TalkerLinkEntry> talkers;
  {
    ServerLockScope lock(this);
    pool.swap(key_pool_);
    listen = listen_handle_;
    // From here on OnAccept refuses new links, and with records_ emptied OnLinkReceive drops what
    // still arrives.
    listen_handle_ = 0;
    ipc = ipc_;
    ipc_ = nullptr;
    links.swap(closed_links_);
    records.swap(records_);
    talkers.swap(talkers_);
  }
  // Only this server's storage talkers go: the pool is the process's, and other
  // servers in the process keep theirs.
  for (const TalkerLinkEntry& entry : talkers) {
    if (entry.talker_id >= 0) hooks_->ReleaseTalker(entry.talker_id, TRUE);
  }
  if (listen != 0) {
    // Adds the links of the live records to those already waiting for clean-up, so that CloseLinks
    // handles both groups in one pass.
    DisconnectRecords(listen, &records, &links);
    CloseLinks(listen, &links, close_handles);
    transport_->CloseListen(listen);  // no callback of this port after it returns
  } else {
    // Without a listen there is no transport side to close, but keys, queued messages and handles
    // of leftover links are still released.
    for (ClientRecord& record : records) ReleaseKeyMaterial(&record);
    for (u32 link : links) CloseLink(0, link, close_handles);
  }
  // Link 0 means every link, which also closes handles whose link was in neither list.
  if (close_handles) CloseHandlesOfLink(0);

  hooks_->ReleaseDMIPC(&ipc);
  // The pool's thread makes keys in the context: it ends before the context does.
  if (pool != nullptr) pool->StopAndDestroyKeys();
  pool.reset();
  u32 context = 0;
  {
    ServerLockScope lock(this);
    // Read after the listen is closed and the pool has ended. Record keys were destroyed earlier,
    // while the context was still live.
    context = crypto_context_;
    crypto_context_ = 0;
  }
  if (context != 0) hooks_->CrypUninit(context);
  if (dbman_loaded_) {
    hooks_->UnloadDbMan();
    dbman_loaded_ = FALSE;
  }
  DeleteRecheckEvents();
  nvr_ready_event_.Close();
  // Given up last, so that another server of this kind cannot start while this one is still
  // releasing its resources.
  instance_lock_.reset();
  return TRUE;
}

void QDServer::CloseHandlesOfLink(u32 link) { file_management().CloseAll(link); }

u16 QDServer::ListenPort() {
  ServerLockScope lock(this);
  return listen_handle_ != 0 ? transport_->ListenPort(listen_handle_) : 0;
}

u32 QDServer::KeyPoolSize() {
  ServerLockScope lock(this);
  // The size is fixed when the pool is made, so reading it needs no pool lock.
  return key_pool_ != nullptr ? key_pool_->size() : 0;
}

u32 QDServer::KeyPoolReady() {
  std::shared_ptr<KeyPool> pool;
  {
    ServerLockScope lock(this);
    // The copied pointer keeps the pool alive if Stop takes it out meanwhile, and Ready can take
    // the pool's own lock after the server lock is released.
    pool = key_pool_;
  }
  return pool != nullptr ? pool->Ready() : 0;
}

u32 QDServer::RecordCount() {
  ServerLockScope lock(this);
  return static_cast<u32>(records_.size());
}

// --- Limits, names and rights -------------------------------------------------

void QDServer::LoadLimits(u32 max_users, u32 max_idle_minutes) {
  u32 registry_users = 0;
  u32 registry_idle = 0;
  // A storage server does not read the registry; its limits come from the arguments, the options
  // or the defaults.
  if (storage_mode_ == 0) {
    plat::RegistryKey key;
    if (key.Open(plat::RegistryRoot::kCurrentUser, kNetworkKey)) {
      registry_users = key.QueryDword("MaxUserQL").value_or(0);
      registry_idle = key.QueryDword("MaxIdleQL").value_or(0);
    }
  }
  // The argument wins over the registry, and the registry over the default: an argument of 0 with
  // a registry value of 8 gives 8, and with neither it is 16.
  const u32 users = max_users != 0 ? max_users : (registry_users != 0 ? registry_users : kDefaultMaxUsers);
  const u32 minutes = max_idle_minutes != 0 ? max_idle_minutes : registry_idle;
  // Multiplied in 64 bits: 71583 minutes are 4,294,980,000 ms, which would wrap in a u32. The next
  // line lowers that to 2,147,483,647, about 35791 minutes.
  u64 idle_ms = minutes != 0 ? u64{minutes} * 60000u : kDefaultMaxIdleMs;
  idle_ms = std::min(idle_ms, kMaxIdleLimitMs);
  // An idle limit from the options replaces whatever was worked out above, and is not capped.
  if (timing_.idle_limit_ms != 0) idle_ms = timing_.idle_limit_ms;
  ServerLockScope lock(this);
  max_users_ = users;
  max_idle_ms_ = static_cast<u32>(idle_ms);
}

// Prefers the configured location and falls back to the computer name. When neither gives text, or
// the buffer is null or has no room, the buffer is left as it was, so the caller should set it
// beforehand.
void QDServer::GetServerName(char* buffer, i32 size) {
  if (buffer == nullptr || size < 1) return;
  std::string name =
      plat::GetProfileString(g_strWindowsFolder + "QenMulti.ini", "General", "Location", "");
  if (name.size() > kMaxPath - 1) name.resize(kMaxPath - 1);
  if (name.empty()) {
    name = plat::GetComputerName();
    if (name.size() > kMaxPath - 1) name.resize(kMaxPath - 1);
  }
  if (name.empty()) return;
  CopyToField(buffer, static_cast<size_t>(size), name.c_str());
}

void QDServer::ResetIdleAfterSend(const u8* message, u32 length, ClientRecord* record) {
  if (record == nullptr) return;
  const NetMsg sent(message, length);
  // Replies 9 and 11 of the database category do not count as activity, so a link that receives
  // nothing else still reaches its idle limit.
  if (sent.Category() == kNetCatDb && (sent.Code() == 9 || sent.Code() == 11)) return;
  record->idle_ms = 0;
}

BOOL QDServer::HasCameraRight(const UserBlock* user, u32 mask_selector, i32 camera) {
  if (user == nullptr || camera < 1 || camera > 64) return FALSE;
  const u16* mask = mask_selector != 0 ? user->camera_mask1 : user->camera_mask0;
  const int n = camera - 1;
  // The mask is an array of 16-bit words with camera 1 at bit 0 of word 0. Camera 17 gives n = 16,
  // which is word 1, bit 0; camera 64 gives word 3, bit 15.
  return (mask[n / 16] >> (n % 16)) & 1u;
}

// Answers two questions: with camera 0 or below it returns the login state, and with a positive
// camera it returns that camera's right as 0 or 1. An unknown link gives 0 and leaves out
// untouched.
u32 QDServer::GetLinkRights(u32 link, u32 mask_selector, i32 camera, ClientRecord* out) {
  ServerLockScope lock(this);
  if (!lock.locked()) return 0;
  ClientRecord* record = FindRecord(link);
  if (record == nullptr) return 0;
  u32 result = record->login_state;
  // A camera right counts only for a link that has logged in.
  if (camera > 0) result = record->login_state != 0 ? HasCameraRight(&record->user, mask_selector, camera) : 0;
  if (out != nullptr) {
    *out = *record;
    // Without this, the copy and the record would name the same private key and key handle, and
    // releasing both would free them twice.
    out->ClearKeyFields();  // the copy owns no key material
    plat::WipeMemory(out->user.password, sizeof(out->user.password));  // nor a password
  }
  return result;
}

// Call with the server lock held and use the result only under it: adding or erasing a record can
// move the others and leave the pointer stale.
ClientRecord* QDServer::FindRecord(u32 link) {
  for (ClientRecord& record : records_)
    if (record.link == link) return &record;
  return nullptr;
}

// --- Sending ------------------------------------------------------------------

BOOL QDServer::SendToLink(u32 link, u8* message) {
  if (message == nullptr) return FALSE;
  const NetMsg view(message, kNetMsgHeaderSize);
  const u32 length = view.Header() != nullptr ? view.Header()->size : 0;
  // A size below the header cannot be a whole message; it is freed, as on the other failing paths.
  if (length < kNetMsgHeaderSize) {
    NetMsgFree(message);
    return FALSE;
  }
  SendDescriptor desc{message, length, 0};
  const u64 start = NowMs();
  u64 gone_since = 0;  // first "no such link" of the current run, 0 = none
  u32 busy_in_row = 0;
  for (u32 attempt = 0; attempt < timing_.send_attempt_limit; ++attempt) {
    const i32 result = transport_->SendNow(listen_handle_, link, &desc);
    // The transport now holds the buffer until its OnLinkSent callback, which may already have run
    // on another thread.
    if (result == kSendQueued) return TRUE;
    if (result == kSendDone) {
      // The kernel took it all: completed here, so a request parked under this reply
      // resumes without waiting for a transport thread.
      OnLinkSent(link, &desc, length);
      return TRUE;
    }
    if (result == kSendBusy) {
      // Counts busy answers in a row; a "no such link" answer in between starts the count again.
      // The break skips a last, useless sleep.
      if (++busy_in_row >= timing_.busy_retry_limit) break;
      gone_since = 0;
      PreciseSleep(timing_.busy_retry_ms);
    } else if (result == kSendNoLink) {
      busy_in_row = 0;
      bool known = false;
      {
        ServerLockScope lock(this);
        // The transport may not know the link while its record still exists. Retrying makes sense
        // only in that case; once the record is gone the loop ends at once.
        known = lock.locked() && FindRecord(link) != nullptr;
      }
      if (!known) break;
      const u64 now = NowMs();
      // The window runs from the first such answer. With a window of 500 ms and a first answer at
      // 1000, an answer at 1400 is retried and one at 1500 ends the loop.
      if (gone_since == 0) {
        gone_since = now;
      } else if (now - gone_since >= timing_.gone_window_ms) {
        break;
      }
      PreciseSleep(timing_.gone_retry_ms);
    } else {
      break;  // refused message or an unknown result: sending again cannot help
    }
    // Bounds the total time over both kinds of retry, which the separate limits do not do when
    // busy and missing answers alternate.
    if (NowMs() - start >= timing_.send_time_limit_ms) break;
  }
  NetMsgFree(message);
  return FALSE;
}

// A single try without sleeping, for callers that cannot wait. The message is given away as with
// SendToLink: freed here on failure, by OnLinkSent on success.
BOOL QDServer::SendOnce(u32 link, u8* message) {
  if (message == nullptr) return FALSE;
  const NetMsg view(message, kNetMsgHeaderSize);
  const u32 length = view.Header()->size;
  SendDescriptor desc{message, length, 0};
  const i32 result = transport_->SendNow(listen_handle_, link, &desc);
  if (result == kSendQueued) return TRUE;
  if (result == kSendDone) {
    OnLinkSent(link, &desc, length);
    return TRUE;
  }
  NetMsgFree(message);
  return FALSE;
}

// Sends a reply and marks it so that the request can be parked under it until the reply has gone
// out.
BOOL QDServer::SendToLinkAndPark(u32 link, u8* message) {
  if (message == nullptr) return FALSE;
  const uintptr_t id = reinterpret_cast<uintptr_t>(message);
  // Reserved before the send, because OnLinkSent can run on another thread before SendToLink
  // returns and must find the entry.
  const bool reserved = sent_.Reserve(id, link) != FALSE;
  const BOOL sent = SendToLink(link, message);
  if (reserved) {
    // A failed send ends the stream: the worker then drops the request.
    if (!sent) sent_.TakeSent(id, FALSE, nullptr);
    // The id is the message's address used as a plain number; the buffer itself may be freed by
    // now and must not be read through it.
    park_id_ = id;
  }
  return sent;
}

// --- Transport callbacks --------------------------------------------------------

CLinkCallBack* QDServer::OnAccept(u32 listen_handle, u32 link, const char* peer) {
  // The host's filter runs outside the server lock: it may take its time.
  if (host_ != nullptr && !host_->AcceptLink(peer != nullptr ? peer : "")) return nullptr;
  ServerLockScope lock(this);
  // Turns away links of an earlier listen, links arriving after Stop, and links that no worker
  // would serve.
  if (!lock.locked() || listen_handle == 0 || listen_handle != listen_handle_ || ThreadId() == 0)
    return nullptr;
  // A link that already has a record keeps it, and is not counted against the limits again.
  if (FindRecord(link) == nullptr) {
    ClientRecord record(link, peer);
    const u64 now = NowMs();
    if (!AdmitLinkLocked(record, now)) return nullptr;
    // The grace time starts at the accept. ArmSweepLocked looks at this deadline while login_state
    // is 0.
    record.login_deadline_ms = now + login_grace_ms_;
    try {
      records_.push_back(record);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    // Until it has logged in, the link may send only small messages: a larger
    // size field drops it in the transport before the body is buffered.
    transport_->SetLinkMaxMessageBytes(listen_handle, link, kPreLoginMessageBytes);
    // The timer is set again only when the new deadline falls before the moment it is already due;
    // otherwise the running timer comes early enough.
    if (record.login_deadline_ms < timer_due_ms_) ArmSweepLocked(now);
  }
  // A refused link (null) is closed by the transport; no callback follows.
  return static_cast<CLinkCallBack*>(this);
}

// Decides on a link that is not yet in records_, so the counts leave it out: with a limit of 32
// pending links, the 33rd is refused. The caller holds the server lock.
bool QDServer::AdmitLinkLocked(const ClientRecord& link, u64 now_ms) {
  const char* peer = link.peer_address;
  u32 logged_in = 0;
  u32 pending = 0;
  u32 pending_of_peer = 0;
  for (const ClientRecord& record : records_) {
    if (record.login_state != 0) {
      ++logged_in;
    } else {
      ++pending;
      if (std::strcmp(record.peer_address, peer) == 0) ++pending_of_peer;
    }
  }
  // The user limit counts logged-in links; links still logging in have bounds
  // of their own, in all and per peer address.
  if (logged_in >= max_users_) {
    login_log::RefusedLink(false, peer, link.peer_port, "user limit of " + std::to_string(max_users_) + " reached");
    return false;
  }
  if (pending >= max_pending_ || pending_of_peer >= max_pending_per_peer_) {
    login_log::RefusedLink(false, peer, link.peer_port,
                           std::to_string(pending) + " links logging in (" + std::to_string(pending_of_peer) +
                               " from it)");
    return false;
  }
  for (const PeerFailures& entry : peer_failures_) {
    if (std::strcmp(entry.peer, peer) != 0) continue;
    // The window starts at the first failure counted in it. With 20 failures allowed in 300 s, the
    // peer is refused from its 20th failure until 300 s after the first, and an expired entry no
    // longer refuses.
    if (now_ms - entry.window_start_ms < peer_failure_window_ms_ && entry.failures >= max_peer_failures_) {
      login_log::RefusedLink(true, peer, link.peer_port, std::to_string(entry.failures) + " failed logins");
      return false;
    }
    break;
  }
  return true;
}

// Counts one failed login for an address, with one entry per address. The caller holds the server
// lock. The scan also finds the oldest window, in case no entry matches and room is needed.
void QDServer::NotePeerFailureLocked(const char* peer, u64 now_ms) {
  PeerFailures* oldest = nullptr;
  for (PeerFailures& entry : peer_failures_) {
    if (std::strcmp(entry.peer, peer) == 0) {
      if (now_ms - entry.window_start_ms >= peer_failure_window_ms_) {
        entry.window_start_ms = now_ms;  // a new window
        entry.failures = 0;
      }
      // Stops at the highest value, since wrapping to 0 would make the peer look as if it had
      // never failed.
      if (entry.failures < 0xFFFFFFFFu) ++entry.failures;
      return;
    }
    if (oldest == nullptr || entry.window_start_ms < oldest->window_start_ms) oldest = &entry;
  }
  PeerFailures added;
  CopyToField(added.peer, sizeof(added.peer), peer);
  added.failures = 1;
  added.window_start_ms = now_ms;
  if (peer_failures_.size() >= kMaxPeerFailureEntries && oldest != nullptr) {
    *oldest = added;  // the table stays bounded: the oldest window goes
    return;
  }
  try {
    peer_failures_.push_back(added);
  } catch (const std::bad_alloc&) {
    // When the table cannot grow, the oldest entry is reused. With an empty table there is none,
    // and this failure goes uncounted.
    if (oldest != nullptr) *oldest = added;
  }
}

// Sets the one timer to the earliest of the next idle pass and the deadlines of links still
// logging in. At 1000 with a pass due at 5000 and a deadline at 3000 it waits 2000 ms. The caller
// holds the server lock.
void QDServer::ArmSweepLocked(u64 now_ms) {
  u64 due = next_idle_pass_ms_ != 0 ? next_idle_pass_ms_ : now_ms + timing_.sweep_ms;
  for (const ClientRecord& record : records_) {
    if (record.login_state == 0 && record.login_deadline_ms != 0)
      due = std::min(due, record.login_deadline_ms);
  }
  // A time already reached gives 1 ms, so the timer is still started with a positive wait.
  const u64 wait = due > now_ms ? due - now_ms : 1;
  // OnAccept compares new deadlines with this, so it must change together with the timer.
  timer_due_ms_ = now_ms + wait;
  StartTimerMs(static_cast<u32>(std::min<u64>(wait, 0x7FFFFFFF)));
}

void QDServer::OnLinkReceive(u32 link, const u8* message, u32 length) {
  // Must come first: the bytes read below are valid only in a message that passed this check.
  if (!NetMsg::CheckReceived(message, length)) return;  // dropped; the link stays
  const u8 category = message[1];
  const u8 code = message[2];
  if (category == kNetCatSession && code == 7) return;  // keep-alive
  if (length < FixedSizeOf(category, code)) return;     // shorter than its type
  if (length > MaxSizeOf(category, code)) return;       // longer than its type
  {
    // What a link that has not logged in may not have served is dropped here,
    // before it is copied: such a link holds no memory in the queue.
    ServerLockScope lock(this);
    if (!lock.locked()) return;
    const ClientRecord* record = FindRecord(link);
    if (record == nullptr) return;  // closed
    if (record->login_state == 0 &&
        !RequestTable::AllowedBeforeLogin(category, code, storage_mode_ != 0))
      return;
  }
  // The queue keeps messages after this callback has returned, so it gets a buffer of its own.
  u8* copy = NetMsgDuplicate(message, length);
  if (copy == nullptr) return;
  // On success the queue owns the copy; on failure it is still ours to free.
  if (!received_.Add(link, copy, length)) {
    NetMsgFree(copy);
    return;
  }
  // Signalled without the server lock, so that the arrival does not wait for
  // whoever holds it; the worker looks at the queue again after each reset.
  plat::Handle queued;
  {
    std::lock_guard<std::mutex> lock(queued_event_mutex_);
    queued = queued_event_;
  }
  if (!queued.IsNull()) plat::SetEvent(queued);
}

// Removes the record at once but leaves the slower clean-up to the worker, which is told through
// closed_links_ and event 1. A link without a record is ignored, so a repeated call does no harm.
void QDServer::OnLinkClosed(u32 link) {
  if (link == 0) return;
  bool close_now = false;
  bool notify = false;
  char peer[sizeof(ClientRecord::peer_address)] = {};
  UserBlock user = {};
  u32 listen = 0;
  {
    ServerLockScope lock(this);
    if (!lock.locked()) return;
    PurgeTalkersOfLink(&talkers_, link, -1);
    ClientRecord* record = FindRecord(link);
    if (record == nullptr) return;
    ReleaseKeyMaterial(record);
    if (host_ != nullptr && record->login_state != 0) {
      // The host is called after the lock is released, so what it needs is copied here, before the
      // record goes. Links that had not logged in are not reported.
      notify = true;
      std::memcpy(peer, record->peer_address, sizeof(peer));
      user = record->user;
      plat::WipeMemory(user.password, sizeof(user.password));  // the host learns no password
    }
    // Wiped before the erase, which gives the slot up without clearing its memory.
    plat::WipeMemory(&record->user, sizeof(record->user));
    records_.erase(records_.begin() + (record - records_.data()));
    // Listed once at most, so that the worker does not clean the same link twice.
    if (std::find(closed_links_.begin(), closed_links_.end(), link) == closed_links_.end()) {
      if (!UserEvent(1).IsNull()) {
        try {
          closed_links_.push_back(link);
          SetUserEvent(1);  // the worker cleans up
        } catch (const std::bad_alloc&) {
          // The list could not grow, so the worker would not learn of the link; it is cleaned up
          // on this thread instead.
          close_now = true;
        }
      } else {
        close_now = true;  // no worker: clean up here
      }
    }
    listen = listen_handle_;
  }
  if (notify) {
    host_->OnLinkClosed(peer, &user);
    plat::WipeMemory(&user, sizeof(user));
  }
  // Outside the lock, since CloseLink calls the transport and runs the handle closers. With a null
  // worker event or a full heap this is the only clean-up the link gets.
  if (close_now) CloseLink(listen, link, TRUE);
}

// Completes one send, called by the transport or directly by SendToLink and SendOnce after
// kSendDone. It takes the buffer over and frees it.
void QDServer::OnLinkSent(u32 link, SendDescriptor* desc, u32 bytes_sent) {
  if (desc == nullptr) return;
  u8* buffer = static_cast<u8*>(desc->message);
  const u32 length = static_cast<u32>(desc->length);
  {
    ServerLockScope lock(this);
    // The record may be gone if the link closed while the reply was on its way; the parked request
    // and the buffer are still dealt with.
    if (ClientRecord* record = FindRecord(link)) ResetIdleAfterSend(buffer, length, record);
    // A request parked under this reply resumes when the reply went out whole.
    NetMsgRecord parked;
    const BOOL whole = bytes_sent == length ? TRUE : FALSE;
    if (sent_.TakeSent(reinterpret_cast<uintptr_t>(buffer), whole, &parked) == SentTakeResult::kTaken) {
      // Back into the received queue, where the worker finds it after event 0. After a partial
      // send, or when the queue does not take it, the request is dropped and its buffer freed.
      if (parked.buffer != nullptr && whole && received_.Append(parked)) {
        SetUserEvent(0);
      } else {
        parked.Reset(TRUE);
      }
    }
  }
  // Freed only after TakeSent: the address is the key of the parked entry, and once freed it could
  // be handed out again for another message.
  NetMsgFree(buffer);
  desc->message = nullptr;
  desc->length = 0;
}

// --- Link clean-up ----------------------------------------------------------------

void QDServer::ReleaseKeyMaterial(ClientRecord* record) {
  if (record == nullptr) return;
  if (record->private_key != nullptr) {
    plat::WipeMemory(record->private_key, record->private_key_length);
    delete[] record->private_key;
  }
  if (record->key_handle != 0) hooks_->CryptDestroyKey(record->key_handle);
  record->ClearKeyFields();
}

// Closes the transport side first, then drops the parked and queued messages, then the talkers,
// and last the handles. A listen handle of 0 skips the transport step; link 0 does nothing, so it
// cannot reach CloseHandlesOfLink and close every link's handles.
void QDServer::CloseLink(u32 listen_handle, u32 link, BOOL close_handles) {
  if (listen_handle != 0 && link != 0) transport_->CloseHandle(listen_handle, link);
  if (link == 0) return;
  sent_.RemoveLink(link);
  received_.RemoveLink(link);
  {
    ServerLockScope lock(this);
    PurgeTalkersOfLink(&talkers_, link, -1);
  }
  if (close_handles) CloseHandlesOfLink(link);
}

// Empties the list when done, so calling it again with the same list closes nothing twice.
void QDServer::CloseLinks(u32 listen_handle, std::vector<u32>* links, BOOL close_handles) {
  if (links == nullptr) return;
  for (u32 link : *links) CloseLink(listen_handle, link, close_handles);
  links->clear();
}

void QDServer::DisconnectLink(u32 listen_handle, u32 link) {
  if (listen_handle != 0 && link != 0) transport_->Disconnect(listen_handle, link);
}

void QDServer::DisconnectRecords(u32 listen_handle, std::vector<ClientRecord>* records,
                                 std::vector<u32>* links) {
  if (records == nullptr) return;
  for (ClientRecord& record : *records) {
    DisconnectLink(listen_handle, record.link);
    // Key material goes while the record still exists; afterwards only the link number is kept,
    // for CloseLinks.
    ReleaseKeyMaterial(&record);
    if (links != nullptr) links->push_back(record.link);
  }
  records->clear();
}

// A talker_id of -1 releases all talkers of the link; any other value removes one matching entry,
// the last one added. Callers passing talkers_ hold the server lock.
void QDServer::PurgeTalkersOfLink(std::vector<TalkerLinkEntry>* entries, u32 link, i32 talker_id) {
  if (entries == nullptr) return;
  // Walks from the end so that erasing an entry does not shift those still to be visited.
  for (size_t i = entries->size(); i-- > 0;) {
    const TalkerLinkEntry entry = (*entries)[i];
    if (entry.link != link) continue;
    if (talker_id != -1 && entry.talker_id != talker_id) continue;
    // An entry with a negative id holds no talker to release and is just erased.
    if (entry.talker_id >= 0) hooks_->ReleaseTalker(entry.talker_id, TRUE);
    entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(i));
    if (talker_id != -1) break;
  }
}

// --- Recheck events -------------------------------------------------------------

void QDServer::CreateRecheckEvents() {
  // Drops the events of an earlier Start first, so that none are left over under the same names.
  DeleteRecheckEvents();
  for (int set = 0; set < 2; ++set) {
    auto& events = set == 0 ? camera_recheck_ : audio_recheck_;
    const char* base = set == 0 ? kCameraRecheck : kAudioRecheck;
    events.resize(kRecheckChannels);
    for (int channel = 1; channel <= kRecheckChannels; ++channel) {
      char name[64];
      // Two digits with a leading zero: channel 7 of the camera set ends in "Cam07".
      std::snprintf(name, sizeof(name), "%s%02d", base, channel);
      auto event = std::make_unique<QD_Event>(FALSE, FALSE, name);
      if (event->handle().IsNull()) continue;  // stays null
      plat::ResetEvent(event->handle());
      // Channel 1 is stored at index 0; SignalRecheckEvent subtracts 1 in the same way.
      events[channel - 1] = std::move(event);
    }
  }
}

void QDServer::DeleteRecheckEvents() {
  camera_recheck_.clear();
  audio_recheck_.clear();
}

BOOL QDServer::SignalRecheckEvent(bool audio, i32 channel) {
  const auto& events = audio ? audio_recheck_ : camera_recheck_;
  // Also covers the time before CreateRecheckEvents and after DeleteRecheckEvents: the list is
  // then empty, and each channel answers FALSE.
  if (channel < 1 || channel > static_cast<i32>(events.size())) return FALSE;
  const auto& event = events[channel - 1];
  return event != nullptr && plat::SetEvent(event->handle()) ? TRUE : FALSE;
}
