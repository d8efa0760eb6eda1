// QDBasicClient: one outgoing link to another recorder's playback server. It
// turns the transport's sends and receive callbacks into a blocking
// send-and-wait for the command families, queues streamed replies for its own
// thread, which hands them to the caller's callback object, and keeps the link
// alive while it is idle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/qd_types.h"
#include "platform/kernel_objects.h"
#include "platform/token_table.h"
#include "protocol/net_msg.h"
#include "protocol/net_msg_record.h"
#include "protocol/qd_server_or_client.h"
#include "protocol/transport_callbacks.h"

class IQCallBack;
class QDBasicClient;

// Send results of SendAndWait / SendAndWaitOn.
enum ClientSendResult : u32 {
  kClientSendDone = 1,     // the request's event was signalled (a reply may be pending)
  kClientSendDown = 2,     // closing or down, refused, dropped while waiting, or timed out
  kClientSendError = 4,    // the transport refused the message, or no event could be made
  kClientSendBusy = 5,     // the transport was still busy after every attempt
};

// The client side of the transport (NetWeave.so), as the link uses it; tests give
// their own. Results are those of NetWeave.h.
class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  virtual u32 Connect(u32 transport, CLinkCallBack* callback, const char* host, u16 port) = 0;
  virtual i32 AsyncSend(u32 transport, u32 link, const SendDescriptor* desc) = 0;
  // As AsyncSend, but the send may finish within the call: 2 = every byte went to the
  // kernel, no OnSent follows and the buffer is the caller's again. The default queues.
  virtual i32 SendNow(u32 transport, u32 link, const SendDescriptor* desc) {
    return AsyncSend(transport, link, desc);
  }
  virtual BOOL Disconnect(u32 transport, u32 link) = 0;
  virtual BOOL CloseHandle(u32 transport, u32 link) = 0;
};
// The process's NetWeave client transport (a static object).
ClientTransport* NetWeaveClientTransport();

// The keep-alive for a server of `peer_version` (null below version 5).
NetMsgPtr BuildClientKeepAlive(i32 peer_version);

// Periods of a link. The defaults are the production values; tests shorten them.
struct QDBasicClientTiming {
  u32 reply_timeout_ms = 30000;       // without a reply: ask whether to keep waiting
  u32 wait_slice_ms = 50;             // the caller waits in slices, checking the link between
  u32 busy_retry_ms = 200;            // pause after a busy transport
  u32 busy_attempts = 10;             // sends tried before giving up with kClientSendBusy
  u32 keepalive_ms = 10000;           // idle time of the link thread before a keep-alive
  u32 reply_taken_timeout_ms = 30000; // an untaken reply is discarded after this
  u32 disconnect_wait_ms = 5000;      // bound of Disconnect(wait) for the transport's close
};

// What a streamed reply is to the link: where its callback token lies and
// whether it is queued for the link thread or handed on at once.
struct StreamedReplyKind {
  bool streamed = false;     // false: an ordinary reply
  bool direct = false;       // 3/4 and 3/9: dispatched on the transport thread
  u32 callback_offset = 0;   // offset of the u32 callback token
};
// The kind of a received message (read from its checked view). A streamed reply
// too short to hold its callback token reports streamed with offset 0.
StreamedReplyKind ClassifyStreamedReply(const NetMsg& msg);

// Hands one streamed reply to its callback object: (link, the link's callback
// owner or null, the registered target, the whole message, its length). The
// message is valid only during the call.
using StreamedReplyDispatcher = void (*)(QDBasicClient* link, IQCallBack* owner, IQCallBack* target,
                                         const u8* message, u32 length);
// Kept for one release: a process-wide dispatcher that, while set, takes every
// streamed reply in place of the one dispatch (DispatchStreamedReply,
// client/qd_streamed_dispatch.h); null gives the one dispatch back. New code
// sets a handler for its own kind with SetStreamedReplyHandler instead.
// Thread-safe.
void SetStreamedReplyDispatcher(StreamedReplyDispatcher dispatcher);

// Lifetime and threads
// --------------------
// A link is made down (no transport link). Whoever makes it starts its thread
// (StartLinkThread) and brings it up (OpenLink, or AttachLink with a link the
// caller connected). Callers of any thread use SendAndWait, GetReply and
// ReleaseReply; the transport's callback threads run OnReceive, OnSent and
// OnClose; the link thread runs streamed replies and keep-alives.
//
// The callback owner (host) and every registered callback object are not owned;
// they must outlive the link, or, for a callback object, its registration.
//
// Destruction: ShutdownLink stops the thread, ends every wait of a transport
// callback of this link, closes the transport link and waits until no transport
// callback is inside this object. A derived class calls it first in its own
// destructor (before anything its overrides use is gone); the base destructor
// calls it again (it is idempotent).
//
// Lock: one link lock (the QD_Thread object lock, recursive) guards the state
// flags, the reply buffer, the waiting requests, the streamed-reply queue and the
// registered callbacks; it is held from GetReply to ReleaseReply.
class QDBasicClient : public QDServerOrClient {
 public:
  // callback_level becomes the host mode, owner the host interface (may be
  // null). transport null = NetWeave. The thread is not started here.
  QDBasicClient(u32 callback_level, IQCallBack* owner, u32 port, const char* host,
                ClientTransport* transport = nullptr,
                const QDBasicClientTiming& timing = QDBasicClientTiming());
  ~QDBasicClient() override;

