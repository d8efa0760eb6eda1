// Inside NetWeave.so: the module (lanes, supervisor, handle tables, settings), the owners
// of links (listening ports and client transports) and the link with its send queue,
// message framing and callback gate.
//
// Threads. Each link lives on one lane: a network thread with an io_context of its own,
// on which the link's socket work and every callback of the link run, one after the
// other (the link's strand). Accepting, connecting and name lookup run on a separate
// control thread, so that a callback may open or close ports and links without waiting
// for its own lane. A supervisor watches the lanes: when every thread running a lane has
// been inside one callback for longer than kStuckNs, it lends the lane a helper thread,
// which serves the lane's other links until one of its threads is free again; the
// strands keep each link's callbacks serial meanwhile.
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

inline constexpr u32 kMaxSpinUs = 1000;

struct Settings {
  std::atomic<u32> max_message_bytes{64u << 20};
  std::atomic<u32> send_queue_bytes{16u << 20};
  std::atomic<u32> connect_timeout_ms{10000};
  std::atomic<u32> spin_us{50};
};
Settings& GetSettings();

// The monotonic clock in ns.
u64 NowNs();

using Strand = asio::strand<asio::io_context::executor_type>;

class Link;
class Lane;

// A thread running a lane's context: the lane's own thread or a lent helper. Written by
// that thread, read by the supervisor.
struct Runner {
  std::atomic<u64> busy_since_ns{0};  // start of the callback it is inside; 0 = none
  std::atomic<u64> callbacks{0};      // callbacks it has entered (activity, for the supervisor)
};

// One network thread and its io_context. Lanes live for the process (handlers may hold
// their sockets late); Start and Stop follow the module's life.
class Lane {
 public:
  explicit Lane(u32 index);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  asio::io_context& context() { return context_; }

  // Starts the lane's own thread; Stop lets it end once its work is done, Join waits.
  void Start();
  void Stop();
  void Join();

  // Supervisor: whether every runner of the lane has been inside one callback since
  // before `stuck_before_ns` and no helper is on its way. Marks a helper on its way.
  bool TakeHelperTurn(u64 stuck_before_ns, u64* activity, bool* busy);
  // No helper could be had after all.
  void CancelHelperTurn();
  // A lent helper's body: serves the lane until another of its runners is free.
  void Help();

 private:
  void RunOwnThread();
  void AddRunner(Runner* runner);
  void RemoveRunner(Runner* runner);
  bool OtherRunnerFree(const Runner* me);

  const u32 index_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Runner*> runners_;  // guarded by mu_
  bool helper_coming_ = false;    // guarded by mu_
  u32 helpers_ = 0;               // guarded by mu_; helpers serving the lane now
};

// The runner the calling thread is, or null off the lanes.
Runner* CurrentRunner();

// Watches the lanes and lends them helper threads (see the top of this file). Sleeps
// while no callback runs anywhere.
class Supervisor {
 public:
  static constexpr u64 kStuckNs = 2'000'000;
  static constexpr u64 kTickNs = 1'000'000;
  static constexpr u32 kMaxHelpers = 64;  // threads lent at once, over all lanes

  void Start(std::vector<Lane*> lanes);
  void Stop();  // joins the supervisor and every helper
  // A callback starts on a lane: wakes the supervisor when it sleeps.
  void Poke() {
    if (sleeping_.load(std::memory_order_seq_cst)) Wake();
  }

 private:
  struct Helper {
    std::thread thread;
    Lane* task = nullptr;  // guarded by Supervisor::mu_
  };
  void Run();
  void Wake();
  bool Lend(Lane* lane);
  void HelperBody(Helper* helper);

  std::mutex mu_;
  std::condition_variable cv_;         // the supervisor's sleep
  std::condition_variable helper_cv_;  // idle helpers
  std::atomic<bool> sleeping_{false};
  bool stop_ = false;                  // guarded by mu_
  std::vector<Lane*> lanes_;           // guarded by mu_
  std::vector<std::unique_ptr<Helper>> helpers_;  // guarded by mu_
  std::thread thread_;
};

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

// Marks the current thread as running a callback of `owner` for the scope's life; on
// a lane it also tells the supervisor when the callback began.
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
  Runner* marked_ = nullptr;  // the runner this scope marked busy
};

