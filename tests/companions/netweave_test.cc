// Tests of NetWeave.so over real loopback sockets: both sides through the module, or a
// plain socket on the other side where the bytes on the wire must be chosen exactly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NetWeave.h"
#include "tests/companions/raw_socket.h"

namespace {

using netweave_test::RawSocket;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 64 MiB. SetUp applies it again before every test in this file, so a test that lowers the cap
// does not have to put it back.
constexpr u32 kCap = 64u << 20;

// A message of `size` bytes: version byte, size field at 8, body filled from `seed`.
std::vector<u8> MakeMessage(u32 size, u8 seed) {
  std::vector<u8> m(size);
  // The cast keeps the low eight bits: with seed 1, byte 64 is 1 + 448 = 449, stored as 193. Two
  // different seeds differ in every body byte, so a mixed-up message shows.
  for (u32 i = 0; i < size; ++i) m[i] = static_cast<u8>(seed + i * 7);
  // Needs `size` of at least 64, or this writes past the vector. A message of exactly 64 bytes is
  // all header, so its seed leaves no trace in it.
  std::memset(m.data(), 0, 64);
  m[0] = 0x35;
  // The field is written in the machine's own byte order; on a little-endian one m[8] is its low
  // byte, which the SizeFieldDiffers case relies on.
  std::memcpy(m.data() + 8, &size, 4);
  return m;
}

// Heap copy of a message, for WsAsyncSend; freed by whoever receives it in OnSent.
u8* NewMessage(u32 size, u8 seed) {
  std::vector<u8> m = MakeMessage(size, seed);
  // Must be an array from new[], because OnSent releases it with delete[]. If the send is not
  // accepted, no OnSent comes and the caller has to delete it.
  u8* p = new u8[size];
  std::memcpy(p, m.data(), size);
  return p;
}

// One OnSent report. `message` is kept only as a pointer value to compare with; the buffer it
// pointed to is already freed.
struct SentRecord {
  u32 link;
  void* message;
  uintptr_t length;
  u32 bytes;
};

// Records every callback it gets; optionally echoes each message back, refuses links or
// closes its own link from inside OnReceive. Buffers it sends are tracked until OnSent.
class Recorder final : public CListenCallBack, public CLinkCallBack {
 public:
  // Returning null refuses the link; returning `this` makes the same object the receiver of the
  // link's callbacks. A refused link leaves no entry in accepted_ and does not wake waiters.
  CLinkCallBack* OnAccept(u32 listen, u32 link, const char* peer) override {
    Check();
    std::lock_guard<std::mutex> lk(mu_);
    owner_ = listen;
    if (!accept_) return nullptr;
    accepted_.push_back(link);
    peers_.push_back(peer);
    cv_.notify_all();
    return this;
  }

  void OnClose(u32 link) override {
    Check();
    std::lock_guard<std::mutex> lk(mu_);
    ++closes_[link];
    // The letters added to events_ give the order of callbacks on one link: R received, S sent, C
    // closed, and X when WsCloseHandle has returned inside OnReceive.
    events_[link].push_back('C');
    cv_.notify_all();
  }

  void OnReceive(u32 link, const u8* message, u32 length) override {
    Check();
    // Sleeps before taking mu_, so a slow receiver does not also hold up Send, WaitFor or
    // callbacks running on other threads.
    if (receive_delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(receive_delay_ms_));
    u32 size_field;
    std::memcpy(&size_field, message + 8, 4);
    EXPECT_EQ(size_field, length);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(message) % 8, 0u);
    u32 owner;
    bool echo, close_self;
    {
      // The settings are copied out and the lock dropped before anything is sent: Send locks mu_
      // itself, and a std::mutex locked twice by one thread would deadlock.
      std::lock_guard<std::mutex> lk(mu_);
      received_.emplace_back(link, std::vector<u8>(message, message + length));
      events_[link].push_back('R');
      owner = owner_;
      echo = echo_;
      close_self = close_self_on_receive_;
      cv_.notify_all();
    }
    if (echo) {
      // The echo needs its own heap array, since OnSent will delete[] whatever was sent, and
      // `message` is not this object's to free.
      u8* copy = new u8[length];
      std::memcpy(copy, message, length);
      if (Send(owner, link, copy, length) != 0) delete[] copy;
    }
    if (close_self) {
      // A send queued just before closing must still come back through OnSent.
      u8* extra = NewMessage(64, 9);
      if (Send(owner, link, extra, 64) != 0) delete[] extra;
      // Called without mu_, because the OnSent and OnClose that the close brings about need that
      // lock.
      EXPECT_EQ(WsCloseHandle(owner, link), 1);
      std::lock_guard<std::mutex> lk(mu_);
      events_[link].push_back('X');  // WsCloseHandle returned
    }
  }

