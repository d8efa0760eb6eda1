// Tests of NetWeave.so's threading guarantees over real loopback links: a blocked
// callback does not hold up the links that share its thread, each link's callbacks stay
// serial and in order, closes (also from inside a callback of another link) end a link's
// callbacks before they return, and every send completes by exactly one route.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "NetWeave.h"
#include "tests/companions/raw_socket.h"

namespace {

using netweave_test::RawSocket;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- Messages --------------------------------------------------------------------------

// Header words of the test messages: the sending link's tag, the sequence number on that
// link and a command for the receiving callback. The body depends on tag and sequence,
// so a message delivered to the wrong link, reordered, cut or overwritten shows.
constexpr u32 kTagOffset = 16;
constexpr u32 kSeqOffset = 20;
constexpr u32 kCommandOffset = 24;

u32 Word(const u8* m, u32 offset) {
  u32 v;
  std::memcpy(&v, m + offset, 4);
  return v;
}

u8 BodyByte(u32 tag, u32 seq, u32 i) { return static_cast<u8>(tag * 131 + seq * 31 + i * 7); }

void FillMessage(u8* m, u32 size, u32 tag, u32 seq, u32 command) {
  for (u32 i = 64; i < size; ++i) m[i] = BodyByte(tag, seq, i);
  std::memset(m, 0, 64);
  m[0] = 0x35;
  std::memcpy(m + 8, &size, 4);
  std::memcpy(m + kTagOffset, &tag, 4);
  std::memcpy(m + kSeqOffset, &seq, 4);
  std::memcpy(m + kCommandOffset, &command, 4);
}

u8* NewMessage(u32 size, u32 tag, u32 seq, u32 command = 0) {
  u8* m = new u8[size];
  FillMessage(m, size, tag, seq, command);
  return m;
}

std::vector<u8> MessageBytes(u32 size, u32 tag, u32 seq, u32 command = 0) {
  std::vector<u8> m(size);
  FillMessage(m.data(), size, tag, seq, command);
  return m;
}

// True when `m` is whole: its size field is `size` and its body matches its tag and seq.
bool IsIntact(const u8* m, u32 size) {
  if (size < 64 || Word(m, 8) != size) return false;
  const u32 tag = Word(m, kTagOffset), seq = Word(m, kSeqOffset);
  for (u32 i = 64; i < size; ++i)
    if (m[i] != BodyByte(tag, seq, i)) return false;
  return true;
}

// WsAsyncSend of a heap message that the receiver of OnSent frees; freed here when the
// send is refused.
i32 SendOwned(u32 owner, u32 link, u8* message, u32 size) {
  SendDescriptor desc{message, size, 0};
  const i32 r = WsAsyncSend(owner, link, &desc);
  if (r != 0) delete[] message;
  return r;
}

// --- Waiting ---------------------------------------------------------------------------

// One lock and condition for a test's shared records.
struct Board {
  std::mutex mu;
  std::condition_variable cv;

  template <class Fn>
  void Update(Fn&& fn) {
    std::lock_guard<std::mutex> lk(mu);
    fn();
    cv.notify_all();
  }
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, limit, [&] { return pred(); });
  }
};

// --- Watching one link's callbacks -----------------------------------------------------

// Ticks of the whole test program: a callback takes one on entry, a closer one when its
// close has returned, so "entered after the close returned" is a comparison.
std::atomic<u64> g_ticks{0};

// The callback object of one link. Every callback enters through a Scope, which counts
// faults of the threading contract: two callbacks of the link at once, a callback with
// another link's handle, anything after OnClose or after the handle's close returned.
class LinkWatch : public CLinkCallBack {
 public:
  class Scope {
   public:
    Scope(LinkWatch* w, u32 link) : w_(w) {
      w_->last_entry.store(g_ticks.fetch_add(1) + 1);
      w_->calls.fetch_add(1);
      if (w_->inside.fetch_add(1) != 0) w_->overlaps.fetch_add(1);
      const u32 own = w_->link.load();
      if (own != 0 && own != link) w_->wrong_link.fetch_add(1);
      if (w_->closes.load() != 0) w_->after_close.fetch_add(1);
      if (w_->handle_closed.load()) w_->after_handle_closed.fetch_add(1);
    }
    ~Scope() { w_->inside.fetch_sub(1); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    LinkWatch* w_;
  };

  // By default a sent buffer (a heap message, see SendOwned) is freed and OnClose is
  // counted.
  void OnSent(u32 l, SendDescriptor* desc, u32) override {
    Scope scope(this, l);
    delete[] static_cast<u8*>(desc->message);
  }
  void OnClose(u32 l) override {
    Scope scope(this, l);
    closes.fetch_add(1);
  }

  // To be called right after the close of this link's handle returned.
  void MarkHandleClosed() {
    closed_tick.store(g_ticks.fetch_add(1) + 1);
    handle_closed.store(true);
    inside_at_close.store(inside.load());
    calls_at_close.store(calls.load());
  }

  // The faults seen so far, as text; empty when none.
  std::string Faults() const {
    std::string s;
    auto add = [&](const char* what, int n) {
      if (n != 0) s += std::string(what) + "=" + std::to_string(n) + " ";
    };
    add("overlapping", overlaps.load());
    add("wrong-link", wrong_link.load());
    add("after-OnClose", after_close.load());
    add("after-close-returned", after_handle_closed.load());
    if (handle_closed.load()) {
      add("running-when-close-returned", inside_at_close.load());
      add("calls-since-close-returned", calls.load() - calls_at_close.load());
      if (last_entry.load() > closed_tick.load()) s += "entered-after-close-returned ";
    }
    return s;
  }

