// QDBasicClient: send-and-wait with per-request event tokens, the reply handed
// from the receive callback to the one caller it answers, the streamed-reply
// queue of the link thread, keep-alives and the link's shutdown.
#include "client/qd_basic_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NetWeave.h"
#include "QDLQLServer.h"
#include "client/qd_streamed_dispatch.h"
#include "core/performance_settings.h"
#include "core/qd_event.h"
#include "core/qd_lqlserver_app.h"
#include "platform/logger.h"
#include "platform/sleep.h"
#include "platform/spin_policy.h"
#include "platform/wipe.h"

namespace {

std::atomic<StreamedReplyDispatcher> g_streamed_dispatcher{nullptr};

// The reply this thread may take: set when its SendAndWaitOn ends with result 1.
thread_local const QDBasicClient* t_reply_link = nullptr;
thread_local u32 t_reply_token = 0;
// Whether this thread's GetReply handed out the pending reply (ReleaseReply ends it).
thread_local const QDBasicClient* t_took_reply = nullptr;
// The link whose transport callback this thread is running, if any.
thread_local const QDBasicClient* t_in_callback = nullptr;

constexpr u32 kReplyPendingPollMs = 20;

using SteadyClock = std::chrono::steady_clock;

u64 MsSince(SteadyClock::time_point start) {
  return static_cast<u64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

class NetWeaveTransport : public ClientTransport {
 public:
  u32 Connect(u32 transport, CLinkCallBack* callback, const char* host, u16 port) override {
    return WsConnect(transport, callback, host, port);
  }
  i32 AsyncSend(u32 transport, u32 link, const SendDescriptor* desc) override {
    return WsAsyncSend(transport, link, desc);
  }
  i32 SendNow(u32 transport, u32 link, const SendDescriptor* desc) override {
    return WsSendNow(transport, link, desc);
  }
  BOOL Disconnect(u32 transport, u32 link) override { return WsDisconnect(transport, link); }
  BOOL CloseHandle(u32 transport, u32 link) override { return WsCloseHandle(transport, link); }
};

}  // namespace

ClientTransport* NetWeaveClientTransport() {
  static NetWeaveTransport transport;
  return &transport;
}

void SetStreamedReplyDispatcher(StreamedReplyDispatcher dispatcher) { g_streamed_dispatcher.store(dispatcher); }

StreamedReplyKind ClassifyStreamedReply(const NetMsg& msg) {
  StreamedReplyKind kind;
  u32 offset = 0;
  const u8 category = msg.Category();
  const u8 code = msg.Code();
  u8 record_form = 0;
  switch (category) {
    case kNetCatAvi:
      if (code == 3 || code == 11) offset = 88;
      else if (code == 7) offset = 80;
      else if (code == 16 || code == 17) offset = 84;
      break;
    case kNetCatFile:
      if (code == 12) offset = 80;
      else if (code == 14 || code == 18) offset = 72;
      break;
    case kNetCatWave:
      if (code == 4 || code == 9) {
        offset = 72;
        kind.direct = true;
      }
      break;
    case kNetCatMdb:
      if (code == 2 || code == 3 || code == 4 || code == 6) {
        kind.streamed = true;
        if (!msg.ReadU8(64, &record_form)) return kind;  // too short: offset 0, dropped
        if (code == 4) offset = 92;
        else if (record_form == 1) offset = 92;
        else offset = code == 6 ? 100 : 96;
      }
      break;
    default:
      break;
  }
  if (offset == 0) return kind;
  kind.streamed = true;
  kind.callback_offset = msg.Has(offset, 4) ? offset : 0;
  return kind;
}

// Marks a transport callback running inside this link (ShutdownLink waits for
// them) and remembers on the thread which link's callback it runs.
class QDBasicClient::CallbackScope {
 public:
  explicit CallbackScope(QDBasicClient* link) : link_(link), previous_(t_in_callback) {
    link_->callbacks_in_flight_.fetch_add(1);
    t_in_callback = link;
  }
  ~CallbackScope() {
    t_in_callback = previous_;
    link_->callbacks_in_flight_.fetch_sub(1);
  }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  QDBasicClient* link_;
  const QDBasicClient* previous_;
};

QDBasicClient::QDBasicClient(u32 callback_level, IQCallBack* owner, u32 port, const char* host,
                             ClientTransport* transport, const QDBasicClientTiming& timing)
    : QDServerOrClient(kClientRole, callback_level, owner),
      timing_(timing),
      transport_(transport != nullptr ? transport : NetWeaveClientTransport()),
      spin_us_(ReadSpinMicrosecondsSetting()),
      port_(port),
      host_text_(host != nullptr ? host : ""),
      reply_taken_(plat::CreateEvent(false, false)) {}

QDBasicClient::~QDBasicClient() {
  if (t_in_callback == this) {
    // Deleting a link from inside one of its own transport callbacks (such as
    // the host's OnClientLinkDown notice) would free it under the running
    // callback and the transport's deliveries still owed to it.
    plat::DebugLog("QDBasicClient: deleted from inside its own callback; aborting");
    std::fprintf(stderr, "QDBasicClient: a client link may not be deleted from inside its own callback\n");
    std::abort();
  }
  ShutdownLink();
}

BOOL QDBasicClient::StartLinkThread() {
  if (IsRunning()) return TRUE;
  return StartWithTimer(QdThreadEntry, static_cast<QD_Thread*>(this), 2).IsNull() ? FALSE : TRUE;
}

BOOL QDBasicClient::OpenLink(u32 transport) {
  if (!Lock(kQdInfinite)) return FALSE;
  if (closing_ != 0) {
    Unlock();
    return FALSE;
  }
  if (link_handle_ != 0 && disconnected_ == 0) {
    Unlock();
    return TRUE;
  }
  Unlock();
  // Connected outside the lock: the transport may deliver before the handle is
  // stored (such a message is dropped, as nothing can be waiting for it yet).
  const u32 link = transport_->Connect(transport, this, host_text_.c_str(), static_cast<u16>(port_));
  if (link == 0) return FALSE;
  AttachLink(transport, link);
  return TRUE;
}

void QDBasicClient::AttachLink(u32 transport, u32 link) {
  Lock(kQdInfinite);
  transport_handle_ = transport;
  link_handle_ = link;
  MarkUp();
  Unlock();
}

void QDBasicClient::MarkUp() {
  disconnected_ = 0;
  disconnecting_ = 0;
}

void QDBasicClient::MarkDown() {
  disconnected_ = 1;
  disconnecting_ = 0;
  // Registrations end with the link; a waiting receive callback lets go.
  callbacks_.ReleaseAllOf(0);
  callback_tokens_.clear();
  callback_uses_.clear();
  plat::SetEvent(reply_taken_);
}

void QDBasicClient::ShutdownLink() {
  if (shut_down_.exchange(true)) return;
  Lock(kQdInfinite);
  closing_ = 1;
  const u32 link = link_handle_;
  const u32 transport = transport_handle_;
  link_handle_ = 0;
  plat::SetEvent(reply_taken_);
  Unlock();
  Stop(TRUE, TRUE);
  // The transport waits for this link's callbacks running on other threads and
  // hands back every message still queued (OnSent frees them).
  if (link != 0) transport_->CloseHandle(transport, link);
  const u32 own = t_in_callback == this ? 1 : 0;
  while (callbacks_in_flight_.load() > own) plat::SleepMilliseconds(1);
  Lock(kQdInfinite);
  FreePendingList();
  reply_.reset();
  reply_capacity_ = 0;
  reply_pending_ = 0;
  callbacks_.ReleaseAllOf(0);
  callback_tokens_.clear();
  callback_uses_.clear();
  Unlock();
}

BOOL QDBasicClient::IsSameLink(const QDBasicClient* other) const {
  if (other == nullptr) return FALSE;
  if (other == this) return TRUE;
  return host_text_ == other->host_text_ && port_ == other->port_ ? TRUE : FALSE;
}

const u8* QDBasicClient::GetReply(u32* length) {
  Lock(kQdInfinite);
  t_took_reply = nullptr;
  if (reply_pending_ == 0 || t_reply_link != this || t_reply_token == 0 || reply_token_ != t_reply_token) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  t_took_reply = this;
  if (length != nullptr) *length = reply_length_;
  return reply_.get();
}

BOOL QDBasicClient::ReleaseReply() {
  if (t_took_reply == this) {
    reply_pending_ = 0;
    reply_token_ = 0;
    // A reply may carry a user block or a key: wiped once taken. A buffer grown
    // for a large reply is given back rather than kept for the link's life.
    plat::WipeMemory(reply_.get(), reply_length_);
    reply_length_ = 0;
    if (reply_capacity_ > kReplyKeepBytes) {
      reply_.reset();
      reply_capacity_ = 0;
    }
    t_took_reply = nullptr;
    t_reply_token = 0;
    plat::SetEvent(reply_taken_);
    // The process-wide event keeps its meaning for the other programs watching it.
    if (g_evClientGotData != nullptr) plat::SetEvent(g_evClientGotData->handle());
  }
  return Unlock();
}

void QDBasicClient::Signal(const std::shared_ptr<WaitSlot>& slot) {
  slot->signalled.store(true);
  plat::SetEvent(slot->event);
}

namespace {

// The named event a thread waits on for its request. Making one is several system
// calls, so the thread keeps the last few open while their names ("Type %d, Fun
// %d, Thread ID %d") come round again; they close when the thread ends.
plat::Handle ThreadRequestEvent(u8 category, u8 code, u32 thread_id) {
  struct Cached {
    u8 category = 0;
    u8 code = 0;
    u32 thread_id = 0;
    plat::Handle event;
  };
  constexpr size_t kKept = 4;
  thread_local Cached cache[kKept];
  thread_local size_t next = 0;
  for (const Cached& entry : cache) {
    if (!entry.event.IsNull() && entry.category == category && entry.code == code &&
        entry.thread_id == thread_id)
      return entry.event;
  }
  char name[64];
  std::snprintf(name, sizeof(name), "Type %d, Fun %d, Thread ID %d", category, code,
                static_cast<int>(thread_id));
  Cached& entry = cache[next];
  next = (next + 1) % kKept;
  entry = Cached{category, code, thread_id, plat::CreateEvent(false, false, name)};
  return entry.event;
}

}  // namespace

u32 QDBasicClient::SendAndWait(u8* message) {
  u32 transport = 0;
  if (Lock(kQdInfinite)) {
    transport = transport_handle_;
    Unlock();
  }
  return SendAndWaitOn(transport, message);
}

bool QDBasicClient::ShouldStopWaiting() {
  return closing_ != 0 || disconnected_ != 0;
}

u32 QDBasicClient::SendAndWaitOn(u32 transport, u8* message) {
  NetMsgPtr owned(message);
  if (t_reply_link == this) t_reply_token = 0;
  if (message == nullptr) return kClientSendError;
  if (Lock(kQdInfinite)) {
    const bool down = ShouldStopWaiting();
    const u32 link = link_handle_;
    Unlock();
    if (down || link == 0) return kClientSendDown;
  }
  NetMsgHeader* header = reinterpret_cast<NetMsgHeader*>(message);
  const u32 size = header->size;
  if (size < kNetMsgHeaderSize) return kClientSendError;

  auto slot = std::make_shared<WaitSlot>();
  slot->event = ThreadRequestEvent(header->category, header->code, header->thread_id);
  if (slot->event.IsNull()) return kClientSendError;
  plat::ResetEvent(slot->event);
  const plat::Handle& event = slot->event;
  const bool one_way = header->flag == kNetFlagNoReply;
  const u32 token = waiting_.Issue(0, 0, slot);
  if (token == 0) return kClientSendError;
  header->event = token;

  u32 link = 0;
  if (Lock(kQdInfinite)) {
    link = link_handle_;
    Unlock();
  }
  SendDescriptor desc{message, size, 0};
  u32 result = 0;
  bool finished = false;  // the kernel took the whole message: no OnSent comes
  for (u32 attempt = 0;;) {
    const i32 sent = transport_->SendNow(transport, link, &desc);
    if (sent == 0) break;
    if (sent == 2) {
      finished = true;
      break;
    }
    if (sent == 1) {
      if (++attempt >= timing_.busy_attempts) {
        result = kClientSendBusy;
        break;
      }
      plat::SleepMilliseconds(timing_.busy_retry_ms);
      continue;
    }
    result = sent == -2 ? kClientSendError : kClientSendDown;
    break;
  }
  if (result != 0) {
    waiting_.Release(token, 0);
    return result;
  }
  if (finished) {
    // Done with it here, as OnSent would be: a request may carry credentials.
    plat::WipeMemory(message, size);
    owned.reset();
  } else {
    owned.release();  // the transport's until OnSent frees it
  }
  if (one_way) {
    // Nothing comes back: the message is on the link's queue, in order with what
    // the thread sends next, and OnSent finds no waiter.
    waiting_.Release(token, 0);
    return kClientSendDone;
  }

  result = kClientSendDone;
  bool disconnecting = false;
  auto period = SteadyClock::now();
  for (;;) {
    if (Lock(10)) {
      disconnecting = disconnecting_ != 0;
      const bool stop = ShouldStopWaiting();
      Unlock();
      if (stop) {
        result = kClientSendDown;
        break;
      }
    }
    // The caller's thread learns how fast its replies come, whichever link it uses.
    thread_local plat::SpinPolicy spin;
    spin.SetBudgetUs(spin_us_);
    if (plat::WaitForSingleSpinning(event, timing_.wait_slice_ms, &spin) == plat::kWaitObject0 &&
        slot->signalled.load())
      break;
    if (MsSince(period) < timing_.reply_timeout_ms) continue;
    if (disconnecting || ConfirmTimeout() != 0) {
      Disconnect(FALSE, TRUE);
      result = kClientSendDown;
      break;
    }
    period = SteadyClock::now();
  }
  waiting_.Release(token, 0);
  if (result == kClientSendDone) {
    t_reply_link = this;
    t_reply_token = token;
  }
  return result;
}

void QDBasicClient::OnSent(u32 /*link*/, SendDescriptor* desc, u32 bytes_sent) {
  CallbackScope scope(this);
  if (desc == nullptr || desc->message == nullptr) return;
  u8* message = static_cast<u8*>(desc->message);
  const NetMsgHeader* header = reinterpret_cast<const NetMsgHeader*>(message);
  const bool cut_short = desc->length > bytes_sent || header->size > bytes_sent;
  if (cut_short || header->flag == kNetFlagNoReply) {
    // The token names one of this link's own waiting requests or nothing.
    if (std::optional<std::shared_ptr<WaitSlot>> slot = waiting_.Lookup(header->event, 0, 0)) Signal(*slot);
  }
  // A request may carry credentials (a login, a storage login): wiped before
  // it is freed.
  plat::WipeMemory(message, desc->length);
  NetMsgFree(message);
  desc->message = nullptr;
  desc->length = 0;
}

void QDBasicClient::OnClose(u32 link) {
  CallbackScope scope(this);
  OnLinkClosed(link);
}

void QDBasicClient::OnLinkClosed(u32 link) {
  Lock(kQdInfinite);
  if (link == link_handle_ || link_handle_ == 0) MarkDown();
  Unlock();
}

IQCallBack* QDBasicClient::TargetOf(const NetMsg& msg, const StreamedReplyKind& kind) {
  if (kind.callback_offset == 0) return nullptr;
  const u32 token = msg.U32Or0(kind.callback_offset);
  return token == 0 ? nullptr : LookupCallback(token);
}

void QDBasicClient::OnReceive(u32 link, const u8* message, u32 length) {
  CallbackScope scope(this);
  if (!NetMsg::CheckReceived(message, length)) {
    plat::DebugLog("QDBasicClient: malformed message on link %u, disconnecting", link);
    Disconnect(TRUE, FALSE);
    return;
  }
  const NetMsg msg(message, length);
  if (msg.Category() == kNetCatSession && msg.Code() == 7) return;  // keep-alive

  Lock(kQdInfinite);
  if (link_handle_ == 0 || closing_ != 0) {
    Unlock();
    return;
  }
  const StreamedReplyKind kind = ClassifyStreamedReply(msg);
  if (kind.streamed) {
    IQCallBack* target = TargetOf(msg, kind);
    if (target == nullptr) {  // no callback registered on this link under that value
      Unlock();
      return;
    }
    if (!kind.direct) {
      u8* copy = NetMsgDuplicate(message, length);
      if (copy != nullptr) {
        if (!QueueNotification(copy, length)) NetMsgFree(copy);  // the queue is full: dropped
        Unlock();
        return;
      }
      // No memory for a copy: delivered from here, as it stands.
    }
    Unlock();
    DeliverStreamed(msg, kind, message, length);
    return;
  }
  StoreReply(message, length);
}

void QDBasicClient::StoreReply(const u8* message, u32 length) {
  // Called with the link lock held; returns with it released.
  const auto arrived = SteadyClock::now();
  while (reply_pending_ != 0) {
    Unlock();
    if (MsSince(arrived) >= timing_.reply_taken_timeout_ms) return;  // the earlier reply still waits
    plat::SleepMilliseconds(kReplyPendingPollMs);
    Lock(kQdInfinite);
    if (ShouldStopWaiting() || link_handle_ == 0) {
      Unlock();
      return;
    }
  }
  const u32 token = reinterpret_cast<const NetMsgHeader*>(message)->event;
  std::optional<std::shared_ptr<WaitSlot>> slot = token != 0 ? waiting_.Lookup(token, 0, 0) : std::nullopt;
  if (!slot) {  // a stale reply or a forged event value
    Unlock();
    return;
  }
  if (reply_capacity_ < length) {
    u8* grown = NetMsgAlloc(length);
    if (grown == nullptr) {  // the waiter times out
      Unlock();
      return;
    }
    reply_.reset(grown);
    reply_capacity_ = length;
  }
  std::memcpy(reply_.get(), message, length);
  reply_length_ = length;
  reply_token_ = token;
  reply_pending_ = 1;
  plat::ResetEvent(reply_taken_);
  Signal(*slot);
  Unlock();

  // One reply at a time: wait until the caller has taken this one, the link
  // goes down or closes, or the reply has waited too long (then it is dropped).
  const auto stored = SteadyClock::now();
  for (;;) {
    const u64 waited = MsSince(stored);
    if (waited >= timing_.reply_taken_timeout_ms) break;
    plat::WaitForSingle(reply_taken_, static_cast<u32>(timing_.reply_taken_timeout_ms - waited));
    Lock(kQdInfinite);
    const bool taken = reply_pending_ == 0 || reply_token_ != token;
    const bool down = ShouldStopWaiting() || disconnecting_ != 0;
    Unlock();
    if (taken || down) return;  // down: the reply stays for its caller
  }
  Lock(kQdInfinite);
  if (reply_pending_ != 0 && reply_token_ == token) {
    reply_pending_ = 0;
    reply_token_ = 0;
  }
  plat::ResetEvent(reply_taken_);
  Unlock();
}

void QDBasicClient::DispatchStreamed(IQCallBack* target, const u8* message, u32 length) {
  if (StreamedReplyDispatcher dispatcher = g_streamed_dispatcher.load()) {
    dispatcher(this, CallbackOwner(), target, message, length);
    return;
  }
  DispatchStreamedReply(this, CallbackOwner(), target, message, length);
}

BOOL QDBasicClient::QueueNotification(u8* message_copy, u32 length) {
  if (message_copy == nullptr) return FALSE;
  // A slow callback may not let the link's memory grow without bound: beyond
  // its share the newest streamed reply is dropped.
  if (queue_.size() >= kMaxQueuedNotifications || queued_bytes_ + length > kMaxQueuedNotificationBytes) {
    plat::DebugLog("QDBasicClient: streamed-reply queue full, a reply is dropped");
    return FALSE;
  }
  try {
    queue_.emplace_back(0, message_copy, length);
  } catch (...) {
    return FALSE;
  }
  queued_bytes_ += length;
  if (queue_.size() == 1) SetUserEvent(0);
  return TRUE;
}

BOOL QDBasicClient::PopNotification(u8** message, u32* length, BOOL remove) {
  if (queue_.empty()) return FALSE;
  if (message != nullptr) *message = queue_.front().buffer;
  if (length != nullptr) *length = queue_.front().length;
  if (remove) {
    queued_bytes_ -= std::min<u64>(queued_bytes_, queue_.front().length);
    queue_.pop_front();
  }
  return TRUE;
}

void QDBasicClient::FreePendingList() {
  for (NetMsgRecord& record : queue_) record.Reset(TRUE);
  queue_.clear();
  queued_bytes_ = 0;
}

u32 QDBasicClient::QueuedCount() {
  Lock(kQdInfinite);
  const u32 n = static_cast<u32>(queue_.size());
  Unlock();
  return n;
}

i32 QDBasicClient::GetServerKind() {
  if (!Lock(kQdInfinite)) return 200;
  const i32 kind = server_kind_;
  Unlock();
  return kind;
}

i32 QDBasicClient::GetPeerVersion() {
  if (!Lock(kQdInfinite)) return 0;
  const i32 version = peer_version_;
  Unlock();
  return version;
}

BOOL QDBasicClient::IsReady(u32 lock_timeout_ms) {
  if (!Lock(lock_timeout_ms)) return FALSE;
  const BOOL ready = disconnected_ == 0 && disconnecting_ == 0 ? TRUE : FALSE;
  Unlock();
  return ready;
}

BOOL QDBasicClient::IsDisconnected(u32 lock_timeout_ms) {
  if (!Lock(lock_timeout_ms)) return FALSE;
  const BOOL down = disconnected_ != 0 ? TRUE : FALSE;
  Unlock();
  return down;
}

void QDBasicClient::Disconnect(BOOL wait, BOOL /*skip_notice*/) {
  Lock(kQdInfinite);
  FreePendingList();
  if (disconnected_ != 0 || link_handle_ == 0) {
    Unlock();
    return;
  }
  const u32 link = link_handle_;
  const u32 transport = transport_handle_;
  disconnecting_ = 1;
  plat::SetEvent(reply_taken_);
  Unlock();
  transport_->Disconnect(transport, link);
  // The close arrives on this link's callback thread: from inside one of this
  // link's own callbacks it can only come after the callback returns.
  if (!wait || t_in_callback == this) return;
  const auto start = SteadyClock::now();
  while (!IsDisconnected(50)) {
    if (MsSince(start) >= timing_.disconnect_wait_ms) return;
    plat::SleepMilliseconds(10);
  }
}

u32 QDBasicClient::RegisterCallback(IQCallBack* callback, u32 handle) {
  if (callback == nullptr) return 0;
  Lock(kQdInfinite);
  u32 token = 0;
  const auto it = callback_tokens_.find(callback);
  if (it != callback_tokens_.end()) {
    token = it->second;
  } else {
    token = callbacks_.Issue(0, 0, callback);
  }
  if (token != 0) {
    try {
      callback_tokens_.emplace(callback, token);
      callback_uses_[token].push_back(handle);
    } catch (...) {
      if (it == callback_tokens_.end()) {
        EndRegistrationLocked(token);
      }
      token = 0;
    }
  }
  Unlock();
  return token;
}

bool QDBasicClient::EndRegistrationLocked(u32 token) {
  callback_uses_.erase(token);
  std::lock_guard<std::mutex> lock(delivery_mutex_);
  std::optional<IQCallBack*> object = callbacks_.Release(token, 0);
  if (!object) return false;
  callback_tokens_.erase(*object);
  return true;
}

void QDBasicClient::WaitForDeliveries(const std::vector<u32>& tokens) {
  if (tokens.empty()) return;
  // A delivery to an ended object in progress on another thread ends before
  // the caller may free the object (one on this thread is the caller itself).
  std::unique_lock<std::mutex> lock(delivery_mutex_);
  delivery_done_.wait(lock, [&] {
    for (const Delivery& d : deliveries_) {
      if (d.thread == std::this_thread::get_id()) continue;
      if (std::find(tokens.begin(), tokens.end(), d.token) != tokens.end()) return false;
    }
    return true;
  });
}

void QDBasicClient::UnregisterCallback(u32 token) {
  Lock(kQdInfinite);
  EndRegistrationLocked(token);
  Unlock();
  WaitForDeliveries({token});
}

void QDBasicClient::EndCallbackUse(u32 token) {
  bool ended = false;
  Lock(kQdInfinite);
  const auto it = callback_uses_.find(token);
  if (it != callback_uses_.end()) {
    if (!it->second.empty()) it->second.erase(it->second.begin());
    if (it->second.empty()) ended = EndRegistrationLocked(token);
  }
  Unlock();
  if (ended) WaitForDeliveries({token});
}

void QDBasicClient::EndCallbacksOfHandle(u32 handle) {
  if (handle == 0) return;
  std::vector<u32> ended;
  Lock(kQdInfinite);
  std::vector<u32> emptied;
  for (auto& [token, uses] : callback_uses_) {
    const auto before = uses.size();
    std::erase(uses, handle);
    if (uses.empty() && before != 0) emptied.push_back(token);
  }
  for (u32 token : emptied) {
    if (EndRegistrationLocked(token)) ended.push_back(token);
  }
  Unlock();
  WaitForDeliveries(ended);
}

void QDBasicClient::RetieCallbackUse(u32 token, u32 from, u32 to) {
  bool ended = false;
  Lock(kQdInfinite);
  const auto it = callback_uses_.find(token);
  if (it != callback_uses_.end()) {
    const auto use = std::find(it->second.begin(), it->second.end(), from);
    if (use != it->second.end()) {
      if (to != 0) {
        *use = to;
      } else {
        it->second.erase(use);
        if (it->second.empty()) ended = EndRegistrationLocked(token);
      }
    }
  }
  Unlock();
  if (ended) WaitForDeliveries({token});
}

u32 QDBasicClient::CallbackUses(u32 token) {
  Lock(kQdInfinite);
  const auto it = callback_uses_.find(token);
  const u32 n = it == callback_uses_.end() ? 0 : static_cast<u32>(it->second.size());
  Unlock();
  return n;
}

IQCallBack* QDBasicClient::LookupCallback(u32 token) {
  std::optional<IQCallBack*> object = callbacks_.Lookup(token, 0, 0);
  return object ? *object : nullptr;
}

IQCallBack* QDBasicClient::CallbackOwner() {
  Lock(kQdInfinite);
  IQCallBack* const owner = host_ != nullptr && host_mode_ >= 2 ? host_ : nullptr;
  Unlock();
  return owner;
}

void QDBasicClient::SetHostParams(u32 host_mode, IQCallBack* host) {
  Lock(kQdInfinite);
  QDServerOrClient::SetHostParams(host_mode, host);
  Unlock();
}

void QDBasicClient::SetPeerInfo(i32 peer_version, i32 server_kind) {
  Lock(kQdInfinite);
  peer_version_ = peer_version;
  server_kind_ = server_kind;
  Unlock();
}

void QDBasicClient::SetPeerName(const std::string& name) {
  Lock(kQdInfinite);
  peer_name_ = name;
  Unlock();
}

std::string QDBasicClient::peer_name() {
  Lock(kQdInfinite);
  std::string name = peer_name_;
  Unlock();
  return name;
}

u32 QDBasicClient::link_handle() {
  Lock(kQdInfinite);
  const u32 link = link_handle_;
  Unlock();
  return link;
}

u32 QDBasicClient::transport_handle() {
  Lock(kQdInfinite);
  const u32 transport = transport_handle_;
  Unlock();
  return transport;
}

void QDBasicClient::Run() {
  const plat::Handle handles[2] = {StopEvent(), UserEvent(0)};
  for (;;) {
    const u32 woke = plat::WaitForMultiple(handles, 2, timing_.keepalive_ms);
    if (woke == plat::kWaitObject0) {
      Lock(kQdInfinite);
      ClearThreadId();
      Unlock();
      return;
    }
    if (woke == plat::kWaitObject0 + 1) {
      HandleQueued();
    } else if (woke == plat::kWaitTimeout) {
      SendKeepAlive();
    } else {
      plat::SleepMilliseconds(10);  // a failed wait: do not spin
    }
  }
}

void QDBasicClient::HandleQueued() {
  if (!Lock(5)) return;
  u8* message = nullptr;
  u32 length = 0;
  if (!PopNotification(&message, &length, TRUE)) {
    ResetUserEvent(0);
    Unlock();
    return;
  }
  Unlock();
  NetMsgPtr owned(message);
  const NetMsg msg(message, length);
  // The registration may have ended while the reply waited in the queue.
  DeliverStreamed(msg, ClassifyStreamedReply(msg), message, length);
}

void QDBasicClient::DeliverStreamed(const NetMsg& msg, const StreamedReplyKind& kind, const u8* message,
                                    u32 length) {
  // The registration is looked up and the delivery marked under one lock, so
  // that UnregisterCallback either ends it first or waits for this delivery.
  IQCallBack* target = nullptr;
  u32 token = 0;
  {
    std::lock_guard<std::mutex> lock(delivery_mutex_);
    if (kind.callback_offset != 0) token = msg.U32Or0(kind.callback_offset);
    target = token == 0 ? nullptr : LookupCallback(token);
    if (target == nullptr) return;
    deliveries_.push_back(Delivery{token, std::this_thread::get_id()});
  }
  DispatchStreamed(target, message, length);
  {
    std::lock_guard<std::mutex> lock(delivery_mutex_);
    for (auto it = deliveries_.begin(); it != deliveries_.end(); ++it) {
      if (it->token == token && it->thread == std::this_thread::get_id()) {
        deliveries_.erase(it);
        break;
      }
    }
  }
  delivery_done_.notify_all();
}

void QDBasicClient::SendKeepAlive() {
  if (!Lock(100)) return;
  const i32 version = peer_version_;
  const bool down = ShouldStopWaiting();
  Unlock();
  if (down) return;
  NetMsgPtr note = BuildClientKeepAlive(version);
  if (note) SendAndWait(note.release());
}