  void OnSent(u32 link, SendDescriptor* desc, u32 bytes) override {
    Check();
    std::lock_guard<std::mutex> lk(mu_);
    // erase gives 1 only for a buffer that Send registered and that has not come back yet, so a
    // second report of the same buffer, or an unknown one, fails here.
    EXPECT_EQ(outstanding_.erase(desc->message), 1u) << "buffer returned twice or unknown";
    sent_.push_back({link, desc->message, desc->length, bytes});
    events_[link].push_back('S');
    // Ownership of an accepted buffer ends here. The record above keeps the address, and clearing
    // the descriptor leaves no pointer to freed memory in it.
    delete[] static_cast<u8*>(desc->message);
    desc->message = nullptr;
    desc->length = 0;
    cv_.notify_all();
  }

  // WsAsyncSend with tracking of the buffer until its OnSent.
  i32 Send(u32 owner, u32 link, u8* message, u32 length) {
    {
      // Registered before the call, because OnSent may run on another thread before WsAsyncSend
      // returns; registering afterwards could make its erase find nothing.
      std::lock_guard<std::mutex> lk(mu_);
      outstanding_.insert(message);
    }
    SendDescriptor desc{message, length, 0};
    const i32 r = WsAsyncSend(owner, link, &desc);
    // Any result but 0 means no OnSent will come, so the buffer is forgotten here, but not freed:
    // that stays with the caller.
    if (r != 0) {
      std::lock_guard<std::mutex> lk(mu_);
      outstanding_.erase(message);
    }
    return r;
  }

  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    // The predicate runs with mu_ held, so it may read the fields directly but must not call Send
    // or lock mu_. On a time-out the result is whatever the predicate gives then.
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(); });
  }

  // After this, any callback is a fault (the owner may free the object now).
  void Forbid() { forbidden_ = true; }

  std::mutex mu_;
  std::condition_variable cv_;
  bool accept_ = true;
  bool echo_ = false;
  bool close_self_on_receive_ = false;
  int receive_delay_ms_ = 0;
  u32 owner_ = 0;
  std::vector<u32> accepted_;
  std::vector<std::string> peers_;
  // Reading closes_[link] creates a zero entry for a link not seen before, so a test that checks
  // closes_.empty() must not index the map first.
  std::map<u32, int> closes_;
  std::map<u32, std::string> events_;
  std::vector<std::pair<u32, std::vector<u8>>> received_;
  std::vector<SentRecord> sent_;
  // Buffers passed to Send whose OnSent has not come. Empty at the end of a test means that every
  // accepted buffer was handed back.
  std::set<void*> outstanding_;
  // Atomic because Check counts without holding mu_.
  std::atomic<int> late_calls_{0};

 private:
  // Runs at the start of each callback, before the lock. It only reports: the callback carries on
  // afterwards, so the object has to be still alive for the failure to be recorded.
  void Check() {
    if (forbidden_) {
      ++late_calls_;
      ADD_FAILURE() << "callback after the closing call returned";
    }
  }
  std::atomic<bool> forbidden_{false};
};

// A plain TCP socket for the other end, where exact bytes matter.

class NetWeaveTest : public ::testing::Test {
 protected:
  // The limits are set for each test, since some lower them: the send queue to 1 MiB, the message
  // cap to 4096 or 199 bytes, the connect time-out to 300 ms.
  void SetUp() override {
    ASSERT_EQ(WsInitialize(0), 1);
    WsSetMaxMessageBytes(kCap);
    WsSetSendQueueBytes(16u << 20);
    WsSetConnectTimeout(10000);
  }
  // Expects exactly the one use taken by SetUp to be left, so a test that calls WsInitialize or
  // WsUninitialize itself must balance them.
  void TearDown() override { EXPECT_EQ(WsUninitialize(), 1); }

  // Listens on a free loopback port.
  static u32 Listen(CListenCallBack* cb) {
    ListenOptions options{16, 1, 0, 1, 1, 0, {0, 0, 0}};
    // Port 0 leaves the choice of port to the system; the tests ask WsGetListenPort for it before
    // connecting.
    return WsStartListen(cb, 0, 0, &options);
  }
};

// --- Accepting and refusing ------------------------------------------------------------

