// Inside NetWeave.so: the module (thread pools, handle tables, settings), the owners of
// links (listening ports and client transports) and the link with its send queue,
// message framing and callback gate.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "NetWeave.h"

namespace netweave {

// The message frame: a 64-byte header whose u32 at offset 8 (little-endian) is the
// total size of the message, header included.
inline constexpr u32 kHeaderBytes = 64;
inline constexpr u32 kSizeFieldOffset = 8;

inline u32 ReadSizeField(const u8* message) {
  const u8* p = message + kSizeFieldOffset;
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

struct Settings {
  std::atomic<u32> max_message_bytes{64u << 20};
  std::atomic<u32> send_queue_bytes{16u << 20};
  std::atomic<u32> connect_timeout_ms{10000};
};
Settings& GetSettings();

using Strand = asio::strand<asio::io_context::executor_type>;

class Link;

// A listening port or a client transport: owns its links and counts the callbacks of
// its links (and OnAccept) in progress, so that closing it can wait for them.
class Owner : public std::enable_shared_from_this<Owner> {
 public:
  enum class Kind { kListener, kClient };

  explicit Owner(Kind kind) : kind_(kind) {}
  virtual ~Owner() = default;
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  Kind kind() const { return kind_; }
  u32 token() const { return token_; }
  void set_token(u32 token) { token_ = token; }

  // Adds a link; false once the owner is closing.
  bool AddLink(const std::shared_ptr<Link>& link);
  void RemoveLink(u32 link_token);

  // Closes every link, stops the owner's own work and waits until no callback of it
  // runs on another thread. Called once, by the module.
  void Close();

  // Callback accounting (see CallbackScope).
  bool TryEnter();  // false once closing
  void Enter();
  void Leave();

 protected:
  virtual void StopOwnWork() {}

 private:
  const Kind kind_;
  u32 token_ = 0;
  std::mutex mu_;
  std::condition_variable idle_;  // signalled when running_ drops
  bool closed_ = false;                                    // guarded by mu_
  int running_ = 0;                                        // guarded by mu_
  std::unordered_map<u32, std::shared_ptr<Link>> links_;   // guarded by mu_
};

// Marks the current thread as running a callback of `owner` for the scope's life.
class CallbackScope {
 public:
  // `entered`: the caller already counted the callback (Owner::TryEnter).
  explicit CallbackScope(Owner* owner, bool entered = false);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

  // How many callbacks of `owner` the current thread is inside.
  static int DepthOf(const Owner* owner);

 private:
  Owner* owner_;
};

// One TCP link. Socket work runs on io_strand_ (network threads, never blocks); every
// callback runs on cb_strand_ (callback threads). Kept alive by shared_ptr in handlers,
// the module's handle table and its owner's link map.
class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(std::shared_ptr<Owner> owner, asio::ip::tcp::socket socket, asio::io_context& net,
       asio::io_context& cb);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  u32 token() const { return token_; }
  void set_token(u32 token) { token_ = token; }
  u32 owner_token() const { return owner_->token(); }
  const std::shared_ptr<Owner>& owner() const { return owner_; }

  // An accepted link: OnAccept decides, then receiving starts.
  void StartAccepted(CListenCallBack* listen_callback, std::string peer);
  // A connected link: receiving starts at once.
  void StartConnected(CLinkCallBack* callback);

  // WsAsyncSend (may_finish false) and WsSendNow (true): 2 only with may_finish, when
  // the kernel took the whole message during the call and nothing is owed for it.
  i32 Send(const SendDescriptor& desc, bool may_finish);
  void Disconnect();
  // The link's own receive cap (0 = the module's); read by the receive pipeline.
  void SetMaxMessageBytes(u32 bytes) { rx_limit_.store(bytes); }
  // The size of the receive buffer now (diagnostics; any thread).
  std::size_t ReceiveBufferBytes() const { return rx_bytes_.load(std::memory_order_relaxed); }
  // Ends the link's callbacks by the closing rule of NetWeave.h.
  void CloseHandle();

 private:
  struct PendingSend {
    SendDescriptor desc;
    u32 sent;
  };
  static constexpr std::size_t kMaxGather = 64;
  // The receive buffer: kRxBase for a quiet link, doubled up to kRxStream while reads
  // fill it, larger only as far as one message needs.
  static constexpr std::size_t kRxBase = 64 * 1024;
  static constexpr std::size_t kRxStream = 1024 * 1024;

  void RunAccept(CListenCallBack* listen_callback, const std::string& peer);
  // Receive pipeline: ContinueRx and OnRead on io_strand_, DeliverFrames on cb_strand_.
  void ContinueRx();
  void OnRead(const asio::error_code& ec, std::size_t bytes);
  void DeliverFrames();
  void ReleaseRx();
  void ResizeRx(std::size_t bytes);
  std::size_t RxSizeWanted(std::size_t need);
  // Send pipeline, io_strand_.
  void StartWrite();
  void OnWrite(const asio::error_code& ec, std::size_t bytes);
  void Teardown();
  void FinishTeardownLocked();
  // Callback delivery.
  void ScheduleDrainLocked();
  void Drain();
  template <class Fn>
  void InvokeLocked(std::unique_lock<std::mutex>& lk, Fn&& fn);
  void DeliverOwed(CLinkCallBack* cb, std::deque<PendingSend>& sends, bool close);

  const std::shared_ptr<Owner> owner_;
  u32 token_ = 0;
  Strand io_strand_;
  Strand cb_strand_;
  asio::ip::tcp::socket socket_;  // io_strand_ only
  const int fd_;                  // socket_'s descriptor, for direct sends under mu_

  // Receive buffer: owned by io_strand_ while reading, by cb_strand_ while delivering
  // (rx_delivering_ says which); frames lie in [rx_begin_, rx_frames_end_).
  std::unique_ptr<u8[]> rx_;
  std::size_t rx_cap_ = 0;
  std::size_t rx_begin_ = 0;
  std::size_t rx_end_ = 0;
  std::size_t rx_frames_end_ = 0;
  std::size_t rx_dirty_ = 0;   // bytes of rx_ ever written since it was made (wiped)
  bool rx_filled_ = false;     // the last read filled all the room it was given
  std::atomic<std::size_t> rx_bytes_{0};  // rx_cap_, for readers off io_strand_
  std::array<asio::const_buffer, kMaxGather> wbufs_;  // io_strand_ only
  std::atomic<u32> rx_limit_{0};  // the link's receive cap, 0 = the module's

  std::mutex mu_;
  std::condition_variable changed_;  // in_cb_ cleared, teardown_done_ set
  CLinkCallBack* cb_ = nullptr;      // guarded by mu_; set once
  bool ready_ = false;               // guarded by mu_; sends allowed
  bool io_down_ = false;             // guarded by mu_; socket closed or closing
  bool teardown_done_ = false;       // guarded by mu_; queue moved to done_
  bool handle_closed_ = false;       // guarded by mu_; no more callbacks
  bool close_delivered_ = false;     // guarded by mu_
  bool rx_delivering_ = false;       // guarded by mu_
  bool writing_ = false;             // guarded by mu_; a StartWrite/OnWrite chain runs
  bool drain_posted_ = false;        // guarded by mu_
  bool in_cb_ = false;               // guarded by mu_
  std::thread::id cb_thread_;        // guarded by mu_
  std::deque<PendingSend> queue_;    // guarded by mu_; not yet wholly sent
  std::size_t in_flight_ = 0;        // guarded by mu_; front items of the current write
  u64 queued_bytes_ = 0;             // guarded by mu_
  std::deque<PendingSend> done_;     // guarded by mu_; awaiting OnSent
  std::deque<PendingSend> owed_sends_;  // guarded by mu_; owed after the running callback
  bool owed_close_ = false;             // guarded by mu_
};

// The module: thread pools and the handle tables. Process-wide, never destroyed.
class Module {
 public:
  static Module& Get();

