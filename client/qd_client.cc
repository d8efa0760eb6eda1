// QDClient: connecting through the process-wide client transport, the codec
// handshake, reconnect, disconnect with the leave notice, the time-out question
// and the link details the host exports read. The logins are in
// qd_client_login.cc.
#include "client/qd_client.h"

#include <chrono>
#include <cstring>
#include <unordered_set>

#include "client/qd_client_internal.h"
#include "commands/free_array.h"
#include "core/app_folders.h"
#include "core/companion_bindings.h"
#include "core/qd_lqlserver_app.h"
#include "media/qd_read_codec_version.h"
#include "platform/file_delete.h"
#include "platform/logger.h"
#include "platform/profile.h"
#include "platform/sleep.h"
#include "protocol/session_messages.h"
#include "platform/immortal.h"

namespace qdclient_internal {

u64 NowMs() {
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count()) +
         1;  // never 0, which means "not running"
}

void CopyCut(char* buffer, i32 size, const std::string& text) {
  if (buffer == nullptr || size < 1) return;
  const size_t n = text.size() < static_cast<size_t>(size) - 1 ? text.size() : static_cast<size_t>(size) - 1;
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

}  // namespace qdclient_internal

using namespace qdclient_internal;

namespace {

// The links of this process, so that a value from a host is used only while it
// names a live link.
std::mutex g_live_mutex;
std::unordered_set<const QDClient*>& LiveLinks() {
  static auto* links = plat::Immortal(new std::unordered_set<const QDClient*>());  // lives to exit
  return *links;
}

// The process-wide client transport when there is no application object.
std::mutex g_transport_mutex;
u32 g_own_transport = 0;  // guarded by g_transport_mutex
// QDClient objects from the start of their constructor to the end of their
// destructor: while one exists, the application's client transport is kept.
std::atomic<u32> g_client_objects{0};

// The link on whose receive callback this thread is.
thread_local const QDClient* t_receiving = nullptr;

class CompanionCrypto : public ClientCrypto {
 public:
  u32 Init(u32 role, u32 reserved) override { return CallQdCrypInit(role, reserved); }
  void Uninit(u32 context) override { CallQdCrypUninit(context); }
  QdCryptResult* Encrypt(u32 context, const u8* key_blob, u32 key_length, const u8* data,
                         u32 data_length) override {
    return CallQdEncryptByKey(context, key_blob, key_length, data, data_length);
  }
  void Free(QdCryptResult* result) override { CallQdFreeCryptBuffer(result); }
};

// The source of the host exports' client details: only live links answer.
bool ClientDetails(const QDClient* client, ClientLinkDetails* out) {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  if (out == nullptr || LiveLinks().count(client) == 0) return false;
  QDClient* link = const_cast<QDClient*>(client);
  QDClientInfo info;
  link->GetInfo(&info);
  out->host = info.host;
  out->port = info.port;
  out->user = info.user;
  out->password = info.password;
  out->computer_name = link->peer_name();
  WipeBlock(info.password, sizeof(info.password));
  return true;
}

void InstallDetailsSource() {
  static std::once_flag once;
  std::call_once(once, [] { SetClientLinkDetailsSource(&ClientDetails); });
}

std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

ClientCrypto* CompanionClientCrypto() {
  static CompanionCrypto crypto;
  return &crypto;
}

u32 EnsureProcessClientTransport() {
  std::lock_guard<std::mutex> lock(g_transport_mutex);
  if (theApp != nullptr) {
    u32 handle = theApp->client_transport();
    if (handle == 0) {
      handle = CallStartIocpClient();
      if (handle != 0) theApp->SetClientTransport(handle);
    }
    return handle;
  }
  if (g_own_transport == 0) g_own_transport = CallStartIocpClient();
  return g_own_transport;
}

void ReleaseProcessClientTransportIfUnused() {
  u32 handle = 0;
  {
    // Under the transport's lock: a link made from now on asks for a new one.
    std::lock_guard<std::mutex> lock(g_transport_mutex);
    if (theApp == nullptr || g_client_objects.load() != 0) return;
    handle = theApp->client_transport();
    theApp->SetClientTransport(0);
  }
  if (handle != 0) CallStopIocpClient(handle);
}

ClientLoginSettings ReadClientLoginSettings() {
  ClientLoginSettings settings;
  const std::string file = g_strProgramFolder + "QenLan.ini";
  settings.allow_legacy = plat::GetProfileInt(file, "Security", "AllowLegacyLogin", 0) == 1;
  return settings;
}

// --- Life cycle ------------------------------------------------------------------

QDClient::QDClient(const QDClientParams& params) : QDClient(params, QDClientOptions()) {}

QDClient::QDClient(const QDClientParams& params, const QDClientOptions& options)
    : QDBasicClient(params.callback_level, params.callback_owner, params.port, params.host,
                    options.transport, options.timing),
      user_key_(params.user_key),
      local_target_(params.local_target),
      user_id_(params.user_id),
      notify_window_(params.notify_window),
      transport_(options.transport != nullptr ? options.transport : NetWeaveClientTransport()),
      crypto_(options.crypto != nullptr ? options.crypto : CompanionClientCrypto()),
      fixed_client_transport_(options.client_transport),
      confirm_poll_ms_(options.confirm_poll_ms > 0 ? options.confirm_poll_ms : 1),
      answer_limit_ms_(options.answer_limit_ms),
      keep_waiting_ms_(options.keep_waiting_ms),
      server_host_(TextOf(params.host)),
      server_port_(params.port),
      user_(TextOf(params.user)),
      extra_id_(TextOf(params.extra_id)),
      password_(params.user_key == 0 ? TextOf(params.password) : std::string()),
      codec_folder_(TextOf(params.codec_folder)) {
  g_client_objects.fetch_add(1);
  InstallDetailsSource();
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    LiveLinks().insert(this);
  }
}