TEST_F(NetWeaveTest, AcceptedLinkCarriesMessagesBothWaysWithSentReports) {
  Recorder server, client;
  // Set before the listener starts, so no callback can be reading the flag at the same time.
  server.echo_ = true;
  const u32 listen = Listen(&server);
  ASSERT_NE(listen, 0u);
  const u16 port = WsGetListenPort(listen);
  ASSERT_NE(port, 0);
  const u32 transport = StartIocpClient();
  const u32 link = WsConnect(transport, &client, "127.0.0.1", port);
  ASSERT_NE(link, 0u);

  // From a header with no body to a message larger than 64 KiB, then 70 bytes, which is no
  // multiple of 8, right behind it.
  const std::vector<u32> sizes = {64, 1000, 200000, 70};
  std::vector<u8*> buffers;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    buffers.push_back(NewMessage(sizes[i], static_cast<u8>(i)));
    ASSERT_EQ(client.Send(transport, link, buffers.back(), sizes[i]), 0);
  }
  ASSERT_TRUE(client.WaitFor([&] { return client.received_.size() == sizes.size(); }));
  // Waited for separately, because the echo of a message may arrive before the OnSent for it. Once
  // both lists hold all four entries neither grows further, and they are read below without the
  // lock.
  ASSERT_TRUE(client.WaitFor([&] { return client.sent_.size() == sizes.size(); }));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(client.received_[i].second, MakeMessage(sizes[i], static_cast<u8>(i)));
    // OnSent reports each message once, in send order, with its own descriptor.
    EXPECT_EQ(client.sent_[i].message, buffers[i]);
    EXPECT_EQ(client.sent_[i].length, sizes[i]);
    EXPECT_EQ(client.sent_[i].bytes, sizes[i]);
  }
  ASSERT_EQ(server.accepted_.size(), 1u);
  // rfind with position 0 tests for a prefix: the peer text is the address, a colon and a port
  // that differs from run to run.
  EXPECT_EQ(server.peers_[0].rfind("127.0.0.1:", 0), 0u) << server.peers_[0];

  EXPECT_EQ(WsCloseHandle(transport, link), 1);
  EXPECT_EQ(client.closes_[link], 1);  // delivered before WsCloseHandle returned
  const u32 server_link = server.accepted_[0];
  // The server learns of the close over the network, so unlike the client's own OnClose this one
  // has to be waited for.
  ASSERT_TRUE(server.WaitFor([&] { return server.closes_[server_link] == 1; }));
  // An OnClose does not use up the handle: the first WsCloseHandle after it still gives 1, and
  // only the second gives 0.
  EXPECT_EQ(WsCloseHandle(listen, server_link), 1);
  EXPECT_EQ(WsCloseHandle(listen, server_link), 0);  // handles close once
  EXPECT_EQ(WsCloseListen(listen), 1);
  EXPECT_EQ(StopIocpClient(transport), 1);
  EXPECT_EQ(server.closes_[server_link], 1);
  EXPECT_TRUE(server.outstanding_.empty());
}

TEST_F(NetWeaveTest, RefusedLinkIsClosedWithoutLinkCallbacks) {
  Recorder server, client;
  server.accept_ = false;
  const u32 listen = Listen(&server);
  const u16 port = WsGetListenPort(listen);
  const u32 transport = StartIocpClient();
  const u32 refused = WsConnect(transport, &client, "127.0.0.1", port);
  ASSERT_NE(refused, 0u);  // TCP connects; the server then drops it
  ASSERT_TRUE(client.WaitFor([&] { return client.closes_[refused] == 1; }));
  EXPECT_TRUE(server.accepted_.empty());
  EXPECT_TRUE(server.closes_.empty());

  {
    // The listener is running, and OnAccept reads this flag under the same lock on another thread.
    std::lock_guard<std::mutex> lk(server.mu_);
    server.accept_ = true;
  }
  const u32 link = WsConnect(transport, &client, "127.0.0.1", port);
  ASSERT_NE(link, 0u);
  ASSERT_EQ(client.Send(transport, link, NewMessage(100, 1), 100), 0);
  // Shows that the listener goes on accepting and delivering after it has refused a link.
  ASSERT_TRUE(server.WaitFor([&] { return server.received_.size() == 1; }));
  EXPECT_EQ(WsCloseListen(listen), 1);
  EXPECT_EQ(StopIocpClient(transport), 1);
}

// --- Framing ---------------------------------------------------------------------------

struct FramingCase {
  const char* name;
  std::vector<u32> sizes;  // messages written back to back
  std::size_t chunk;       // bytes per write; 0 = all in one write
};

class FramingTest : public NetWeaveTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, DeliversWholeMessagesHoweverTheBytesArrive) {
  const FramingCase& c = GetParam();
  Recorder server;
  const u32 listen = Listen(&server);
  RawSocket raw;
  ASSERT_TRUE(raw.Connect(WsGetListenPort(listen)));
  std::vector<u8> stream;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    std::vector<u8> m = MakeMessage(c.sizes[i], static_cast<u8>(i + 1));
    stream.insert(stream.end(), m.begin(), m.end());
  }
  // With chunk 0 the whole stream goes out in one write. LargeAmongSmallInChunks has 64 + 300000 +
  // 64 + 72 = 300200 bytes, so 301 writes of which the last carries 200.
  const std::size_t chunk = c.chunk == 0 ? stream.size() : c.chunk;
  for (std::size_t off = 0; off < stream.size(); off += chunk) {
    ASSERT_TRUE(raw.Write(stream.data() + off, std::min(chunk, stream.size() - off)));
    // The pause makes it less likely that TCP joins tiny writes into one read, which would undo
    // the split that the case is about.
    if (c.chunk != 0 && c.chunk < 16) std::this_thread::sleep_for(200us);
  }
  ASSERT_TRUE(server.WaitFor([&] { return server.received_.size() == c.sizes.size(); }));
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    EXPECT_EQ(server.received_[i].second, MakeMessage(c.sizes[i], static_cast<u8>(i + 1)))
        << "message " << i;
  }
  EXPECT_TRUE(server.closes_.empty());
  EXPECT_EQ(WsCloseListen(listen), 1);
}