  QDBasicClient(const QDBasicClient&) = delete;
  QDBasicClient& operator=(const QDBasicClient&) = delete;

  // Starts the link thread (stop event, two user events, timer). Idempotent.
  BOOL StartLinkThread();
  // Connects through client transport `transport` to the host and port of the
  // link and marks it up. 1 when connected (or already up).
  BOOL OpenLink(u32 transport);
  // Marks the link up with a link the caller connected itself (callback = this).
  void AttachLink(u32 transport, u32 link);
  // See the class comment.
  void ShutdownLink();

  // Same object, or same host text (exact) and port.
  virtual BOOL IsSameLink(const QDBasicClient* other) const;
  // Locks the link lock (no time-out) and returns the pending reply when it is
  // the answer to this thread's last request on this link, else null. The lock
  // stays held either way: call ReleaseReply exactly once afterwards.
  // `length` (may be null) receives the reply's length.
  virtual const u8* GetReply(u32* length = nullptr);
  // Ends the reply taken by GetReply (when it was this thread's), wakes the
  // receive callback that stored it and unlocks.
  virtual BOOL ReleaseReply();
  // SendAndWaitOn the link's client transport.
  virtual u32 SendAndWait(u8* message);
  // Takes ownership of `message` (from NetMsgAlloc) in every case; writes a
  // fresh event token into its header (offset 12), sends it and waits for the
  // reply or, for a one-way message, for its send to end.
  virtual u32 SendAndWaitOn(u32 transport, u8* message);
  // Appends a copy (owned from now on) to the streamed-reply queue; call with
  // the link lock held. 1 when appended.
  virtual BOOL QueueNotification(u8* message_copy, u32 length);
  virtual i32 GetServerKind();
  virtual i32 GetPeerVersion();
  virtual BOOL IsReady(u32 lock_timeout_ms);
  virtual BOOL IsDisconnected(u32 lock_timeout_ms);

  // The parts a recorder client fills in. Close ends the link; it shares its
  // name with the thread object's Close, which the thread code always calls by
  // its qualified name.
  void Close() override {}
  // Asks the transport to drop the link; with wait, waits (bounded, and not at
  // all from this link's own callback) until the transport reports it closed.
  virtual void Disconnect(BOOL wait, BOOL skip_notice);
  // Asked after the reply time-out: non-zero = give up (1 here).
  virtual BOOL ConfirmTimeout() { return TRUE; }

  // Streamed-reply callbacks. RegisterCallback answers the token to put into
  // the request for `callback` (the same token while it stays registered), 0
  // for null or a full table; each call adds one use (one stream), tied to the
  // server handle the stream runs on (0 = none). A registration ends when its
  // last use ends: EndCallbackUse (the answer that ends a stream),
  // EndCallbacksOfHandle (the handle closed), UnregisterCallback (every use at
  // once), when the link goes down, or with the link. Each of them returns
  // only when no delivery to an ended object runs on another thread.
  u32 RegisterCallback(IQCallBack* callback, u32 handle = 0);
  void EndCallbackUse(u32 token);
  void EndCallbacksOfHandle(u32 handle);
  void UnregisterCallback(u32 token);
  // An open that learns its handle from the reply: one use of `token` tied to
  // `from` is tied to `to` instead; `to` = 0 ends that use. Nothing when the
  // token has no use on `from`.
  void RetieCallbackUse(u32 token, u32 from, u32 to);
  // Uses of the registration under `token` (0 when it has ended).
  u32 CallbackUses(u32 token);
  // The object registered under the token on this link, null when none.
  IQCallBack* LookupCallback(u32 token);
  // The owner when set and the callback level is 2 or more, else null.
  IQCallBack* CallbackOwner();
  // Changes the callback level and owner under the link lock (a stream may be
  // running on the link thread).
  void SetHostParams(u32 host_mode, IQCallBack* host) override;
  BOOL HasCallbackOwner() { return CallbackOwner() != nullptr; }

  // Queue access (the link thread).
  BOOL PopNotification(u8** message, u32* length, BOOL remove);
  void FreePendingList();