QDClient::~QDClient() {
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    LiveLinks().erase(this);
  }
  client_closing_.store(true);
  Close();
  ShutdownLink();
  Lock(kQdInfinite);
  ClearMissingCodecs();
  WipeBlock(&user_block_, sizeof(user_block_));
  Unlock();
  Wipe(&password_);
  g_client_objects.fetch_sub(1);
}

QDClient* QDClient::FromHandle(const void* value) {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  const auto* client = static_cast<const QDClient*>(value);
  return LiveLinks().count(client) != 0 ? const_cast<QDClient*>(client) : nullptr;
}

// --- Connecting ------------------------------------------------------------------

void QDClient::SetNote(const std::string& text) {
  Lock(kQdInfinite);
  note_ = text;
  Unlock();
}

std::string QDClient::note() {
  Lock(kQdInfinite);
  std::string text = note_;
  Unlock();
  return text;
}

BOOL QDClient::ConnectTo(const char* host, u32 port) {
  std::lock_guard<std::mutex> setup(setup_mutex_);
  Lock(kQdInfinite);
  server_host_ = TextOf(host);
  server_port_ = port;
  Unlock();
  return ConnectLocked();
}

BOOL QDClient::Connect() {
  std::lock_guard<std::mutex> setup(setup_mutex_);
  return ConnectLocked();
}

void QDClient::ForgetLink(u32* link, u32* transport) {
  // Under the link lock: the handle is taken out and the link marked down.
  *link = link_handle();
  *transport = transport_handle();
  AttachLink(*transport, 0);
  MarkDown();
}

BOOL QDClient::OpenTransportLink() {
  if (local_target_ != 0) {
    // The storage helper process is not available in this build.
    SetNote("the local storage helper is not available");
    return FALSE;
  }
  const u32 client_transport =
      fixed_client_transport_ != 0 ? fixed_client_transport_ : EnsureProcessClientTransport();
  if (client_transport == 0) {
    SetNote("the client transport could not be started");
    return FALSE;
  }
  Lock(kQdInfinite);
  const std::string host = server_host_;
  const u32 port = server_port_;
  Unlock();
  if (host.empty() || port == 0 || port > 65535) {
    SetNote("no server address or port");
    return FALSE;
  }
  // The connect waits for the network: no lock is held (the transport may
  // deliver before the handle is stored; nothing can be waiting for it yet).
  const u32 link = transport_->Connect(client_transport, this, host.c_str(), static_cast<u16>(port));
  if (link == 0) {
    SetNote("cannot connect to " + host + ":" + std::to_string(port));
    return FALSE;
  }
  Lock(kQdInfinite);
  const bool closing = client_closing_.load();
  if (!closing) {
    AttachLink(client_transport, link);
    wait_state_ = 3;
  }
  Unlock();
  if (closing) {
    transport_->CloseHandle(client_transport, link);
    return FALSE;
  }
  return TRUE;
}