// In SplitInsideSizeField the size fields lie at bytes 8 to 11 and 208 to 211, so the write
// boundaries at 10 and 210 cut both in half. OddSizesCoalesced starts its messages at 0, 65, 132
// and 203, mostly off any 8-byte boundary, yet OnReceive requires each delivered pointer to be
// aligned to 8.
INSTANTIATE_TEST_SUITE_P(
    Splits, FramingTest,
    ::testing::Values(FramingCase{"OneByteAtATime", {80, 65}, 1},
                      FramingCase{"SplitInsideSizeField", {200, 64}, 10},
                      FramingCase{"ThreeCoalescedInOneWrite", {64, 80, 1000}, 0},
                      FramingCase{"OddSizesCoalesced", {65, 67, 71, 64}, 0},
                      FramingCase{"LargeAmongSmallInChunks", {64, 300000, 64, 72}, 1000},
                      FramingCase{"LargerThanReceiveBuffer", {5u << 20}, 0}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

// --- Bad frames ------------------------------------------------------------------------

class BadSizeTest : public NetWeaveTest, public ::testing::WithParamInterface<u32> {};

TEST_P(BadSizeTest, DropsTheLinkAfterTheGoodMessagesBeforeIt) {
  constexpr u32 kSmallCap = 4096;
  ASSERT_EQ(WsSetMaxMessageBytes(kSmallCap), 1);
  Recorder server;
  const u32 listen = Listen(&server);
  RawSocket raw;
  ASSERT_TRUE(raw.Connect(WsGetListenPort(listen)));
  std::vector<u8> stream = MakeMessage(kSmallCap, 3);  // exactly the cap is fine
  std::vector<u8> bad = MakeMessage(64, 4);
  const u32 size = GetParam();
  // Only the size field is spoiled; the 64 bytes sent are otherwise an ordinary message, so the
  // field alone must cause the drop.
  std::memcpy(bad.data() + 8, &size, 4);
  stream.insert(stream.end(), bad.begin(), bad.end());
  // Both messages go in one write, so the good one has to be delivered even though the bad one may
  // already be waiting behind it.
  ASSERT_TRUE(raw.Write(stream.data(), stream.size()));

  ASSERT_TRUE(server.WaitFor([&] { return server.accepted_.size() == 1; }));
  const u32 link = server.accepted_[0];
  ASSERT_TRUE(server.WaitFor([&] { return server.closes_[link] == 1; }));
  EXPECT_EQ(server.received_.size(), 1u);
  // One receive, then the close: the good message was not lost, and nothing was delivered from the
  // bad one.
  EXPECT_EQ(server.events_[link], "RC");
  EXPECT_TRUE(raw.WaitEof());
  EXPECT_EQ(WsCloseListen(listen), 1);
  EXPECT_EQ(server.closes_[link], 1);
}

// 0, 12 and 63 are shorter than the 64-byte header, 4097 is one byte over the cap, and the last is
// the largest value the field can hold.
INSTANTIATE_TEST_SUITE_P(Sizes, BadSizeTest, ::testing::Values(0u, 12u, 63u, 4097u, 0xFFFFFFFFu));

TEST_F(NetWeaveTest, SendResultsForBadArgumentsAndUnknownLinks) {
  Recorder server, client;
  const u32 listen = Listen(&server);
  const u32 transport = StartIocpClient();
  const u32 link = WsConnect(transport, &client, "127.0.0.1", WsGetListenPort(listen));
  ASSERT_NE(link, 0u);
  ASSERT_TRUE(server.WaitFor([&] { return server.accepted_.size() == 1; }));

  std::vector<u8> good = MakeMessage(128, 1);
  std::vector<u8> mismatch = MakeMessage(128, 1);
  // 128 becomes 127 in the field's low byte, while the descriptor still says 128.
  mismatch[8] = 127;
  std::vector<u8> big = MakeMessage(200, 1);
  // These calls go to WsAsyncSend directly with buffers owned by vectors. That works only because
  // each one must be refused: an accepted one would end in OnSent, which would delete[] vector
  // memory.
  struct Case {
    const char* name;
    u32 owner;
    u32 link;
    SendDescriptor desc;
    bool null_desc;
    i32 want;
  } cases[] = {
      {"NullDescriptor", transport, link, {}, true, -2},
      {"NullMessage", transport, link, {nullptr, 128, 0}, false, -2},
      {"ShorterThanHeader", transport, link, {good.data(), 63, 0}, false, -2},
      {"SizeFieldDiffers", transport, link, {mismatch.data(), 128, 0}, false, -2},
      {"OverTheCap", transport, link, {big.data(), 200, 0}, false, -2},
      {"UnknownLink", transport, link + 1000, {good.data(), 128, 0}, false, -1},
      {"OtherOwner", listen, link, {good.data(), 128, 0}, false, -1},
      {"NoOwner", 0, link, {good.data(), 128, 0}, false, -1},
  };
  // One byte below the 200 of OverTheCap, while the 128-byte cases still fit and so fail for their
  // own reasons. Set after connecting, it applies to the link already open.
  ASSERT_EQ(WsSetMaxMessageBytes(199), 1);
  for (Case& c : cases) {
    EXPECT_EQ(WsAsyncSend(c.owner, c.link, c.null_desc ? nullptr : &c.desc), c.want) << c.name;
  }
  EXPECT_EQ(WsCloseHandle(transport, link), 1);
  // The same descriptor contents would be valid on an open link, so -1 here comes from the closed
  // handle alone.
  SendDescriptor after{good.data(), 128, 0};
  EXPECT_EQ(WsAsyncSend(transport, link, &after), -1);
  EXPECT_TRUE(client.sent_.empty());  // nothing refused ever comes back
  EXPECT_EQ(WsCloseListen(listen), 1);
  EXPECT_EQ(StopIocpClient(transport), 1);
}

// --- Slow readers ----------------------------------------------------------------------

TEST_F(NetWeaveTest, NonReadingPeerMakesSendBusyWhileOtherLinksFlow) {
  // Room for just 16 messages of 64 KiB, so the queue fills soon after the kernel's own buffers
  // do.
  ASSERT_EQ(WsSetSendQueueBytes(1u << 20), 1);
  Recorder server, client;
  const u32 listen = Listen(&server);
  const u16 port = WsGetListenPort(listen);
  RawSocket sleeper;  // connects and never reads
  ASSERT_TRUE(sleeper.Connect(port));
  ASSERT_TRUE(server.WaitFor([&] { return server.accepted_.size() == 1; }));
  const u32 slow = server.accepted_[0];

  constexpr u32 kSize = 64 * 1024;
  int queued = 0;
  i32 r = 0;
  // Goes on while sends are accepted, or while the link is not ready yet, for at most 1000 tries
  // about 1 ms apart. Any other result ends it, as does -1 once a message has been queued; the
  // expected end is 1, busy.
  for (int i = 0, early = 0; i < 20000 && (r == 0 || (r == -1 && queued == 0 && early < 1000)); ++i) {
    u8* m = NewMessage(kSize, static_cast<u8>(i));
    r = server.Send(listen, slow, m, kSize);
    if (r == 0) {
      ++queued;
    } else {
      delete[] m;
      // The link takes sends once its OnAccept has returned, a moment after the
      // recorder saw it.
      if (r == -1 && queued == 0) {
        ++early;
        std::this_thread::sleep_for(1ms);
      }
    }
    if (i % 64 == 63) std::this_thread::sleep_for(1ms);  // let the kernel buffers fill
  }
  ASSERT_EQ(r, 1) << "never busy after " << queued << " messages";

  // Another link is not held up by the slow one.
  server.echo_ = true;
  const u32 transport = StartIocpClient();
  const u32 fast = WsConnect(transport, &client, "127.0.0.1", port);
  ASSERT_NE(fast, 0u);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(client.Send(transport, fast, NewMessage(500, static_cast<u8>(i)), 500), 0);
    // Each echo is awaited before the next send, so the 2 seconds apply to every single round trip
    // and not to the batch.
    ASSERT_TRUE(client.WaitFor([&] { return client.received_.size() == std::size_t(i + 1); }, 2000ms));
  }

  // Closing the slow link hands every queued buffer back exactly once, the unsent ones
  // with fewer bytes than their length.
  EXPECT_EQ(WsCloseHandle(listen, slow), 1);
  // Read without the lock, as the slow link's callbacks are over once WsCloseHandle has returned.
  // sent_ also holds the echoes sent on the fast link, hence the filter.
  int slow_sent = 0, short_sent = 0;
  for (const SentRecord& s : server.sent_) {
    if (s.link != slow) continue;
    ++slow_sent;
    if (s.bytes < s.length) ++short_sent;
  }
  EXPECT_EQ(slow_sent, queued);
  EXPECT_GT(short_sent, 0);
  EXPECT_EQ(server.closes_[slow], 1);
  EXPECT_EQ(WsCloseListen(listen), 1);
  EXPECT_EQ(StopIocpClient(transport), 1);
  EXPECT_TRUE(server.outstanding_.empty());
  EXPECT_TRUE(client.outstanding_.empty());
}

// --- Closing ---------------------------------------------------------------------------

enum class Ender { kClientDisconnect, kServerDisconnect, kClientCloseHandle, kPeerProcessGone };

class LinkEndTest : public NetWeaveTest, public ::testing::WithParamInterface<Ender> {};

TEST_P(LinkEndTest, OnCloseComesOncePerLinkOnBothSides) {
  Recorder server, client;
  const u32 listen = Listen(&server);
  const u32 transport = StartIocpClient();
  const u32 link = WsConnect(transport, &client, "127.0.0.1", WsGetListenPort(listen));
  ASSERT_NE(link, 0u);
  ASSERT_TRUE(server.WaitFor([&] { return server.accepted_.size() == 1; }));
  const u32 peer = server.accepted_[0];
  // The four ways to end a link. kPeerProcessGone is acted out by stopping the whole client
  // transport; no process is really ended.
  switch (GetParam()) {
    case Ender::kClientDisconnect: EXPECT_EQ(WsDisconnect(transport, link), 1); break;
    case Ender::kServerDisconnect: EXPECT_EQ(WsDisconnect(listen, peer), 1); break;
    case Ender::kClientCloseHandle: EXPECT_EQ(WsCloseHandle(transport, link), 1); break;
    case Ender::kPeerProcessGone: EXPECT_EQ(StopIocpClient(transport), 1); break;
  }
  ASSERT_TRUE(client.WaitFor([&] { return client.closes_[link] == 1; }));
  ASSERT_TRUE(server.WaitFor([&] { return server.closes_[peer] == 1; }));
  // Closing the handles afterwards adds nothing.
  WsCloseHandle(transport, link);
  // These two results are ignored because they depend on the case: the handle may already have
  // been closed above.
  WsCloseHandle(listen, peer);
  EXPECT_EQ(WsDisconnect(listen, peer), 0);
  // Gives a wrong second OnClose time to arrive before the counts are checked again.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(client.closes_[link], 1);
  EXPECT_EQ(server.closes_[peer], 1);
  EXPECT_EQ(WsCloseListen(listen), 1);
  // In the kPeerProcessGone case the transport is already stopped and a second stop gives 0, so
  // the result is not checked.
  StopIocpClient(transport);
}

INSTANTIATE_TEST_SUITE_P(Enders, LinkEndTest,
                         ::testing::Values(Ender::kClientDisconnect, Ender::kServerDisconnect,
                                           Ender::kClientCloseHandle, Ender::kPeerProcessGone));

TEST_F(NetWeaveTest, ClosingOwnLinkFromItsCallbackDoesNotDeadlock) {
  Recorder server, client;
  server.close_self_on_receive_ = true;
  const u32 listen = Listen(&server);
  const u32 transport = StartIocpClient();
  const u32 link = WsConnect(transport, &client, "127.0.0.1", WsGetListenPort(listen));
  ASSERT_NE(link, 0u);
  ASSERT_EQ(client.Send(transport, link, NewMessage(64, 1), 64), 0);
  ASSERT_TRUE(server.WaitFor([&] { return server.accepted_.size() == 1; }));
  const u32 peer = server.accepted_[0];
  ASSERT_TRUE(server.WaitFor([&] { return server.closes_[peer] == 1; }));
  // The owed OnSent and OnClose come after the callback that closed the link returned.
  EXPECT_EQ(server.events_[peer], "RXSC");
  EXPECT_TRUE(server.outstanding_.empty());
  ASSERT_TRUE(client.WaitFor([&] { return client.closes_[link] == 1; }));
  EXPECT_EQ(WsCloseListen(listen), 1);
  EXPECT_EQ(StopIocpClient(transport), 1);
}

TEST_F(NetWeaveTest, CloseListenWithBusyLinksEndsAllCallbacksBeforeReturning) {
  // On the heap so that it can be deleted while the module is still initialized, which turns any
  // later callback into a use of freed memory.
  auto* server = new Recorder;
  // Keeps callbacks in progress on the links, so the close below has some to wait for.
  server->receive_delay_ms_ = 2;
  const u32 listen = Listen(server);
  const u16 port = WsGetListenPort(listen);
  constexpr int kLinks = 4;
  std::vector<RawSocket> raws(kLinks);
  for (RawSocket& raw : raws) ASSERT_TRUE(raw.Connect(port));
  ASSERT_TRUE(server->WaitFor([&] { return server->accepted_.size() == kLinks; }));

  // A copy for the sender thread, which can then go through the links without taking mu_.
  const std::vector<u32> links = server->accepted_;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<u8> m = MakeMessage(100, 5);
    while (!stop) {
      // The result is ignored on purpose: writes start to fail once the listener closes the links,
      // and the loop has to go on until `stop`.
      for (RawSocket& raw : raws) raw.Write(m.data(), m.size());
    }
  });
  std::thread sender([&] {
    while (!stop) {
      for (u32 link : links) {
        u8* m = NewMessage(200, 1);
        // After the close these sends are refused, and each buffer is freed here instead of in
        // OnSent.
        if (server->Send(listen, link, m, 200) != 0) delete[] m;
      }
    }
  });
  ASSERT_TRUE(server->WaitFor([&] { return server->received_.size() > 20; }));
  EXPECT_EQ(WsCloseListen(listen), 1);
  // Set before the threads are stopped, so they are still writing and sending for a moment after
  // the close, and any callback this causes counts as late.
  server->Forbid();
  stop = true;
  writer.join();
  // Both threads must have ended before the delete below, because the sender still calls into the
  // recorder.
  sender.join();
  {
    std::lock_guard<std::mutex> lk(server->mu_);
    for (u32 link : server->accepted_) EXPECT_EQ(server->closes_[link], 1);
    EXPECT_TRUE(server->outstanding_.empty());
  }
  // Time for a stray callback to be counted while the object still exists; the delete then covers
  // the ones that come even later.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server->late_calls_, 0);
  delete server;  // any later callback would touch freed memory (caught by ASan)
  std::this_thread::sleep_for(20ms);

  // The port can be listened on again at once.
  Recorder again;
  // The same options as Listen uses, but with the port just given up instead of 0.
  ListenOptions options{16, 1, 0, 1, 1, 0, {0, 0, 0}};
  const u32 relisten = WsStartListen(&again, port, 0, &options);
  EXPECT_NE(relisten, 0u);
  EXPECT_EQ(WsCloseListen(relisten), 1);
}