  BOOL Initialize(u32 callback_threads);
  BOOL Uninitialize();

  // Valid while initialised; the contexts themselves live for the process.
  asio::io_context& net() { return *net_; }
  asio::io_context& cb() { return *cb_; }

  // Handle tables; 0 when not initialised (or out of handles).
  u32 AddOwner(const std::shared_ptr<Owner>& owner);
  std::shared_ptr<Owner> FindOwner(u32 token);
  std::shared_ptr<Owner> TakeOwner(u32 token);
  u32 AddLink(const std::shared_ptr<Link>& link);
  std::shared_ptr<Link> FindLink(u32 token);
  std::shared_ptr<Link> TakeLink(u32 token);

  bool Running();
  static bool OnModuleThread();

 private:
  Module() = default;
  u32 NewTokenLocked();

  std::mutex mu_;  // guards everything below; innermost: no other lock is taken under it
  int refcount_ = 0;
  bool running_ = false;
  u32 next_token_ = 1;
  std::unordered_map<u32, std::shared_ptr<Owner>> owners_;
  std::unordered_map<u32, std::shared_ptr<Link>> links_;
  std::unique_ptr<asio::io_context> net_;
  std::unique_ptr<asio::io_context> cb_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> net_work_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> cb_work_;
  std::vector<std::thread> threads_;
};

// Listening port and client transport (owners.cc).
// Binds and listens; accepting starts with StartAccepting once the owner has its handle.
// Null on failure, with the reason (address and OS text) in LastListenError().
std::shared_ptr<Owner> MakeListener(CListenCallBack* callback, u16 port, bool loopback,
                                    bool reuse_address);
// The same port on each of `addresses` (port 0: the one the first address gets).
std::shared_ptr<Owner> MakeListenerOn(CListenCallBack* callback,
                                      const std::vector<asio::ip::address>& addresses, u16 port,
                                      bool reuse_address);
// Why the last listener made on this thread failed; empty after a success.
const std::string& LastListenError();
void SetListenError(std::string text);
void StartAccepting(Owner& listener);
u16 ListenerPort(const Owner& listener);
std::optional<asio::ip::tcp::socket> ConnectSocket(const char* host, u16 port,
                                                   u32 timeout_ms);

}  // namespace netweave