  // Peer facts learned by the handshake of a recorder client.
  void SetPeerInfo(i32 peer_version, i32 server_kind);
  void SetPeerName(const std::string& name);
  std::string peer_name();
  const std::string& host_text() const { return host_text_; }
  u32 port() const { return port_; }
  u32 link_handle();
  u32 transport_handle();
  const QDBasicClientTiming& timing() const { return timing_; }
  u32 QueuedCount();
  u32 WaitingCount() { return static_cast<u32>(waiting_.size()); }

  // Thread body.
  void Run() override;

 protected:
  // The transport reported the link closed: it is marked down. A recorder
  // client adds its notices.
  virtual void OnLinkClosed(u32 link);
  // Marks the link down / up (call under the link lock).
  void MarkDown();
  void MarkUp();
  // Hands a streamed reply to its callback (the process dispatcher by default).
  virtual void DispatchStreamed(IQCallBack* target, const u8* message, u32 length);

  // CLinkCallBack.
  void OnReceive(u32 link, const u8* message, u32 length) override;
  void OnSent(u32 link, SendDescriptor* desc, u32 bytes_sent) override;
  void OnClose(u32 link) override;

 private:
  class CallbackScope;
  void SendKeepAlive();
  void HandleQueued();
  // The registered target of a streamed reply, null when its token is unknown.
  IQCallBack* TargetOf(const NetMsg& msg, const StreamedReplyKind& kind);
  void StoreReply(const u8* message, u32 length);
  // Calls the registered target of a streamed reply, marked as in progress so
  // that UnregisterCallback can wait for it; nothing when none is registered.
  void DeliverStreamed(const NetMsg& msg, const StreamedReplyKind& kind, const u8* message, u32 length);
  // Ends the registration under `token` (link lock held); false when none.
  bool EndRegistrationLocked(u32 token);
  // Waits until no other thread delivers to one of `tokens`.
  void WaitForDeliveries(const std::vector<u32>& tokens);

 public:
  // Streamed replies queued for the link thread, at most (messages, bytes).
  static constexpr size_t kMaxQueuedNotifications = 1024;
  static constexpr u64 kMaxQueuedNotificationBytes = 32u << 20;
  // A reply buffer larger than this is freed once its reply was taken.
  static constexpr u32 kReplyKeepBytes = 1u << 20;

 private:
  bool ShouldStopWaiting();

  const QDBasicClientTiming timing_;
  ClientTransport* const transport_;
  // How long a caller's wait for its reply may spin ("QenLan.ini" [Performance]
  // SpinMicroseconds, read when the link is made; 0 = never).
  const u32 spin_us_;

  // Guarded by the link lock:
  u32 closing_ = 0;
  u32 reply_pending_ = 0;
  u32 disconnected_ = 1;
  u32 disconnecting_ = 0;
  const u32 port_;
  i32 peer_version_ = 0;
  i32 server_kind_ = 200;
  u32 link_handle_ = 0;
  u32 transport_handle_ = 0;
  std::string peer_name_;
  const std::string host_text_;
  NetMsgPtr reply_;             // grows only
  u32 reply_capacity_ = 0;
  u32 reply_length_ = 0;
  u32 reply_token_ = 0;         // the event token the pending reply echoes
  std::deque<NetMsgRecord> queue_;  // owned copies of streamed replies
  u64 queued_bytes_ = 0;            // bytes in queue_
  std::unordered_map<IQCallBack*, u32> callback_tokens_;
  // The uses of each registration: the handle of each stream (0 = none).
  std::unordered_map<u32, std::vector<u32>> callback_uses_;

  // One waiting request: the event its thread waits on (the thread's own, kept
  // open between requests of the same name) and whether this request's reply or
  // send completion set it. A wake-up without the flag was meant for an earlier
  // request of the same thread and is waited through.
  struct WaitSlot {
    plat::Handle event;
    std::atomic<bool> signalled{false};
  };
  static void Signal(const std::shared_ptr<WaitSlot>& slot);

  // The waiting requests: event token -> the request's slot. Own lock (taken
  // inside the link lock or alone, never the other way round).
  plat::TokenTable<std::shared_ptr<WaitSlot>> waiting_;
  // Registered callbacks: token -> object (own lock, as above).
  plat::TokenTable<IQCallBack*> callbacks_;

  // Signalled by ReleaseReply and whenever the link goes down or closes: ends the
  // receive callback's wait for this link's reply to be taken.
  plat::Handle reply_taken_;
  // Transport callbacks running inside this object (ShutdownLink waits for 0).
  std::atomic<u32> callbacks_in_flight_{0};
  std::atomic<bool> shut_down_{false};
  // Streamed-reply deliveries in progress (taken inside the link lock or alone;
  // the callbacks table's lock is taken inside it).
  struct Delivery {
    u32 token;
    std::thread::id thread;
  };
  std::mutex delivery_mutex_;
  std::condition_variable delivery_done_;
  std::vector<Delivery> deliveries_;  // guarded by delivery_mutex_
};