TEST_F(NetWeaveTest, StopClientWithQueuedSendsReturnsEveryBufferOnce) {
  Recorder server;
  server.receive_delay_ms_ = 1;  // the server reads slowly, so sends stay queued
  const u32 listen = Listen(&server);
  auto* client = new Recorder;
  const u32 transport = StartIocpClient();
  std::vector<u32> links;
  for (int i = 0; i < 3; ++i) {
    links.push_back(WsConnect(transport, client, "127.0.0.1", WsGetListenPort(listen)));
    ASSERT_NE(links.back(), 0u);
  }
  int queued = 0;
  // Up to 600 messages of 32 KiB over three links, 6.25 MiB a link and 18.75 MiB in all, far
  // faster than a server that waits 1 ms per message takes them.
  for (int round = 0; round < 200; ++round) {
    for (u32 link : links) {
      u8* m = NewMessage(32 * 1024, 2);
      if (client->Send(transport, link, m, 32 * 1024) == 0) {
        ++queued;
      } else {
        delete[] m;
      }
    }
  }
  EXPECT_EQ(StopIocpClient(transport), 1);
  client->Forbid();
  {
    std::lock_guard<std::mutex> lk(client->mu_);
    // The count holds whether or not a buffer was fully sent: each accepted one must have been
    // reported before StopIocpClient returned.
    EXPECT_EQ(client->sent_.size(), std::size_t(queued));
    EXPECT_TRUE(client->outstanding_.empty());
    for (u32 link : links) EXPECT_EQ(client->closes_[link], 1);
  }
  EXPECT_EQ(StopIocpClient(transport), 0);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(client->late_calls_, 0);
  delete client;
  EXPECT_EQ(WsCloseListen(listen), 1);
}