  std::atomic<u32> link{0};
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<int> closes{0};  // OnClose calls
  std::atomic<int> overlaps{0};
  std::atomic<int> wrong_link{0};
  std::atomic<int> after_close{0};
  std::atomic<int> after_handle_closed{0};
  std::atomic<bool> handle_closed{false};
  std::atomic<int> inside_at_close{0};
  std::atomic<int> calls_at_close{0};
  std::atomic<u64> last_entry{0};
  std::atomic<u64> closed_tick{0};
};

// A listening port's callback that makes one link object per accepted link (kept in
// accept order) with `make(listen_handle, link_handle)`.
template <class L>
class Acceptor final : public CListenCallBack {
 public:
  Acceptor(Board& board, std::function<std::unique_ptr<L>(u32, u32)> make)
      : board_(board), make_(std::move(make)) {}

  CLinkCallBack* OnAccept(u32 listen, u32 link, const char*) override {
    std::unique_ptr<L> made = make_(listen, link);
    made->link.store(link);
    L* raw = made.get();
    board_.Update([&] { links.push_back(std::move(made)); });
    return raw;
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> lk(board_.mu);
    return links.size();
  }
  L* At(std::size_t i) {
    std::lock_guard<std::mutex> lk(board_.mu);
    return links.at(i).get();
  }

  std::vector<std::unique_ptr<L>> links;  // guarded by the board's lock

 private:
  Board& board_;
  std::function<std::unique_ptr<L>(u32, u32)> make_;
};

// Runs `fn` when the scope ends, also after a failed ASSERT: closes what a test opened
// before the objects its callbacks use go away. (A second close of a handle does nothing.)
class AtExit {
 public:
  explicit AtExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~AtExit() { fn_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  std::function<void()> fn_;
};


// --- Fixture -----------------------------------------------------------------------------

class NetWeaveThreadsTest : public ::testing::Test {
 protected:
  // Starts the module with `threads` network threads (0 = its default).
  void Start(u32 threads) {
    ASSERT_EQ(WsInitialize(threads), 1);
    started_ = true;
    WsSetMaxMessageBytes(64u << 20);
    WsSetSendQueueBytes(16u << 20);
    WsSetConnectTimeout(10000);
  }
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(WsUninitialize(), 1);
    }
    WsSetSendQueueBytes(16u << 20);
  }
  static u32 Listen(CListenCallBack* cb) {
    ListenOptions options{16, 1, 0, 1, 1, 0, {0, 0, 0}};
    return WsStartListen(cb, 0, 0, &options);
  }

 private:
  bool started_ = false;
};

// --- A blocked callback and its neighbours -----------------------------------------------

constexpr u32 kEcho = 0;
constexpr u32 kHold = 1;