BOOL QDClient::ConnectLocked() {
  if (!StartLinkThread()) return FALSE;  // a running thread stays as it is
  setup_depth_.fetch_add(1);
  struct Depth {
    std::atomic<int>* depth;
    ~Depth() { depth->fetch_sub(1); }
  } depth{&setup_depth_};

  Lock(kQdInfinite);
  const bool up = link_handle() != 0 && !IsDisconnected(kQdInfinite);
  Unlock();
  if (up) return TRUE;  // already up: no second handshake
  SetNote("");
  if (!OpenTransportLink()) {
    Lock(kQdInfinite);
    wait_state_ = 0;
    Unlock();
    return FALSE;
  }
  if (!ExchangeCodecVersions()) {
    // A server that takes the connection but never answers the handshake (or
    // answers nonsense) is not a server of this system: the link is dropped.
    SetNote("the server did not answer the handshake");
    Disconnect(TRUE, TRUE);
    u32 link = 0;
    u32 transport = 0;
    Lock(kQdInfinite);
    ForgetLink(&link, &transport);
    wait_state_ = 0;
    Unlock();
    if (link != 0) transport_->CloseHandle(transport, link);
    return FALSE;
  }
  plat::DeleteFile(g_strWindowsFolder + "QenErrorLog.ini");
  return TRUE;
}

void QDClient::ClearMissingCodecs() {
  missing_numbers_.clear();
  missing_numbers_.shrink_to_fit();
  missing_text_.clear();
  missing_text_.shrink_to_fit();
}

bool QDClient::Ask(u8* request, std::vector<u8>* reply) {
  reply->clear();
  if (request == nullptr) return false;
  if (SendAndWait(request) != kClientSendDone) return false;
  u32 length = 0;
  const u8* got = GetReply(&length);
  bool ok = false;
  if (got != nullptr && length >= kNetMsgHeaderSize) {
    try {
      reply->assign(got, got + length);
      ok = true;
    } catch (...) {
      ok = false;
    }
  }
  ReleaseReply();
  return ok;
}

BOOL QDClient::ExchangeCodecVersions() {
  SetPeerInfo(0, 200);
  Lock(kQdInfinite);
  ClearMissingCodecs();
  Unlock();

  NetMsgPtr request;
  {
    QD_ReadCodecVersion reader;
    if (reader.Open(TRUE, codec_folder_.c_str())) {
      const auto wire = reader.table.WireForm();
      request = BuildMsgSession0Req(wire.data(), kCodecTableEntries);
    } else {
      request = BuildMsgSession0Req(nullptr);
    }
    reader.Close();
  }
  std::vector<u8> reply;
  if (!Ask(request.release(), &reply)) return FALSE;
  SessionHandshakeReply answer;
  if (!ReadMsgSession0Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &answer)) {
    plat::DebugLog("QDClient: malformed handshake reply from %s", host_text().c_str());
    return FALSE;
  }
  SetPeerInfo(answer.peer_version, answer.server_kind);
  if (answer.newer_count > 0) {
    std::vector<u32> numbers;
    std::vector<char> text;
    try {
      for (u32 i = 0; i < answer.newer_count; ++i) numbers.push_back(answer.Size(i));
      // The paths block as the server sent it (each path zero-terminated).
      text.assign(answer.path_block.begin(), answer.path_block.end());
    } catch (...) {
      numbers.clear();
      text.clear();
    }
    if (!numbers.empty()) {
      Lock(kQdInfinite);
      missing_numbers_.swap(numbers);
      missing_text_.swap(text);
      Unlock();
    }
  }
  return TRUE;
}

BOOL QDClient::HasNoMissingCodecs() {
  if (!Lock(kQdInfinite)) return FALSE;
  const BOOL none = missing_numbers_.empty() ? TRUE : FALSE;
  Unlock();
  return none;
}