TEST_F(NetWeaveTest, LastUninitializeClosesEverything) {
  ASSERT_EQ(WsInitialize(0), 1);  // a second user of the module
  Recorder server, client;
  const u32 listen = Listen(&server);
  const u32 transport = StartIocpClient();
  const u32 link = WsConnect(transport, &client, "127.0.0.1", WsGetListenPort(listen));
  ASSERT_NE(link, 0u);
  ASSERT_TRUE(server.WaitFor([&] { return server.accepted_.size() == 1; }));
  EXPECT_EQ(WsUninitialize(), 1);  // one user left: nothing closes
  // The link must still carry a message, which proves that the first WsUninitialize only gave up
  // one of the two uses.
  ASSERT_EQ(client.Send(transport, link, NewMessage(64, 1), 64), 0);
  ASSERT_TRUE(server.WaitFor([&] { return server.received_.size() == 1; }));

  // Nothing was closed by hand, so this call has to end the link on both sides and deliver both
  // OnClose calls before it returns.
  EXPECT_EQ(WsUninitialize(), 1);
  server.Forbid();
  client.Forbid();
  EXPECT_EQ(client.closes_[link], 1);
  EXPECT_EQ(server.closes_[server.accepted_[0]], 1);
  // The listener is already gone and its handle unknown; without an initialized module no client
  // can be started, and a further WsUninitialize gives 0.
  EXPECT_EQ(WsCloseListen(listen), 0);
  EXPECT_EQ(StartIocpClient(), 0u);
  EXPECT_EQ(WsUninitialize(), 0);
  ASSERT_EQ(WsInitialize(0), 1);  // for TearDown
}