// One TCP link. Receiving and every callback run on strand_, on the link's lane;
// sending runs on the sender's thread or on the lane outside the strand, so that the
// queue drains while a callback of the link runs. The socket object is used under mu_
// only. Kept alive by shared_ptr in handlers, the module's handle table and its
// owner's link map.
class Link : public std::enable_shared_from_this<Link> {
 public:
  // `socket` belongs to `lane`'s context.
  Link(std::shared_ptr<Owner> owner, asio::ip::tcp::socket socket, Lane& lane);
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
  // Receive pipeline (strand_): frames found in the buffer are delivered at once.
  void ContinueRx();
  void OnRead(const asio::error_code& ec, std::size_t bytes);
  void ReleaseRx();
  void ResizeRx(std::size_t bytes);
  std::size_t RxSizeWanted(std::size_t need);
  // Send pipeline: WriteLocked writes what the queue holds until the kernel takes no
  // more (mu_ held); a wait for room on the lane resumes it.
  void WriteLocked();
  void OnWritable(const asio::error_code& ec);
  // Closing (any thread): the socket stops carrying bytes at once and is closed.
  void ShutDownLocked();
  void Teardown();
  // Callback delivery (strand_).
  void ScheduleDrainLocked();
  void Drain();
  template <class Fn>
  void InvokeLocked(std::unique_lock<std::mutex>& lk, Fn&& fn);
  void DeliverOwed(CLinkCallBack* cb, std::deque<PendingSend>& sends, bool close);

  const std::shared_ptr<Owner> owner_;
  u32 token_ = 0;
  Strand strand_;
  asio::ip::tcp::socket socket_;  // guarded by mu_
  const int fd_;                  // socket_'s descriptor, for sends under mu_ (until io_down_)

  // Receive buffer, strand_ only; frames lie from rx_begin_.
  std::unique_ptr<u8[]> rx_;
  std::size_t rx_cap_ = 0;
  std::size_t rx_begin_ = 0;
  std::size_t rx_end_ = 0;
  std::size_t rx_dirty_ = 0;   // bytes of rx_ ever written since it was made (wiped)
  bool rx_filled_ = false;     // the last read filled all the room it was given
  std::atomic<std::size_t> rx_bytes_{0};  // rx_cap_, for readers off the strand
  std::atomic<u32> rx_limit_{0};  // the link's receive cap, 0 = the module's

  std::mutex mu_;
  std::condition_variable changed_;  // in_cb_ cleared
  CLinkCallBack* cb_ = nullptr;      // guarded by mu_; set once
  bool ready_ = false;               // guarded by mu_; sends allowed
  bool io_down_ = false;             // guarded by mu_; no more bytes in or out
  bool teardown_done_ = false;       // guarded by mu_; queue moved to done_
  bool handle_closed_ = false;       // guarded by mu_; no more callbacks
  bool close_delivered_ = false;     // guarded by mu_
  bool rx_delivering_ = false;       // guarded by mu_; frames being handed out
  bool write_posted_ = false;        // guarded by mu_; a write of the queue is posted
  bool wait_armed_ = false;          // guarded by mu_; a wait for room is armed (strand_)
  bool drain_posted_ = false;        // guarded by mu_
  bool in_cb_ = false;               // guarded by mu_
  std::thread::id cb_thread_;        // guarded by mu_
  std::deque<PendingSend> queue_;    // guarded by mu_; not yet wholly sent
  u64 queued_bytes_ = 0;             // guarded by mu_
  std::deque<PendingSend> done_;     // guarded by mu_; awaiting OnSent
  std::deque<PendingSend> owed_sends_;  // guarded by mu_; owed after the running callback
  bool owed_close_ = false;             // guarded by mu_
};

// The module: lanes, the control context, the supervisor and the handle tables.
// Process-wide, never destroyed.
class Module {
 public:
  static Module& Get();

  BOOL Initialize(u32 lanes);
  BOOL Uninitialize();

  // Valid while initialised; the contexts themselves live for the process.
  // Accepting, connecting, name lookup and retry timers.
  asio::io_context& control() { return *control_; }
  // The lane for the next link (round robin).
  Lane& NextLane();

  // Handle tables; 0 when not initialised (or out of handles).
  u32 AddOwner(const std::shared_ptr<Owner>& owner);
  std::shared_ptr<Owner> FindOwner(u32 token);
  std::shared_ptr<Owner> TakeOwner(u32 token);
  u32 AddLink(const std::shared_ptr<Link>& link);
  std::shared_ptr<Link> FindLink(u32 token);
  std::shared_ptr<Link> TakeLink(u32 token);

  bool Running();
  static bool OnModuleThread();
  static void MarkModuleThread();
  Supervisor& supervisor() { return supervisor_; }

 private:
  Module() = default;
  u32 NewTokenLocked();

  std::mutex mu_;  // guards everything below; innermost: no other lock is taken under it
  int refcount_ = 0;
  bool running_ = false;
  u32 next_token_ = 1;
  std::unordered_map<u32, std::shared_ptr<Owner>> owners_;
  std::unordered_map<u32, std::shared_ptr<Link>> links_;
  std::unique_ptr<asio::io_context> control_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> control_work_;
  std::thread control_thread_;
  std::vector<std::unique_ptr<Lane>> lanes_;  // grows, never shrinks
  u32 active_lanes_ = 0;
  u32 next_lane_ = 0;
  Supervisor supervisor_;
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
// A connected socket on `lane`'s context, or nothing.
std::optional<asio::ip::tcp::socket> ConnectSocket(const char* host, u16 port, u32 timeout_ms,
                                                   Lane& lane);

}  // namespace netweave