void QDClient::GetMissingCodecs(u32* count, u32** numbers, char** text) {
  if (!Lock(kQdInfinite)) return;
  const u32 n = static_cast<u32>(missing_numbers_.size());
  if (count != nullptr) *count = n;
  if (numbers != nullptr) *numbers = nullptr;
  if (text != nullptr) *text = nullptr;
  if (n > 0 && numbers != nullptr && text != nullptr) {
    void* number_copy = NetArrayAlloc(4u * n);
    void* text_copy = NetArrayAlloc(missing_text_.size() + 1);  // always terminated
    if (number_copy == nullptr || text_copy == nullptr) {
      NetArrayFree(number_copy);
      NetArrayFree(text_copy);
    } else {
      std::memcpy(number_copy, missing_numbers_.data(), 4u * n);
      if (!missing_text_.empty()) std::memcpy(text_copy, missing_text_.data(), missing_text_.size());
      *numbers = static_cast<u32*>(number_copy);
      *text = static_cast<char*>(text_copy);
    }
  }
  Unlock();
}

// --- Reconnect, disconnect, close --------------------------------------------------

BOOL QDClient::Reconnect() {
  std::lock_guard<std::mutex> setup(setup_mutex_);
  setup_depth_.fetch_add(1);
  struct Depth {
    std::atomic<int>* depth;
    ~Depth() { depth->fetch_sub(1); }
  } depth{&setup_depth_};
  if (client_closing_.load()) return FALSE;

  u32 old_link = 0;
  u32 old_transport = 0;
  Lock(kQdInfinite);
  if (link_handle() != 0) {
    if (!IsDisconnected(kQdInfinite)) {
      Unlock();
      return TRUE;  // already up (and logged in): no second login
    }
    ForgetLink(&old_link, &old_transport);
  }
  Unlock();
  if (old_link != 0) transport_->CloseHandle(old_transport, old_link);

  if (!OpenTransportLink()) {
    Lock(kQdInfinite);
    wait_state_ = 0;
    Unlock();
    return FALSE;
  }
  // No codec exchange: the peer's version is the one learned at the first
  // connect. The local road logs in once, inside Login.
  const i32 status = LoginLocked();
  if (status == kLoginOk) return TRUE;
  Disconnect(TRUE, TRUE);
  return FALSE;
}

void QDClient::Disconnect(BOOL wait, BOOL skip_notice) {
  Lock(kQdInfinite);
  FreePendingList();
  if (IsDisconnected(kQdInfinite) || link_handle() == 0) {
    Unlock();
    return;
  }
  const i32 session = session_id_;
  session_id_ = -1;
  Unlock();
  // The notice waits for its own send to end, which cannot happen from inside
  // this link's receive callback: there it is left out.
  if (skip_notice == 0 && session >= 0 && t_receiving != this) {
    setup_depth_.fetch_add(1);  // the notice's wait is never put to the host
    SendNotice14(session);
    setup_depth_.fetch_sub(1);
  }
  QDBasicClient::Disconnect(wait, skip_notice);
}

BOOL QDClient::SendNotice14(i32 session_id) {
  NetMsgPtr notice = BuildMsgSession14Req(session_id);
  if (!notice) return FALSE;
  return SendAndWait(notice.release()) == kClientSendDone ? TRUE : FALSE;
}

void QDClient::Close() {
  Lock(kQdInfinite);
  const bool up = !IsDisconnected(kQdInfinite) && link_handle() != 0;
  Unlock();
  if (up) Disconnect(TRUE, FALSE);
  u32 link = 0;
  u32 transport = 0;
  Lock(kQdInfinite);
  ForgetLink(&link, &transport);
  wait_state_ = 0;
  Unlock();
  if (link != 0) transport_->CloseHandle(transport, link);
}

void QDClient::OnReceive(u32 link, const u8* message, u32 length) {
  const QDClient* previous = t_receiving;
  t_receiving = this;
  QDBasicClient::OnReceive(link, message, length);
  t_receiving = previous;
}

void QDClient::OnLinkClosed(u32 link) {
  Lock(kQdInfinite);
  const bool current = link == link_handle() && link != 0;
  // A link that was not asked to go down (IsReady: neither down nor disconnecting).
  const bool notify = current && IsReady(kQdInfinite) && !client_closing_.load();
  if (current) {
    session_id_ = -1;
    wait_state_ = 0;
  }
  IQCallBack* const owner = host();
  Unlock();
  QDBasicClient::OnLinkClosed(link);
  if (notify) {
    if (owner != nullptr) {
      try {
        owner->OnClientLinkDown(this);
      } catch (...) {
        // the host's notice failing changes nothing here
      }
    }
  }
}