// --- Listening on chosen addresses ----------------------------------------------------

bool HaveIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Creating the socket can succeed on a machine without ::1, so the address is tried as well. The
  // port is 0, so a port in use cannot spoil the answer.
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string ListenError() {
  char text[256] = {};
  WsGetListenError(text, sizeof text);
  return text;
}

TEST_F(NetWeaveTest, ListenOnServesEachAddressOnOnePortAndSaysWhyItCannot) {
  const bool v6 = HaveIpv6Loopback();
  Recorder server, client;
  const u32 listen = WsStartListenOn(&server, v6 ? "127.0.0.1,::1" : "127.0.0.1", 0, 0, nullptr);
  ASSERT_NE(listen, 0u) << ListenError();
  EXPECT_EQ(ListenError(), "");
  // A single port is reported for the listener, and both connects below use it, so the two
  // addresses must share it.
  const u16 port = WsGetListenPort(listen);
  const u32 transport = StartIocpClient();
  const u32 v4_link = WsConnect(transport, &client, "127.0.0.1", port);
  EXPECT_NE(v4_link, 0u);
  if (v6) {
    EXPECT_NE(WsConnect(transport, &client, "::1", port), 0u);
  }
  const std::size_t links = v6 ? 2 : 1;
  ASSERT_TRUE(server.WaitFor([&] { return server.accepted_.size() == links; }));
  for (const std::string& peer : server.peers_) {
    EXPECT_TRUE(peer.rfind("127.0.0.1:", 0) == 0 || peer.rfind("::1:", 0) == 0) << peer;
  }

  // The port is taken now: a second listen on it fails whole and says why.
  Recorder other;
  const std::string both = v6 ? "::1,127.0.0.1" : "127.0.0.1";
  EXPECT_EQ(WsStartListenOn(&other, both.c_str(), port, 0, nullptr), 0u);
  // The end of the text is the system's wording for EADDRINUSE; the port before it says which
  // listen failed.
  EXPECT_NE(ListenError().find(":" + std::to_string(port) + ": Address already in use"), std::string::npos)
      << ListenError();
  EXPECT_EQ(WsStartListenOn(&other, "127.0.0.1,localhost", 0, 0, nullptr), 0u) << "names are not addresses";
  EXPECT_NE(ListenError().find("'localhost'"), std::string::npos) << ListenError();
  char small[8];
  // The result is the length of the whole text, not of the part copied: `small` holds 7 characters
  // and the terminator.
  EXPECT_EQ(WsGetListenError(small, sizeof small), ListenError().size());
  EXPECT_EQ(std::string(small), ListenError().substr(0, 7)) << "cut and terminated";
  EXPECT_EQ(StopIocpClient(transport), 1);
  EXPECT_EQ(WsCloseListen(listen), 1);
  // Comes last so that the IPv4 checks have all run by then; skipping earlier would drop them too.
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here: the IPv6 half was not run";
}