// Callbacks told to hold wait here until the test lets them go (at most 10 s, so a
// failing run still ends).
class Hold {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lk(mu_);
    ++holding_;
    ++ever_;
    cv_.notify_all();
    cv_.wait_for(lk, 10s, [&] { return released_; });
    --holding_;
    cv_.notify_all();
  }
  bool WaitHolding(int n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return holding_ == n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int holding() {
    std::lock_guard<std::mutex> lk(mu_);
    return holding_;
  }
  int ever() {
    std::lock_guard<std::mutex> lk(mu_);
    return ever_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int holding_ = 0;
  int ever_ = 0;
  bool released_ = false;
};

// Server side: holds when told to, else echoes the message.
class EchoServerLink final : public LinkWatch {
 public:
  EchoServerLink(u32 owner, Hold& hold) : owner_(owner), hold_(hold) {}
  void OnReceive(u32 l, const u8* m, u32 length) override {
    Scope scope(this, l);
    if (Word(m, kCommandOffset) == kHold) {
      hold_.Wait();
      return;
    }
    u8* copy = new u8[length];
    std::memcpy(copy, m, length);
    if (SendOwned(owner_, l, copy, length) != 0) refused.fetch_add(1);
  }
  std::atomic<int> refused{0};

 private:
  const u32 owner_;
  Hold& hold_;
};

// Client side: notes the sequence number and arrival time of each echo.
class EchoClientLink final : public LinkWatch {
 public:
  explicit EchoClientLink(Board& board) : board_(board) {}
  void OnReceive(u32 l, const u8* m, u32 length) override {
    Scope scope(this, l);
    const auto now = Clock::now();
    const u32 seq = Word(m, kSeqOffset);
    const bool intact = IsIntact(m, length);
    board_.Update([&] {
      if (!intact || seq != last_seq + 1) ++bad;
      last_seq = seq;
      arrived = now;
    });
  }
  // Guarded by the board's lock.
  u32 last_seq = 0;
  Clock::time_point arrived{};
  int bad = 0;

 private:
  Board& board_;
};

struct StallCase {
  const char* name;
  u32 threads;  // network threads; 0 = the module's default (4)
  int holders;  // links whose server-side OnReceive blocks at once
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class NetWeaveThreadsStallTest : public NetWeaveThreadsTest,
                                 public ::testing::WithParamInterface<StallCase> {};

// Sixteen links over few threads (so several share each); a few links' server-side
// OnReceive block at once while the others keep making echo round trips. Every echo must
// come back well within the time the blocked callbacks are held, round after round.
TEST_P(NetWeaveThreadsStallTest, BlockedCallbacksDoNotHoldUpTheLinksSharingTheirThreads) {
  const StallCase& c = GetParam();
  Start(c.threads);
  Board board;
  Hold hold;
  Acceptor<EchoServerLink> server(board, [&](u32 listen, u32) {
    return std::make_unique<EchoServerLink>(listen, hold);
  });
  const u32 listen = Listen(&server);
  ASSERT_NE(listen, 0u);
  const u16 port = WsGetListenPort(listen);
  const u32 transport = StartIocpClient();
  ASSERT_NE(transport, 0u);

  constexpr int kLinks = 16;
  std::vector<std::unique_ptr<EchoClientLink>> clients;
  AtExit cleanup([&] {
    hold.Release();
    StopIocpClient(transport);
    WsCloseListen(listen);
  });
  for (int i = 0; i < kLinks; ++i) {
    clients.push_back(std::make_unique<EchoClientLink>(board));
    const u32 link = WsConnect(transport, clients.back().get(), "127.0.0.1", port);
    ASSERT_NE(link, 0u);
    clients.back()->link.store(link);
  }
  ASSERT_TRUE(board.WaitFor([&] { return server.links.size() == kLinks; }, 10000ms));

  // The holders spread over the links, so over the threads when links are dealt out in
  // turn or by load.
  std::vector<bool> holds(kLinks, false);
  for (int k = 0; k < c.holders; ++k) holds[k * kLinks / c.holders] = true;
  for (int i = 0; i < kLinks; ++i) {
    if (holds[i]) {
      ASSERT_EQ(SendOwned(transport, clients[i]->link, NewMessage(64, i, 0, kHold), 64), 0);
    }
  }
  const bool all_held = hold.WaitHolding(c.holders, 5000ms);
  EXPECT_TRUE(all_held) << "only " << hold.holding() << " of " << c.holders
                        << " callbacks blocked at once: the others wait for a thread";

  // Round trips on the other links for 600 ms of holding.
  int rounds = 0;
  Clock::duration worst{};
  if (all_held) {
    const auto until = Clock::now() + 600ms;
    for (u32 seq = 1; Clock::now() < until; ++seq) {
      std::vector<Clock::time_point> sent_at(kLinks);
      for (int i = 0; i < kLinks; ++i) {
        if (holds[i]) continue;
        sent_at[i] = Clock::now();
        const u32 size = 64 + (seq * 37 + i * 11) % 2000;
        ASSERT_EQ(SendOwned(transport, clients[i]->link, NewMessage(size, i, seq), size), 0);
      }
      const bool back = board.WaitFor([&] {
        for (int i = 0; i < kLinks; ++i)
          if (!holds[i] && clients[i]->last_seq != seq) return false;
        return true;
      }, 2000ms);
      if (!back) {
        ADD_FAILURE() << "round " << seq << ": echoes still missing after 2 s while " << c.holders
                      << " callbacks are blocked";
        break;
      }
      std::lock_guard<std::mutex> lk(board.mu);
      for (int i = 0; i < kLinks; ++i)
        if (!holds[i]) worst = std::max(worst, clients[i]->arrived - sent_at[i]);
      ++rounds;
    }
    EXPECT_EQ(hold.holding(), c.holders) << "the blocked callbacks were held through the round trips";
  }
  EXPECT_GE(rounds, 3) << "round trips went on while the callbacks were blocked";
  EXPECT_LT(worst, 200ms) << "slowest echo beside the blocked callbacks: "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()
                          << " ms";

  hold.Release();
  EXPECT_TRUE(hold.WaitHolding(0, 15000ms));
  // The held links work again afterwards.
  const u32 after = 100000;
  for (int i = 0; i < kLinks; ++i) {
    if (!holds[i]) continue;
    std::lock_guard<std::mutex> lk(board.mu);
    clients[i]->last_seq = after - 1;
  }
  for (int i = 0; i < kLinks; ++i) {
    if (holds[i]) {
      ASSERT_EQ(SendOwned(transport, clients[i]->link, NewMessage(100, i, after), 100), 0);
    }
  }
  EXPECT_TRUE(board.WaitFor([&] {
    for (int i = 0; i < kLinks; ++i)
      if (holds[i] && clients[i]->last_seq != after) return false;
    return true;
  }, 10000ms));
  EXPECT_EQ(hold.ever(), c.holders);

  EXPECT_EQ(StopIocpClient(transport), 1);
  EXPECT_EQ(WsCloseListen(listen), 1);
  for (const auto& cl : clients) {
    EXPECT_EQ(cl->Faults(), "");
    EXPECT_EQ(cl->bad, 0);
    EXPECT_EQ(cl->closes.load(), 1);
  }
  for (const auto& s : server.links) {
    EXPECT_EQ(s->Faults(), "");
    EXPECT_EQ(s->refused.load(), 0);
    EXPECT_EQ(s->closes.load(), 1);
  }
}

// More callbacks blocked at once than there are network threads (and than a fixed
// pool of callback threads would have): the helpers lent to the stuck threads keep
// the other links answering.
INSTANTIATE_TEST_SUITE_P(
    NetWeaveThreads, NetWeaveThreadsStallTest,
    ::testing::Values(StallCase{"DefaultThreadsThreeBlocked", 0, 3},
                      StallCase{"TwoThreadsThreeBlocked", 2, 3},
                      StallCase{"TwoThreadsSevenBlocked", 2, 7}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// --- A callback waiting for its own link's queue ----------------------------------------

// Answers its first message with a burst larger than the send queue from inside the
// callback, trying again while the queue is full (result 1): the queue must drain
// while the callback runs, or the callback never ends.
class BurstLink final : public LinkWatch {
 public:
  static constexpr u32 kPieces = 48;
  static constexpr u32 kPieceBytes = 1u << 20;  // 48 MiB against a 16 MiB queue

  explicit BurstLink(u32 owner) : owner_(owner) {}

  void OnReceive(u32 l, const u8*, u32) override {
    Scope scope(this, l);
    const auto give_up = Clock::now() + 20s;
    for (u32 i = 0; i < kPieces; ++i) {
      u8* m = NewMessage(kPieceBytes, 7, i);
      SendDescriptor desc{m, kPieceBytes, 0};
      i32 r;
      while ((r = WsAsyncSend(owner_, l, &desc)) == 1 && Clock::now() < give_up) {
        busy_answers.fetch_add(1);
        std::this_thread::yield();
      }
      if (r != 0) {
        delete[] m;
        refused.fetch_add(1);
        break;
      }
    }
    done.store(true);
  }

  std::atomic<int> busy_answers{0};
  std::atomic<int> refused{0};
  std::atomic<bool> done{false};

 private:
  const u32 owner_;
};

TEST_F(NetWeaveThreadsTest, ACallbackWaitingForItsOwnFullQueueSeesItDrain) {
  Start(1);
  Board board;
  Acceptor<BurstLink> acceptor(board, [](u32 owner, u32) { return std::make_unique<BurstLink>(owner); });
  const u32 listen = Listen(&acceptor);
  ASSERT_NE(listen, 0u);
  AtExit close_listen([&] { WsCloseListen(listen); });
  RawSocket peer;
  ASSERT_TRUE(peer.Connect(WsGetListenPort(listen)));
  const std::vector<u8> ask = MessageBytes(64, 1, 0);
  ASSERT_TRUE(peer.Write(ask.data(), ask.size()));
  // The peer reads only once the callback has met a full queue.
  ASSERT_TRUE(board.WaitFor([&] { return acceptor.links.size() == 1; }, 5000ms));
  BurstLink* link = acceptor.At(0);
  for (int i = 0; i < 10000 && link->busy_answers.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GT(link->busy_answers.load(), 0);
  const std::size_t total = std::size_t{BurstLink::kPieces} * BurstLink::kPieceBytes;
  const std::vector<u8> got = peer.ReadAll(total);
  ASSERT_EQ(got.size(), total);
  for (int i = 0; i < 5000 && !link->done.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(link->done.load());
  EXPECT_EQ(link->refused.load(), 0);
  for (u32 i = 0; i < BurstLink::kPieces; ++i)
    EXPECT_TRUE(IsIntact(got.data() + std::size_t{i} * BurstLink::kPieceBytes, BurstLink::kPieceBytes)) << i;
  EXPECT_EQ(link->Faults(), "");
}

// --- Order and seriality per link ----------------------------------------------------------

// The messages of the order test: kOrderMessages per link, of sizes by tag and sequence.
// Every third link sleeps 5-20 ms in about one message of 25 (the command word: the
// time in ms), so threads get stuck now and then while the other links go on.
constexpr u32 kOrderLinks = 24, kOrderMessages = 150, kOrderWindow = 8;

u8* NewOrderMessage(u32 tag, u32 seq, u32* size) {
  *size = 64 + (seq * 97 + tag * 13) % 4000;
  const u32 sleep_ms = tag % 3 == 0 && seq % 25 == tag % 25 ? 5 + (tag + seq) % 16 : 0;
  return NewMessage(*size, tag, seq, sleep_ms);
}

// Both sides check every callback of their link: messages in order and intact, with the
// link's own tag (a tag seen on two server links, or a foreign one, is a misdelivery),
// OnSent in send order and whole. The server echoes each message; the client keeps
// kOrderWindow messages in flight, sending the next ones from its OnReceive. A message
// with a sleep command makes each callback it reaches sleep after it did its sends, on
// both sides (OnReceive, then OnSent of the echo), so more callbacks of the link come
// due while one is asleep.
class OrderLink final : public LinkWatch {
 public:
  // `registry`: the server links' tags, shared; null on the client side, where `tag` is
  // the link's own.
  OrderLink(Board& board, u32 owner, std::map<u32, OrderLink*>* registry, u32 tag)
      : board_(board), owner_(owner), registry_(registry), tag_(tag) {}

  void OnReceive(u32 l, const u8* m, u32 length) override {
    Scope scope(this, l);
    const u32 tag = Word(m, kTagOffset), seq = Word(m, kSeqOffset);
    if (!IsIntact(m, length)) damaged.fetch_add(1);
    if (registry_ != nullptr && received_ == 0) {
      std::lock_guard<std::mutex> lk(board_.mu);
      if (!registry_->emplace(tag, this).second) misdelivered.fetch_add(1);
      tag_ = tag;
    } else if (tag != tag_) {
      misdelivered.fetch_add(1);
    }
    if (seq != received_) out_of_order.fetch_add(1);
    received_ = seq + 1;
    if (registry_ != nullptr) {
      u8* copy = new u8[length];
      std::memcpy(copy, m, length);
      if (SendOwned(owner_, l, copy, length) != 0) refused.fetch_add(1);
    } else {
      // The window: seq 0 (sent by the test) opens it, each later echo moves it on.
      const u32 from = seq == 0 ? 1 : seq + kOrderWindow;
      const u32 to = seq == 0 ? kOrderWindow + 1 : seq + kOrderWindow + 1;
      for (u32 next = from; next < to && next < kOrderMessages; ++next) {
        u32 size;
        u8* n = NewOrderMessage(tag_, next, &size);
        if (SendOwned(owner_, l, n, size) != 0) refused.fetch_add(1);
      }
    }
    SleepAsTold(m);
    board_.Update([&] { ++received; });
  }
  void OnSent(u32 l, SendDescriptor* desc, u32 bytes) override {
    Scope scope(this, l);
    const u8* m = static_cast<const u8*>(desc->message);
    if (bytes != desc->length) short_sends.fetch_add(1);
    if (Word(m, kSeqOffset) != sent_) out_of_order.fetch_add(1);
    sent_ = Word(m, kSeqOffset) + 1;
    if (registry_ != nullptr) SleepAsTold(m);
    delete[] m;
    board_.Update([&] { ++sent; });
  }

  std::string Errors() const {
    std::string s = Faults();
    auto add = [&](const char* what, int n) {
      if (n != 0) s += std::string(what) + "=" + std::to_string(n) + " ";
    };
    add("damaged", damaged.load());
    add("misdelivered", misdelivered.load());
    add("out-of-order", out_of_order.load());
    add("short-sends", short_sends.load());
    add("refused", refused.load());
    return s;
  }

  // Guarded by the board's lock.
  u32 received = 0;
  u32 sent = 0;
  std::atomic<int> damaged{0}, misdelivered{0}, out_of_order{0}, short_sends{0}, refused{0};

 private:
  static void SleepAsTold(const u8* m) {
    if (const u32 ms = Word(m, kCommandOffset); ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  Board& board_;
  const u32 owner_;
  std::map<u32, OrderLink*>* const registry_;
  // The link's callbacks only (which never overlap, or Scope counts it).
  u32 tag_;
  u32 received_ = 0;
  u32 sent_ = 0;
};

TEST_F(NetWeaveThreadsTest, EachLinkKeepsOrderAndSerialCallbacksWhileSomeBlockNowAndThen) {
  Start(2);
  Board board;
  std::map<u32, OrderLink*> tags;  // guarded by the board's lock
  Acceptor<OrderLink> server(board, [&](u32 listen, u32) {
    return std::make_unique<OrderLink>(board, listen, &tags, 0);
  });
  const u32 listen = Listen(&server);
  ASSERT_NE(listen, 0u);
  const u32 transport = StartIocpClient();

  std::vector<std::unique_ptr<OrderLink>> clients;
  AtExit cleanup([&] {
    StopIocpClient(transport);
    WsCloseListen(listen);
  });
  for (u32 i = 0; i < kOrderLinks; ++i) {
    clients.push_back(std::make_unique<OrderLink>(board, transport, nullptr, i));
    const u32 link = WsConnect(transport, clients.back().get(), "127.0.0.1", WsGetListenPort(listen));
    ASSERT_NE(link, 0u);
    clients.back()->link.store(link);
  }
  for (u32 i = 0; i < kOrderLinks; ++i) {
    u32 size;
    u8* m = NewOrderMessage(i, 0, &size);
    ASSERT_EQ(SendOwned(transport, clients[i]->link, m, size), 0) << "link " << i;
  }
  const bool done = board.WaitFor([&] {
    if (server.links.size() != kOrderLinks) return false;
    for (const auto& s : server.links)
      if (s->received != kOrderMessages || s->sent != kOrderMessages) return false;
    for (const auto& cl : clients)
      if (cl->received != kOrderMessages || cl->sent != kOrderMessages) return false;
    return true;
  }, 60000ms);
  EXPECT_TRUE(done) << "not every message made its round trip";

  EXPECT_EQ(StopIocpClient(transport), 1);
  EXPECT_EQ(WsCloseListen(listen), 1);
  for (u32 i = 0; i < kOrderLinks; ++i) {
    EXPECT_EQ(clients[i]->Errors(), "") << "client link " << i;
    EXPECT_EQ(clients[i]->closes.load(), 1);
  }
  for (const auto& s : server.links) {
    EXPECT_EQ(s->Errors(), "") << "server link " << s->link.load();
    EXPECT_EQ(s->closes.load(), 1);
  }
  EXPECT_EQ(tags.size(), kOrderLinks) << "each server link saw one client's tag";
}

// --- Closing another link from inside a callback ---------------------------------------------

// A link whose OnSent reports are recorded with the thread they came on.
class RecordingLink final : public LinkWatch {
 public:
  struct Report {
    uintptr_t length;
    u32 bytes;
    std::thread::id thread;
  };
  explicit RecordingLink(Board& board) : board_(board) {}

  void OnReceive(u32 l, const u8* m, u32 length) override {
    Scope scope(this, l);
    std::function<void(u32, const u8*, u32)> fn;
    {
      std::lock_guard<std::mutex> lk(board_.mu);
      fn = on_receive;
    }
    if (fn) fn(l, m, length);
    board_.Update([&] { ++received; });
  }
  void OnSent(u32 l, SendDescriptor* desc, u32 bytes) override {
    Scope scope(this, l);
    delete[] static_cast<u8*>(desc->message);
    board_.Update([&] { sent.push_back({desc->length, bytes, std::this_thread::get_id()}); });
  }
  void OnClose(u32 l) override {
    Scope scope(this, l);
    closes.fetch_add(1);
    board_.Update([] {});
  }

  // Guarded by the board's lock.
  std::function<void(u32, const u8*, u32)> on_receive;
  int received = 0;
  std::vector<Report> sent;

 private:
  Board& board_;
};

// Queues 64 KiB messages on `link` (whose peer does not read) until WsAsyncSend answers
// 1; the number queued, or -1 when it never got busy.
int FillSendQueue(u32 owner, u32 link) {
  constexpr u32 kSize = 64 * 1024;
  int queued = 0;
  i32 r = 0;
  for (int i = 0, early = 0; i < 20000; ++i) {
    r = SendOwned(owner, link, NewMessage(kSize, 7, i), kSize);
    if (r == 0) {
      ++queued;
    } else if (r == 1) {
      return queued;
    } else if (r == -1 && queued == 0 && early++ < 1000) {
      std::this_thread::sleep_for(1ms);  // sends are taken once OnAccept has returned
    } else {
      return -1;
    }
    if (i % 64 == 63) std::this_thread::sleep_for(1ms);  // let the kernel buffers fill
  }
  return -1;
}

// From inside OnReceive of link A, WsCloseHandle of link B of the same port, B holding a
// full send queue towards a peer that does not read. B is not the link whose callback
// is running, so the call completes in place: it returns promptly, and every buffer B
// accepted has come back through OnSent (the unsent ones on the calling thread) and
// OnClose has come before it returns; no callback of B follows.
TEST_F(NetWeaveThreadsTest, CloseOfAnotherLinkFromInsideACallbackCompletesInPlace) {
  Start(2);
  ASSERT_EQ(WsSetSendQueueBytes(1u << 20), 1);
  Board board;
  // A, then the links to close, each a non-reading peer; several, so that some share
  // A's thread and some do not.
  constexpr int kVictims = 4;
  std::vector<RecordingLink*> victims;
  struct Outcome {
    bool done = false;
    BOOL result = 0;
    Clock::duration took{};
    std::thread::id thread;
    std::size_t sent_at_return = 0;
    int closes_at_return = 0;
  };
  std::vector<Outcome> outcomes(kVictims);  // guarded by the board's lock
  Acceptor<RecordingLink> server(board, [&](u32, u32) { return std::make_unique<RecordingLink>(board); });
  const u32 listen = Listen(&server);
  ASSERT_NE(listen, 0u);
  AtExit cleanup([&] { WsCloseListen(listen); });
  const u16 port = WsGetListenPort(listen);

  RawSocket trigger;
  ASSERT_TRUE(trigger.Connect(port));
  ASSERT_TRUE(board.WaitFor([&] { return server.links.size() == 1; }, 10000ms));
  RecordingLink* a = server.At(0);
  std::vector<std::unique_ptr<RawSocket>> sleepers;
  for (int k = 0; k < kVictims; ++k) {
    sleepers.push_back(std::make_unique<RawSocket>(16 * 1024));
    ASSERT_TRUE(sleepers.back()->Connect(port));
    ASSERT_TRUE(board.WaitFor([&] { return server.links.size() == std::size_t(k + 2); }, 10000ms));
    victims.push_back(server.At(k + 1));
  }

  auto close_victim = [&](u32, const u8* m, u32) {
    const u32 k = Word(m, kSeqOffset);
    if (k >= victims.size()) return;
    RecordingLink* b = victims[k];
    const auto start = Clock::now();
    const BOOL r = WsCloseHandle(listen, b->link.load());
    const auto took = Clock::now() - start;
    b->MarkHandleClosed();
    board.Update([&] {
      Outcome& o = outcomes[k];
      o.result = r;
      o.took = took;
      o.thread = std::this_thread::get_id();
      o.sent_at_return = b->sent.size();
      o.closes_at_return = b->closes.load();
      o.done = true;
    });
  };
  board.Update([&] { a->on_receive = close_victim; });

  for (int k = 0; k < kVictims; ++k) {
    RecordingLink* b = victims[k];
    const int queued = FillSendQueue(listen, b->link.load());
    ASSERT_GT(queued, 0) << "victim " << k << " never got busy";
    const std::vector<u8> m = MessageBytes(64, 0, k);
    ASSERT_TRUE(trigger.Write(m.data(), m.size()));
    ASSERT_TRUE(board.WaitFor([&] { return outcomes[k].done; }, 10000ms))
        << "WsCloseHandle of victim " << k << " inside A's callback did not return";
    std::lock_guard<std::mutex> lk(board.mu);
    const Outcome& o = outcomes[k];
    EXPECT_EQ(o.result, 1) << "victim " << k;
    EXPECT_LT(o.took, 100ms) << "victim " << k << ": the close took "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(o.took).count() << " ms";
    EXPECT_EQ(o.sent_at_return, std::size_t(queued)) << "victim " << k << ": OnSent owed at the return";
    EXPECT_EQ(o.closes_at_return, 1) << "victim " << k << ": OnClose before the return";
    int unsent = 0;
    for (const RecordingLink::Report& s : b->sent) {
      if (s.bytes == s.length) continue;
      ++unsent;
      EXPECT_EQ(s.thread, o.thread) << "victim " << k << ": a queued buffer came back on another thread";
    }
    EXPECT_GT(unsent, 0) << "victim " << k << ": nothing was left queued at the close";
  }

  // A goes on; nothing more of the closed links.
  const std::vector<u8> m = MessageBytes(64, 0, 1000);
  ASSERT_TRUE(trigger.Write(m.data(), m.size()));
  EXPECT_TRUE(board.WaitFor([&] { return a->received == kVictims + 1; }, 10000ms));
  for (auto& s : sleepers) EXPECT_TRUE(s->WaitEof());
  EXPECT_EQ(WsCloseListen(listen), 1);
  EXPECT_EQ(a->Faults(), "");
  EXPECT_EQ(a->closes.load(), 1);
  for (int k = 0; k < kVictims; ++k) {
    EXPECT_EQ(victims[k]->Faults(), "") << "victim " << k;
    EXPECT_EQ(victims[k]->closes.load(), 1);
  }
}

// --- No callback once the close returned, raced ----------------------------------------------

// A server link under a stream from its peer: sleeps 1-4 ms in about one message of 8
// and answers one of 4.
class StreamedLink final : public LinkWatch {
 public:
  StreamedLink(Board& board, u32 owner) : board_(board), owner_(owner) {}
  void OnReceive(u32 l, const u8*, u32) override {
    Scope scope(this, l);
    const int n = received_++;
    if (n % 8 == 5) std::this_thread::sleep_for(std::chrono::milliseconds(1 + n % 4));
    if (n % 4 == 1) {
      outstanding.fetch_add(1);
      if (SendOwned(owner_, l, NewMessage(100, 1, n), 100) != 0) outstanding.fetch_sub(1);
    }
    if (n == 3) board_.Update([] {});
  }
  void OnSent(u32 l, SendDescriptor* desc, u32) override {
    Scope scope(this, l);
    delete[] static_cast<u8*>(desc->message);
    outstanding.fetch_sub(1);
  }
  int Received() const { return received_.load(); }
  std::atomic<int> outstanding{0};

 private:
  Board& board_;
  const u32 owner_;
  std::atomic<int> received_{0};
};

TEST_F(NetWeaveThreadsTest, NoCallbackRunsOnceACloseHasReturnedWhileThePeerStreams) {
  Start(2);
  Board board;
  Acceptor<StreamedLink> server(board, [&](u32 listen, u32) {
    return std::make_unique<StreamedLink>(board, listen);
  });
  const u32 listen = Listen(&server);
  ASSERT_NE(listen, 0u);
  AtExit cleanup([&] { WsCloseListen(listen); });
  const u16 port = WsGetListenPort(listen);

  constexpr int kLinks = 24;
  std::vector<std::unique_ptr<RawSocket>> peers;
  for (int i = 0; i < kLinks; ++i) {
    peers.push_back(std::make_unique<RawSocket>());
    ASSERT_TRUE(peers.back()->Connect(port));
    ASSERT_TRUE(board.WaitFor([&] { return server.links.size() == std::size_t(i + 1); }, 10000ms));
    fcntl(peers.back()->fd(), F_SETFL, fcntl(peers.back()->fd(), F_GETFL) | O_NONBLOCK);
  }

  // Each peer streams 200-byte messages as fast as its link takes them and drops what
  // comes back; until its link is closed, and a while after.
  std::atomic<bool> stop{false};
  std::thread streamer([&] {
    const std::vector<u8> m = MessageBytes(200, 2, 0);
    std::vector<std::size_t> offset(kLinks, 0);
    std::vector<bool> dead(kLinks, false);
    u8 sink[16 * 1024];
    while (!stop.load()) {
      for (int i = 0; i < kLinks; ++i) {
        if (dead[i]) continue;
        const int fd = peers[i]->fd();
        const ssize_t w = send(fd, m.data() + offset[i], m.size() - offset[i], MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
          offset[i] = (offset[i] + static_cast<std::size_t>(w)) % m.size();
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          dead[i] = true;
        }
        while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
      }
    }
  });

  // Two closers, each taking every other link once it has had a few messages.
  auto closer = [&](int first) {
    for (int i = first; i < kLinks; i += 2) {
      StreamedLink* link = server.At(i);
      EXPECT_TRUE(board.WaitFor([&] { return link->Received() >= 4; }, 10000ms)) << "link " << i;
      EXPECT_EQ(WsCloseHandle(listen, link->link.load()), 1) << "link " << i;
      link->MarkHandleClosed();
      EXPECT_EQ(link->closes.load(), 1) << "link " << i << ": OnClose before the close returned";
      EXPECT_EQ(link->outstanding.load(), 0) << "link " << i << ": OnSent owed after the close returned";
    }
  };
  std::thread closer0(closer, 0), closer1(closer, 1);
  closer0.join();
  closer1.join();
  // The streams go on a little at the closed links; no callback may come of it.
  std::this_thread::sleep_for(50ms);
  stop.store(true);
  streamer.join();

  for (int i = 0; i < kLinks; ++i) {
    StreamedLink* link = server.At(i);
    EXPECT_EQ(link->Faults(), "") << "link " << i;
    EXPECT_EQ(link->closes.load(), 1) << "link " << i;
  }
  EXPECT_EQ(WsCloseListen(listen), 1);
}

// --- One completion route per send -----------------------------------------------------------

enum class Api { kAsyncSend, kSendNow, kAlternating };
enum class From { kCallerThread, kLinkCallback };

const char* ApiName(Api a) {
  switch (a) {
    case Api::kAsyncSend: return "AsyncSend";
    case Api::kSendNow: return "SendNow";
    case Api::kAlternating: return "Alternating";
  }
  return "?";
}

void PrintTo(Api a, std::ostream* os) { *os << ApiName(a); }
void PrintTo(From f, std::ostream* os) { *os << (f == From::kCallerThread ? "FromCaller" : "FromCallback"); }

// Every buffer a case sends, with the completions it got; buffers stay allocated until
// the case ends, so an address names one message. A completed buffer is overwritten at
// once: bytes of it read afterwards by the transport would show at the peer.
class Completions {
 public:
  struct Entry {
    u32 size = 0;
    int immediate = 0;  // the result 2
    int on_sent = 0;
    int short_sent = 0;
    int bad_result = 0;
  };
  ~Completions() {
    for (auto& [buffer, entry] : entries_) delete[] buffer;
  }
  // A new message, known before the call that sends it (OnSent may come first).
  u8* Add(u32 size, u32 tag, u32 seq) {
    u8* m = NewMessage(size, tag, seq);
    std::lock_guard<std::mutex> lk(mu_);
    entries_[m].size = size;
    return m;
  }
  void Result(u8* m, i32 r, bool may_finish) {
    std::lock_guard<std::mutex> lk(mu_);
    Entry& e = entries_.at(m);
    if (r == 2 && may_finish) {
      ++e.immediate;
      std::memset(m, 0xEE, e.size);
    } else if (r != 0) {
      ++e.bad_result;
    }
    cv_.notify_all();
  }
  void Sent(void* message, u32 bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = entries_.find(static_cast<u8*>(message));
    if (it == entries_.end()) {
      ++unknown_;
      return;
    }
    Entry& e = it->second;
    ++e.on_sent;
    if (bytes != e.size) ++e.short_sent;
    std::memset(message, 0xEE, e.size);
    cv_.notify_all();
  }
  bool WaitAllComplete(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      if (entries_.size() != count) return false;
      for (auto& [buffer, e] : entries_)
        if (e.immediate + e.on_sent + e.bad_result == 0) return false;
      return true;
    });
  }
  // Faults as text (empty when none) and the counts of each route.
  std::string Check(bool may_finish, int* immediate, int* queued) {
    std::lock_guard<std::mutex> lk(mu_);
    std::string s;
    int twice = 0, never = 0, both = 0, shorts = 0, bad = 0, forbidden = 0;
    *immediate = *queued = 0;
    for (auto& [buffer, e] : entries_) {
      const int routes = e.immediate + e.on_sent;
      if (routes == 0) ++never;
      if (routes > 1) ++twice;
      if (e.immediate > 0 && e.on_sent > 0) ++both;
      if (e.immediate > 0 && !may_finish) ++forbidden;
      shorts += e.short_sent;
      bad += e.bad_result;
      *immediate += e.immediate;
      *queued += e.on_sent;
    }
    auto add = [&](const char* what, int n) {
      if (n != 0) s += std::string(what) + "=" + std::to_string(n) + " ";
    };
    add("never-completed", never);
    add("completed-twice", twice);
    add("OnSent-after-result-2", both);
    add("result-2-from-WsAsyncSend", forbidden);
    add("short-OnSent", shorts);
    add("unexpected-result", bad);
    add("OnSent-for-unknown-buffer", unknown_);
    return s;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<u8*, Entry> entries_;
  int unknown_ = 0;
};

struct RouteCase {
  Api api;
  u32 size;
  From from;
};

u32 MessagesPerLink(u32 size) { return std::clamp<u32>((8u << 20) / size, 4, 200); }

// Sends the messages of link `tag` by the case's entry point(s).
void SendBatch(const RouteCase& c, Completions& completions, u32 owner, u32 link, u32 tag) {
  const u32 count = MessagesPerLink(c.size);
  for (u32 seq = 0; seq < count; ++seq) {
    const bool now = c.api == Api::kSendNow || (c.api == Api::kAlternating && seq % 2 == 0);
    u8* m = completions.Add(c.size, tag, seq);
    SendDescriptor desc{m, c.size, 0};
    i32 r = 0;
    for (int tries = 0;; ++tries) {
      r = now ? WsSendNow(owner, link, &desc) : WsAsyncSend(owner, link, &desc);
      // From the caller's thread, the link takes sends once its OnAccept has returned,
      // a moment after the test saw it.
      if (r != -1 || seq != 0 || tries == 2000) break;
      std::this_thread::sleep_for(1ms);
    }
    completions.Result(m, r, now);
  }
}

// The sending side's link: OnSent goes to the case's records; a message from the peer
// starts the batch when the case sends from inside the link's callback.
class RouteLink final : public LinkWatch {
 public:
  RouteLink(const RouteCase& c, Completions& completions, u32 owner)
      : case_(c), completions_(completions), owner_(owner) {}
  void OnReceive(u32 l, const u8* m, u32) override {
    Scope scope(this, l);
    if (case_.from == From::kLinkCallback) SendBatch(case_, completions_, owner_, l, Word(m, kTagOffset));
  }
  void OnSent(u32 l, SendDescriptor* desc, u32 bytes) override {
    Scope scope(this, l);
    completions_.Sent(desc->message, bytes);
  }

 private:
  const RouteCase& case_;
  Completions& completions_;
  const u32 owner_;
};

class NetWeaveThreadsRouteTest : public NetWeaveThreadsTest,
                                 public ::testing::WithParamInterface<std::tuple<Api, u32, From>> {};

// Three links on one network thread, each sending a batch at once (from its own caller
// thread, or from inside its callback on the link's thread) while its peer reads: every
// buffer completes exactly once, by the result 2 (WsSendNow only) or by one whole OnSent,
// and the peer gets every message whole and in order (a buffer read after its completion
// would show there, being overwritten at once).
TEST_P(NetWeaveThreadsRouteTest, EverySendCompletesByExactlyOneRoute) {
  const RouteCase c{std::get<0>(GetParam()), std::get<1>(GetParam()), std::get<2>(GetParam())};
  Start(1);
  ASSERT_EQ(WsSetSendQueueBytes(64u << 20), 1);  // no busy answers: each send is taken
  Board board;
  Completions completions;
  Acceptor<RouteLink> server(board, [&](u32 listen, u32) {
    return std::make_unique<RouteLink>(c, completions, listen);
  });
  const u32 listen = Listen(&server);
  ASSERT_NE(listen, 0u);
  AtExit cleanup([&] { WsCloseListen(listen); });

  constexpr u32 kLinks = 3;
  const u32 count = MessagesPerLink(c.size);
  std::vector<std::unique_ptr<RawSocket>> peers;
  for (u32 i = 0; i < kLinks; ++i) {
    peers.push_back(std::make_unique<RawSocket>());
    ASSERT_TRUE(peers.back()->Connect(WsGetListenPort(listen)));
    ASSERT_TRUE(board.WaitFor([&] { return server.links.size() == i + 1; }, 10000ms));
  }
  std::vector<std::vector<u8>> got(kLinks);
  std::vector<std::thread> readers;
  for (u32 i = 0; i < kLinks; ++i) {
    readers.emplace_back([&, i] { got[i] = peers[i]->ReadAll(std::size_t(count) * c.size); });
  }
  std::vector<std::thread> senders;
  for (u32 i = 0; i < kLinks; ++i) {
    const u32 link = server.At(i)->link.load();
    if (c.from == From::kLinkCallback) {
      const std::vector<u8> m = MessageBytes(64, i, 0);
      EXPECT_TRUE(peers[i]->Write(m.data(), m.size())) << "link " << i;
    } else {
      senders.emplace_back([&, i, link] { SendBatch(c, completions, listen, link, i); });
    }
  }
  for (std::thread& t : senders) t.join();
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(completions.WaitAllComplete(std::size_t(kLinks) * count, 30000ms));

  for (u32 i = 0; i < kLinks; ++i) {
    std::size_t off = 0;
    for (u32 seq = 0; seq < count; ++seq, off += c.size) {
      ASSERT_LE(off + c.size, got[i].size()) << "link " << i << ": message " << seq << " missing";
      const u8* m = got[i].data() + off;
      ASSERT_TRUE(IsIntact(m, c.size) && Word(m, kTagOffset) == i && Word(m, kSeqOffset) == seq)
          << "link " << i << ": message " << seq << " damaged or out of order";
    }
    EXPECT_EQ(off, got[i].size()) << "link " << i;
  }
  EXPECT_EQ(WsCloseListen(listen), 1);
  // Checked after the close too: no second completion came with it.
  int immediate = 0, queued = 0;
  EXPECT_EQ(completions.Check(c.api != Api::kAsyncSend, &immediate, &queued), "")
      << immediate << " finished within the call, " << queued << " by OnSent";
  for (const auto& s : server.links) {
    EXPECT_EQ(s->Faults(), "");
    EXPECT_EQ(s->closes.load(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    NetWeaveThreads, NetWeaveThreadsRouteTest,
    ::testing::Combine(::testing::Values(Api::kAsyncSend, Api::kSendNow, Api::kAlternating),
                       ::testing::Values(64u, 1000u, 64u * 1024, 1u << 20, 4u << 20),
                       ::testing::Values(From::kCallerThread, From::kLinkCallback)),
    [](const ::testing::TestParamInfo<std::tuple<Api, u32, From>>& info) {
      return std::string(ApiName(std::get<0>(info.param))) + "_" + std::to_string(std::get<1>(info.param)) +
             "B_" + ::testing::PrintToString(std::get<2>(info.param));
    });

}  // namespace