// --- The time-out question ---------------------------------------------------------

BOOL QDClient::ConfirmTimeout() {
  // While connecting, logging in or leaving, nobody is asked: the wait ends.
  if (setup_depth_.load() > 0 || client_closing_.load()) return TRUE;
  u64 asked_at = 0;
  for (;;) {
    if (!Lock(kQdInfinite)) {
      plat::SleepMilliseconds(confirm_poll_ms_);
      continue;
    }
    BOOL verdict = -1;
    if (client_closing_.load() || IsDisconnected(kQdInfinite)) wait_state_ = 0;
    switch (wait_state_) {
      case 0:
        verdict = TRUE;
        break;
      case 1:
        if (clock_start_ms_ == 0) {
          clock_start_ms_ = NowMs();
          verdict = FALSE;
        } else if (NowMs() - clock_start_ms_ < keep_waiting_ms_) {
          verdict = FALSE;
        } else {
          wait_state_ = 3;  // ask again
          clock_start_ms_ = 0;
        }
        break;
      case 2:
        // Asked: the answer is bounded, a window that never answers gives up.
        if (asked_at == 0) asked_at = NowMs();
        if (NowMs() - asked_at >= answer_limit_ms_) {
          wait_state_ = 0;
          verdict = TRUE;
        }
        break;
      default:  // 3: ask
        if (notify_window_ != nullptr && notify_window_->IsWindow()) {
          // Asked before the question goes out: the window may answer at once.
          wait_state_ = 2;
          clock_start_ms_ = 0;
          asked_at = NowMs();
          const bool posted = notify_window_->HasPendingQuestion(this) || notify_window_->Ask(this);
          if (!posted) {
            wait_state_ = 0;
            verdict = TRUE;
          }
        } else {
          wait_state_ = 0;
          verdict = TRUE;
        }
        break;
    }
    Unlock();
    if (verdict != -1) return verdict;
    plat::SleepMilliseconds(confirm_poll_ms_);
  }
}

void QDClient::AnswerTimeout(BOOL keep_waiting) {
  Lock(kQdInfinite);
  if (wait_state_ == 2) wait_state_ = keep_waiting != 0 ? 1 : 0;
  Unlock();
}

u32 QDClient::wait_state() {
  Lock(kQdInfinite);
  const u32 state = wait_state_;
  Unlock();
  return state;
}

// --- Details ---------------------------------------------------------------------

void QDClient::GetInfo(QDClientInfo* info) {
  if (info == nullptr) return;
  *info = QDClientInfo();
  Lock(kQdInfinite);
  info->local_target = local_target_;
  info->user_key = user_key_;
  info->port = server_port_;
  info->user_id = user_id_;
  CopyCut(info->host, sizeof(info->host), server_host_);
  CopyCut(info->user, sizeof(info->user), user_);
  CopyCut(info->password, sizeof(info->password), password_);
  CopyCut(info->extra_id, sizeof(info->extra_id), extra_id_);
  Unlock();
}

void QDClient::GetIPAndPort(i32 size, char* buffer, u32* port) {
  Lock(kQdInfinite);
  if (port != nullptr) *port = server_port_;
  CopyCut(buffer, size, server_host_);
  Unlock();
}

void QDClient::GetIDAndPWD(i32 user_size, char* user, i32 password_size, char* password) {
  Lock(kQdInfinite);
  CopyCut(user, user_size, user_);
  CopyCut(password, password_size, password_);
  Unlock();
}

BOOL QDClient::IsSameHost(const char* host, u32 port) const {
  return host != nullptr && server_host_ == host && server_port_ == port ? TRUE : FALSE;
}

BOOL QDClient::IsSameUser(const char* user, u32 user_id) const {
  return user != nullptr && user_ == user && user_id_ == user_id ? TRUE : FALSE;
}

BOOL QDClient::IsSameUserPassword(const char* user, const char* password, u32 user_id) const {
  return user != nullptr && password != nullptr && user_ == user && password_ == password &&
                 user_id_ == user_id
             ? TRUE
             : FALSE;
}

UserBlock QDClient::user_block() {
  Lock(kQdInfinite);
  UserBlock block = user_block_;
  Unlock();
  return block;
}

i32 QDClient::session_id() {
  Lock(kQdInfinite);
  const i32 id = session_id_;
  Unlock();
  return id;
}