// --- Connecting ------------------------------------------------------------------------

TEST_F(NetWeaveTest, ConnectToClosedPortFailsAtOnce) {
  // Find a free port, then free it again.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // Reads back the port the system chose for port 0. It is in network byte order, hence the ntohs
  // below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  Recorder client;
  const u32 transport = StartIocpClient();
  const auto start = Clock::now();
  EXPECT_EQ(WsConnect(transport, &client, "127.0.0.1", ntohs(a.sin_port)), 0u);
  // Far below the 10 seconds that SetUp allows, so the failure must come from the refused
  // connection and not from the time-out.
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(WsConnect(transport, &client, nullptr, 80), 0u);
  EXPECT_EQ(WsConnect(transport + 1000, &client, "127.0.0.1", 80), 0u);
  EXPECT_EQ(StopIocpClient(transport), 1);
  // A connect that gave 0 never made a link, so it owes no OnClose.
  EXPECT_TRUE(client.closes_.empty());
}

TEST_F(NetWeaveTest, ConnectGivesUpAfterTheTimeOut) {
  // A listener whose accept queue is full drops further handshakes, so a connect hangs.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 0), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the connects that no longer fit in the queue would otherwise hang the
    // test itself.
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  // Lets the handshakes of the fillers finish, so that the queue is full before the measured
  // connect starts.
  std::this_thread::sleep_for(50ms);

  ASSERT_EQ(WsSetConnectTimeout(300), 1);
  Recorder client;
  const u32 transport = StartIocpClient();
  const auto start = Clock::now();
  const u32 link = WsConnect(transport, &client, "127.0.0.1", ntohs(a.sin_port));
  const auto took = Clock::now() - start;
  EXPECT_EQ(link, 0u);
  // The lower bound shows that the connect did hang, with 50 ms of slack; the upper one lies well
  // under SetUp's 10 seconds, so the 300 ms setting was the one in force.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(StopIocpClient(transport), 1);
  // Closed only after the measurement, since the open fillers are what keeps the queue full.
  for (int f : fillers) close(f);
  close(fd);
}

}  // namespace
