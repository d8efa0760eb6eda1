// Tests of the client link: send-and-wait against a responder over loopback,
// the scripted transport results, reply hand-over between callers, refused
// replies, streamed replies and their callback registrations, keep-alives and
// the bounds on every wait of the receive path.
#include <atomic>
#include <functional>
#include <future>
#include <set>

#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "tests/client/client_test_util.h"

namespace client_test {
namespace {

// --- Over loopback -----------------------------------------------------------------

class ClientLinkTcpTest : public ClientEnvironment {};

// Answers every request with the value at 64 plus 1000.
std::vector<u8> EchoPlus1000(u32, const std::vector<u8>& request) {
  if (request[3] != kNetFlagWantReply) return {};
  return MakeReply(request, ValueAt64(request.data()) + 1000);
}

TEST_F(ClientLinkTcpTest, RequestGetsItsReply) {
  Responder responder(EchoPlus1000);
  TestLink link(0, nullptr, responder.port(), "127.0.0.1", nullptr, FastTiming());
  EXPECT_EQ(link.GetServerKind(), 200);
  EXPECT_EQ(link.GetPeerVersion(), 0);
  ASSERT_TRUE(link.OpenLink(transport_));
  EXPECT_TRUE(link.IsReady(100));

  ASSERT_EQ(link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 7)), kClientSendDone);
  u32 length = 0;
  const u8* reply = link.GetReply(&length);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(length, 68u);
  EXPECT_EQ(ValueAt64(reply), 1007u);
  EXPECT_EQ(reply[1], 5);
  EXPECT_EQ(reply[2], 11);
  link.ReleaseReply();
  // Taken once only.
  EXPECT_EQ(link.GetReply(), nullptr);
  link.ReleaseReply();

  // The event value on the wire is a token: not 0, and a new one per request.
  ASSERT_EQ(link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 8)), kClientSendDone);
  link.GetReply();
  link.ReleaseReply();
  ASSERT_TRUE(responder.WaitForReceived(2));
  const u32 first = reinterpret_cast<const NetMsgHeader*>(responder.ReceivedAt(0).data())->event;
  const u32 second = reinterpret_cast<const NetMsgHeader*>(responder.ReceivedAt(1).data())->event;
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(link.WaitingCount(), 0u);
}

TEST_F(ClientLinkTcpTest, OneWayMessageEndsWhenSent) {
  Responder responder(EchoPlus1000);
  TestLink link(0, nullptr, responder.port(), "127.0.0.1", nullptr, FastTiming());
  ASSERT_TRUE(link.OpenLink(transport_));
  EXPECT_EQ(link.SendAndWait(NewRequest(4, 14, kNetFlagNoReply, 1, 72)), kClientSendDone);
  EXPECT_EQ(link.GetReply(), nullptr);
  link.ReleaseReply();
  EXPECT_TRUE(responder.WaitForReceived(1));
}

TEST_F(ClientLinkTcpTest, OneWayMessageKeepsItsPlaceBeforeTheNextRequest) {
  Responder responder(EchoPlus1000);
  TestLink link(0, nullptr, responder.port(), "127.0.0.1", nullptr, FastTiming());
  ASSERT_TRUE(link.OpenLink(transport_));
  for (u32 round = 0; round < 20; ++round) {
    ASSERT_EQ(link.SendAndWait(NewRequest(4, 14, kNetFlagNoReply, 2 * round, 72)), kClientSendDone);
    ASSERT_EQ(link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 2 * round + 1)), kClientSendDone);
    const u8* reply = link.GetReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ValueAt64(reply), 2 * round + 1 + 1000);
    link.ReleaseReply();
  }
  ASSERT_TRUE(responder.WaitForReceived(40));
  for (u32 i = 0; i < 40; ++i) EXPECT_EQ(ValueAt64(responder.ReceivedAt(i).data()), i);
  EXPECT_EQ(link.WaitingCount(), 0u);
}

TEST_F(ClientLinkTcpTest, RequestsOfManyKindsFromOneThreadEachGetTheirOwnReply) {
  // More kinds than the thread keeps events for, in turn, so that events are
  // both reused and replaced between requests.
  Responder responder(EchoPlus1000);
  TestLink link(0, nullptr, responder.port(), "127.0.0.1", nullptr, FastTiming());
  ASSERT_TRUE(link.OpenLink(transport_));
  for (u32 i = 0; i < 60; ++i) {
    const u8 code = static_cast<u8>(1 + i % 7);
    ASSERT_EQ(link.SendAndWait(NewRequest(5, code, kNetFlagWantReply, i)), kClientSendDone);
    const u8* reply = link.GetReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply[2], code);
    EXPECT_EQ(ValueAt64(reply), i + 1000);
    link.ReleaseReply();
  }
  EXPECT_EQ(link.WaitingCount(), 0u);
}

TEST_F(ClientLinkTcpTest, ConcurrentCallersEachGetTheirOwnReply) {
  // The responder holds the first request of each round until the second has
  // come and answers them in reverse order, so that replies cross.
  std::mutex mutex;
  std::vector<std::pair<u32, std::vector<u8>>> held;
  Responder* self = nullptr;
  Responder responder([&](u32 link, const std::vector<u8>& request) -> std::vector<u8> {
    std::lock_guard<std::mutex> lock(mutex);
    held.emplace_back(link, request);
    if (held.size() < 2) return {};
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      self->SendTo(it->first, MakeReply(it->second, ValueAt64(it->second.data()) + 1000));
    }
    held.clear();
    return {};
  });
  self = &responder;
  TestLink link(0, nullptr, responder.port(), "127.0.0.1", nullptr, FastTiming());
  ASSERT_TRUE(link.OpenLink(transport_));

  constexpr int kRounds = 20;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  auto caller = [&](u32 base) {
    for (int i = 0; i < kRounds; ++i) {
      const u32 value = base + static_cast<u32>(i);
      if (link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, value)) != kClientSendDone) {
        ++failed;
        continue;
      }
      const u8* reply = link.GetReply();
      if (reply == nullptr || ValueAt64(reply) != value + 1000) ++wrong;
      link.ReleaseReply();
    }
  };
  std::thread a(caller, 100);
  std::thread b(caller, 50000);
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ClientLinkTcpTest, UnansweredRequestTimesOutAndDropsTheLink) {
  Responder responder(nullptr);
  QDBasicClientTiming timing = FastTiming();
  timing.reply_timeout_ms = 150;
  TestLink link(0, nullptr, responder.port(), "127.0.0.1", nullptr, timing);
  ASSERT_TRUE(link.OpenLink(transport_));
  const auto start = SteadyClock::now();
  EXPECT_EQ(link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 1)), kClientSendDown);
  EXPECT_GE(MsSince(start), 150u);
  EXPECT_LT(MsSince(start), 3000u);
  EXPECT_TRUE(responder.WaitForClosed());
  // The transport's close marks the link down; later sends fail at once.
  for (int i = 0; i < 200 && !link.IsDisconnected(50); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(link.IsDisconnected(50));
  EXPECT_FALSE(link.IsReady(50));
  EXPECT_EQ(link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 2)), kClientSendDown);
}

TEST_F(ClientLinkTcpTest, CallerSeesTheLinkDropWhileWaiting) {
  Responder responder(nullptr);
  QDBasicClientTiming timing = FastTiming();
  timing.reply_timeout_ms = 20000;
  TestLink link(0, nullptr, responder.port(), "127.0.0.1", nullptr, timing);
  ASSERT_TRUE(link.OpenLink(transport_));
  auto result = std::async(std::launch::async, [&] {
    return link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 1));
  });
  ASSERT_TRUE(responder.WaitForReceived(1));
  const auto start = SteadyClock::now();
  link.Disconnect(TRUE, TRUE);
  EXPECT_EQ(result.get(), kClientSendDown);
  EXPECT_LT(MsSince(start), 2000u);
}

// --- Scripted transport ---------------------------------------------------------------

class ClientLinkTest : public ClientEnvironment {
 protected:
  void Attach(TestLink& link) {
    transport.target = &link;
    link.AttachLink(1, 7);
  }
  ScriptedTransport transport;
};

TEST_F(ClientLinkTest, SendOnALinkThatIsDownFreesAndNeverReachesTheTransport) {
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  EXPECT_EQ(link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 1)), kClientSendDown);
  EXPECT_EQ(transport.Count(transport.send_calls), 0);
  EXPECT_EQ(link.SendAndWait(nullptr), kClientSendError);
}

struct TransportResultCase {
  const char* name;
  std::vector<i32> results;
  bool repeat;
  u32 expected;
  int expected_calls;
};

class ClientSendResultTest : public ClientLinkTest,
                             public ::testing::WithParamInterface<TransportResultCase> {};

TEST_P(ClientSendResultTest, TransportResultBecomesSendResult) {
  const TransportResultCase& c = GetParam();
  transport.results.assign(c.results.begin(), c.results.end());
  transport.repeat_last = c.repeat;
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  Attach(link);
  const auto start = SteadyClock::now();
  EXPECT_EQ(link.SendAndWait(NewRequest(4, 14, kNetFlagNoReply, 1, 72)), c.expected);
  EXPECT_EQ(transport.Count(transport.send_calls), c.expected_calls);
  if (c.expected == kClientSendBusy) {
    EXPECT_GE(MsSince(start), 9u * FastTiming().busy_retry_ms);
  }
  EXPECT_EQ(link.WaitingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Results, ClientSendResultTest,
    ::testing::Values(TransportResultCase{"Sent", {0}, false, kClientSendDone, 1},
                      TransportResultCase{"BusyTwiceThenSent", {1, 1, 0}, false, kClientSendDone, 3},
                      TransportResultCase{"AlwaysBusy", {1}, true, kClientSendBusy, 10},
                      TransportResultCase{"Refused", {-2}, false, kClientSendError, 1},
                      TransportResultCase{"NoSuchLink", {-1}, false, kClientSendDown, 1},
                      TransportResultCase{"Unexpected", {7}, false, kClientSendDown, 1}),
    [](const ::testing::TestParamInfo<TransportResultCase>& info) { return std::string(info.param.name); });

// Sends a request on another thread and hands back the request as it went out.
class PendingCall {
 public:
  PendingCall(TestLink& link, ScriptedTransport& transport, u32 value, size_t sent_index)
      : result_(std::async(std::launch::async, [&link, value] {
          const u32 r = link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, value));
          u32 got = 0;
          if (const u8* reply = link.GetReply()) got = ValueAt64(reply);
          link.ReleaseReply();
          return std::make_pair(r, got);
        })) {
    EXPECT_TRUE(transport.WaitForSent(sent_index + 1));
    request_ = transport.SentAt(sent_index);
  }
  const std::vector<u8>& request() const { return request_; }
  std::pair<u32, u32> Get() { return result_.get(); }
  bool ReadyWithin(std::chrono::milliseconds t) { return result_.wait_for(t) == std::future_status::ready; }

 private:
  std::future<std::pair<u32, u32>> result_;
  std::vector<u8> request_;
};

TEST_F(ClientLinkTest, AnotherThreadNeverTakesTheCallersReply) {
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  Attach(link);
  std::atomic<bool> hold{true};
  // The caller's thread is made to wait before it takes its reply.
  auto caller = std::async(std::launch::async, [&] {
    const u32 r = link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 5));
    while (hold.load()) std::this_thread::sleep_for(1ms);
    u32 got = 0;
    if (const u8* reply = link.GetReply()) got = ValueAt64(reply);
    link.ReleaseReply();
    return std::make_pair(r, got);
  });
  ASSERT_TRUE(transport.WaitForSent(1));
  std::thread receiver([&] { link.Receive(MakeReply(transport.SentAt(0), 99)); });
  // Once the reply is stored, this thread (which sent nothing) gets null.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(link.GetReply(), nullptr);
  link.ReleaseReply();
  hold = false;
  EXPECT_EQ(caller.get(), std::make_pair(u32{kClientSendDone}, 99u));
  receiver.join();
}

TEST_F(ClientLinkTest, ReplyWithAnUnknownEventValueWakesNobody) {
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  Attach(link);
  PendingCall call(link, transport, 1, 0);
  std::vector<u8> forged = MakeReply(call.request(), 5);
  reinterpret_cast<NetMsgHeader*>(forged.data())->event ^= 0x5A5A;
  link.Receive(forged);  // returns at once: dropped
  EXPECT_FALSE(call.ReadyWithin(100ms));
  std::thread receiver([&] { link.Receive(MakeReply(call.request(), 6)); });
  EXPECT_EQ(call.Get(), std::make_pair(u32{kClientSendDone}, 6u));
  receiver.join();
}

struct BadMessageCase {
  const char* name;
  std::function<void(std::vector<u8>&)> damage;
  u32 length_delta;  // bytes cut from the received length
};

class ClientBadReplyTest : public ClientLinkTest, public ::testing::WithParamInterface<BadMessageCase> {};

TEST_P(ClientBadReplyTest, IsRefusedAndDropsTheLink) {
  QDBasicClientTiming timing = FastTiming();
  timing.disconnect_wait_ms = 20000;  // a wait for the close would show
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, timing);
  Attach(link);
  PendingCall call(link, transport, 1, 0);
  std::vector<u8> reply = MakeReply(call.request(), 5, 80);
  GetParam().damage(reply);
  const auto start = SteadyClock::now();
  link.ReceiveRaw(reply.data(), static_cast<u32>(reply.size()) - GetParam().length_delta);
  // Disconnect(wait) from the receive callback does not wait for the close.
  EXPECT_LT(MsSince(start), 1000u);
  EXPECT_EQ(transport.Count(transport.disconnect_calls), 1);
  EXPECT_FALSE(call.ReadyWithin(50ms));
  // The transport reports the close: the caller ends with 2 and no reply.
  static_cast<CLinkCallBack&>(link).OnClose(7);
  EXPECT_EQ(call.Get(), std::make_pair(u32{kClientSendDown}, 0u));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ClientBadReplyTest,
    ::testing::Values(
        BadMessageCase{"SizeFieldOneMore", [](std::vector<u8>& m) { m[8] += 1; }, 0},
        BadMessageCase{"ReceivedOneShort", [](std::vector<u8>&) {}, 1},
        BadMessageCase{"CategorySeven", [](std::vector<u8>& m) { m[1] = 7; }, 0},
        BadMessageCase{"CodeTwentyOne", [](std::vector<u8>& m) { m[2] = 21; }, 0},
        BadMessageCase{"FlagTwo", [](std::vector<u8>& m) { m[3] = 2; }, 0},
        BadMessageCase{"ShorterThanAHeader", [](std::vector<u8>&) {}, 40}),
    [](const ::testing::TestParamInfo<BadMessageCase>& info) { return std::string(info.param.name); });

TEST_F(ClientLinkTest, KeepAliveFromTheServerIsIgnored) {
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  Attach(link);
  PendingCall call(link, transport, 1, 0);
  std::vector<u8> keepalive = MakeReply(call.request(), 0, 80);
  keepalive[1] = 4;
  keepalive[2] = 7;
  link.Receive(keepalive);
  EXPECT_FALSE(call.ReadyWithin(50ms));
  EXPECT_EQ(link.QueuedCount(), 0u);
  link.Disconnect(FALSE, TRUE);
  static_cast<CLinkCallBack&>(link).OnClose(7);
  EXPECT_EQ(call.Get().first, kClientSendDown);
}

TEST_F(ClientLinkTest, SecondReplyWaitsUntilTheFirstIsReleased) {
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  Attach(link);
  std::atomic<bool> hold{true};
  auto first = std::async(std::launch::async, [&] {
    link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 1));
    while (hold.load()) std::this_thread::sleep_for(1ms);
    u32 got = 0;
    if (const u8* reply = link.GetReply()) got = ValueAt64(reply);
    link.ReleaseReply();
    return got;
  });
  ASSERT_TRUE(transport.WaitForSent(1));
  PendingCall second(link, transport, 2, 1);
  std::thread r1([&] { link.Receive(MakeReply(transport.SentAt(0), 11)); });
  std::this_thread::sleep_for(30ms);
  std::thread r2([&] { link.Receive(MakeReply(second.request(), 22)); });
  EXPECT_FALSE(second.ReadyWithin(100ms));  // its reply waits behind the first
  hold = false;
  EXPECT_EQ(first.get(), 11u);
  EXPECT_EQ(second.Get(), std::make_pair(u32{kClientSendDone}, 22u));
  r1.join();
  r2.join();
}

TEST_F(ClientLinkTest, UntakenReplyIsDiscardedAndTheNextOneIsStored) {
  QDBasicClientTiming timing = FastTiming();
  timing.reply_taken_timeout_ms = 100;
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, timing);
  Attach(link);
  auto lazy = std::async(std::launch::async, [&] {
    return link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 1));  // never takes it
  });
  ASSERT_TRUE(transport.WaitForSent(1));
  const auto start = SteadyClock::now();
  link.Receive(MakeReply(transport.SentAt(0), 11));  // waits, then discards
  EXPECT_GE(MsSince(start), 100u);
  EXPECT_EQ(lazy.get(), kClientSendDone);
  PendingCall next(link, transport, 2, 1);
  std::thread receiver([&] { link.Receive(MakeReply(next.request(), 22)); });
  EXPECT_EQ(next.Get(), std::make_pair(u32{kClientSendDone}, 22u));
  receiver.join();
}

TEST_F(ClientLinkTest, ReceiveWaitEndsWhenTheLinkGoesDown) {
  QDBasicClientTiming timing = FastTiming();
  timing.reply_taken_timeout_ms = 30000;
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, timing);
  Attach(link);
  auto lazy = std::async(std::launch::async, [&] { return link.SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 1)); });
  ASSERT_TRUE(transport.WaitForSent(1));
  auto receive = std::async(std::launch::async, [&] { link.Receive(MakeReply(transport.SentAt(0), 1)); });
  EXPECT_EQ(lazy.get(), kClientSendDone);
  EXPECT_EQ(receive.wait_for(50ms), std::future_status::timeout);
  link.Disconnect(FALSE, TRUE);
  EXPECT_EQ(receive.wait_for(1000ms), std::future_status::ready);
}

TEST_F(ClientLinkTest, DestructionWaitsForACallbackInsideTheLink) {
  QDBasicClientTiming timing = FastTiming();
  timing.reply_taken_timeout_ms = 30000;
  auto link = std::make_unique<TestLink>(0, nullptr, 5552, "10.0.0.1", &transport, timing);
  Attach(*link);
  auto lazy = std::async(std::launch::async, [&] { return link->SendAndWait(NewRequest(5, 11, kNetFlagWantReply, 1)); });
  ASSERT_TRUE(transport.WaitForSent(1));
  std::atomic<bool> returned{false};
  std::thread receiver([&] {
    link->Receive(MakeReply(transport.SentAt(0), 1));
    returned = true;
  });
  EXPECT_EQ(lazy.get(), kClientSendDone);
  std::this_thread::sleep_for(20ms);
  const auto start = SteadyClock::now();
  link.reset();  // ends the callback's wait and waits for it to leave
  EXPECT_TRUE(returned.load());
  EXPECT_LT(MsSince(start), 2000u);
  receiver.join();
  EXPECT_EQ(transport.Count(transport.close_calls), 1);
}

TEST(ClientLinkIdentityTest, SameLinkByHostTextAndPort) {
  ScriptedTransport transport;
  TestLink a(0, nullptr, 5552, "host-a", &transport);
  TestLink same(0, nullptr, 5552, "host-a", &transport);
  TestLink other_port(0, nullptr, 5553, "host-a", &transport);
  TestLink other_case(0, nullptr, 5552, "HOST-A", &transport);
  EXPECT_TRUE(a.IsSameLink(&a));
  EXPECT_TRUE(a.IsSameLink(&same));
  EXPECT_FALSE(a.IsSameLink(&other_port));
  EXPECT_FALSE(a.IsSameLink(&other_case));
  EXPECT_FALSE(a.IsSameLink(nullptr));
}

// --- Streamed replies --------------------------------------------------------------

struct Delivery {
  QDBasicClient* link;
  IQCallBack* target;
  u8 category;
  u8 code;
  u32 thread_id;
};
std::mutex g_deliveries_mutex;
std::vector<Delivery> g_deliveries;

void RecordDelivery(QDBasicClient* link, IQCallBack*, IQCallBack* target, const u8* message, u32) {
  std::lock_guard<std::mutex> lock(g_deliveries_mutex);
  g_deliveries.push_back({link, target, message[1], message[2], plat::GetCurrentThreadId()});
}

class StreamedReplyTest : public ClientLinkTest {
 protected:
  void SetUp() override {
    ClientLinkTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_deliveries_mutex);
      g_deliveries.clear();
    }
    SetStreamedReplyDispatcher(&RecordDelivery);
  }
  void TearDown() override {
    SetStreamedReplyDispatcher(nullptr);
    ClientLinkTest::TearDown();
  }
  static std::vector<Delivery> WaitForDeliveries(size_t n) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard<std::mutex> lock(g_deliveries_mutex);
        if (g_deliveries.size() >= n) return g_deliveries;
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard<std::mutex> lock(g_deliveries_mutex);
    return g_deliveries;
  }
  // A streamed reply of `size` bytes with `token` at `offset`.
  static std::vector<u8> Streamed(u8 category, u8 code, u32 offset, u32 token, u32 size = 160) {
    std::vector<u8> m(size, 0);
    NetMsgHeader header(category, code, size, kNetFlagNoReply);
    std::memcpy(m.data(), &header, sizeof(header));
    if (offset + 4 <= size) std::memcpy(m.data() + offset, &token, 4);
    return m;
  }
};

TEST_F(StreamedReplyTest, ReachesOnlyCallbacksRegisteredOnTheLink) {
  TestLink link(2, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  ASSERT_TRUE(link.StartLinkThread());
  Attach(link);
  IQCallBack registered;
  IQCallBack stranger;
  const u32 token = link.RegisterCallback(&registered);
  ASSERT_NE(token, 0u);
  EXPECT_EQ(link.RegisterCallback(&registered), token);
  EXPECT_EQ(link.RegisterCallback(nullptr), 0u);

  link.Receive(Streamed(0, 3, 88, token + 1));  // no such registration
  link.Receive(Streamed(0, 3, 88, 0));          // no callback value
  link.Receive(Streamed(0, 3, 88, token, 90));  // too short for its callback field
  link.Receive(Streamed(0, 3, 88, token));      // delivered on the link thread
  const std::vector<Delivery> got = WaitForDeliveries(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, &registered);
  EXPECT_EQ(got[0].link, &link);
  EXPECT_EQ(got[0].code, 3);
  EXPECT_NE(got[0].thread_id, plat::GetCurrentThreadId());

  // A registration ends with its stream.
  link.UnregisterCallback(token);
  link.Receive(Streamed(0, 3, 88, token));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(WaitForDeliveries(1).size(), 1u);
  EXPECT_EQ(link.QueuedCount(), 0u);
  (void)stranger;
}

TEST_F(StreamedReplyTest, TokensOfOneLinkMeanNothingOnAnother) {
  ScriptedTransport other_transport;
  TestLink a(2, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  TestLink b(2, nullptr, 5552, "10.0.0.2", &other_transport, FastTiming());
  ASSERT_TRUE(b.StartLinkThread());
  Attach(a);
  other_transport.target = &b;
  b.AttachLink(1, 7);
  IQCallBack callback;
  const u32 token = a.RegisterCallback(&callback);
  b.Receive(Streamed(1, 12, 80, token));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(WaitForDeliveries(0).empty());
}

TEST_F(StreamedReplyTest, RegistrationsEndWhenTheLinkGoesDown) {
  TestLink link(2, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  Attach(link);
  IQCallBack callback;
  const u32 token = link.RegisterCallback(&callback);
  EXPECT_EQ(link.LookupCallback(token), &callback);
  static_cast<CLinkCallBack&>(link).OnClose(7);
  EXPECT_EQ(link.LookupCallback(token), nullptr);
}

TEST_F(StreamedReplyTest, WaveDataRunsOnTheReceivingThread) {
  TestLink link(2, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  Attach(link);  // no link thread: a queued reply would never be delivered
  IQCallBack callback;
  const u32 token = link.RegisterCallback(&callback);
  link.Receive(Streamed(3, 4, 72, token));
  link.Receive(Streamed(3, 9, 72, token));
  const std::vector<Delivery> got = WaitForDeliveries(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].thread_id, plat::GetCurrentThreadId());
  EXPECT_EQ(got[1].code, 9);
}

// A slow callback lets no more than the link's share of streamed replies wait.
TEST_F(StreamedReplyTest, TheQueueOfStreamedRepliesIsBounded) {
  TestLink link(2, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  Attach(link);  // no link thread: what is queued stays queued
  IQCallBack callback;
  const u32 token = link.RegisterCallback(&callback);
  const std::vector<u8> small = Streamed(0, 3, 88, token);
  for (size_t i = 0; i < QDBasicClient::kMaxQueuedNotifications + 50; ++i) link.Receive(small);
  EXPECT_EQ(link.QueuedCount(), QDBasicClient::kMaxQueuedNotifications);

  TestLink other(2, nullptr, 5552, "10.0.0.2", &transport, FastTiming());
  Attach(other);
  const u32 other_token = other.RegisterCallback(&callback);
  const u32 big = 4u << 20;
  const std::vector<u8> large = Streamed(0, 3, 88, other_token, big);
  for (int i = 0; i < 20; ++i) other.Receive(large);
  EXPECT_EQ(other.QueuedCount(), QDBasicClient::kMaxQueuedNotificationBytes / big);
}

// Polls `done` until it holds or `timeout` passes.
bool WaitUntilFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_open = false;
bool g_in_delivery = false;

void BlockingDelivery(QDBasicClient*, IQCallBack*, IQCallBack*, const u8*, u32) {
  std::unique_lock<std::mutex> lock(g_gate_mutex);
  g_in_delivery = true;
  g_gate_cv.notify_all();
  g_gate_cv.wait(lock, [] { return g_gate_open; });
  g_in_delivery = false;
}

// Unregistering waits for a delivery to the callback that is in progress, so
// that the caller may free the callback when it returns.
TEST_F(StreamedReplyTest, UnregisteringWaitsForADeliveryInFlight) {
  SetStreamedReplyDispatcher(&BlockingDelivery);
  g_gate_open = false;
  TestLink link(2, nullptr, 5552, "10.0.0.1", &transport, FastTiming());
  Attach(link);
  IQCallBack callback;
  const u32 token = link.RegisterCallback(&callback);
  std::thread receiver([&] { link.Receive(Streamed(3, 4, 72, token)); });  // delivered on its thread
  {
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    ASSERT_TRUE(g_gate_cv.wait_for(lock, 5s, [] { return g_in_delivery; }));
  }
  std::atomic<bool> unregistered{false};
  std::thread unregister([&] {
    link.UnregisterCallback(token);
    unregistered = true;
  });
  EXPECT_FALSE(WaitUntilFor([&] { return unregistered.load(); }, 200ms)) << "returned during the delivery";
  {
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    g_gate_open = true;
  }
  g_gate_cv.notify_all();
  receiver.join();
  unregister.join();
  EXPECT_TRUE(unregistered.load());
  EXPECT_EQ(link.LookupCallback(token), nullptr);
}

// A link deleted from inside its own transport callback (the host's link-down
// notice) ends the process with a message instead of running on freed memory.
class SelfDeletingLink : public TestLink {
 public:
  using TestLink::TestLink;
  void OnLinkClosed(u32 link) override {
    TestLink::OnLinkClosed(link);
    delete this;
  }
};

TEST_F(ClientLinkTest, DeletingALinkFromItsOwnCallbackIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ScriptedTransport local;
        auto* link = new SelfDeletingLink(0, nullptr, 5552, "10.0.0.1", &local, FastTiming());
        local.target = link;
        link->AttachLink(1, 7);
        static_cast<CLinkCallBack*>(link)->OnClose(7);
      },
      "may not be deleted from inside its own callback");
}

struct StreamedKindCase {
  u8 category;
  u8 code;
  u8 byte64;
  u32 offset;  // 0 = an ordinary reply
  bool direct;
};

class StreamedKindTest : public ::testing::TestWithParam<StreamedKindCase> {};

TEST_P(StreamedKindTest, CallbackFieldByKind) {
  const StreamedKindCase& c = GetParam();
  std::vector<u8> m(200, 0);
  NetMsgHeader header(c.category, c.code, 200, kNetFlagNoReply);
  std::memcpy(m.data(), &header, sizeof(header));
  m[64] = c.byte64;
  const StreamedReplyKind kind = ClassifyStreamedReply(NetMsg(m.data(), 200));
  EXPECT_EQ(kind.streamed, c.offset != 0);
  EXPECT_EQ(kind.callback_offset, c.offset);
  EXPECT_EQ(kind.direct, c.direct);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamedKindTest,
    ::testing::Values(StreamedKindCase{0, 3, 0, 88, false}, StreamedKindCase{0, 11, 0, 88, false},
                      StreamedKindCase{0, 7, 0, 80, false}, StreamedKindCase{0, 16, 0, 84, false},
                      StreamedKindCase{0, 17, 0, 84, false}, StreamedKindCase{1, 12, 0, 80, false},
                      StreamedKindCase{1, 14, 0, 72, false}, StreamedKindCase{1, 18, 0, 72, false},
                      StreamedKindCase{3, 4, 0, 72, true}, StreamedKindCase{3, 9, 0, 72, true},
                      StreamedKindCase{6, 2, 0, 96, false}, StreamedKindCase{6, 2, 1, 92, false},
                      StreamedKindCase{6, 3, 0, 96, false}, StreamedKindCase{6, 4, 0, 92, false},
                      StreamedKindCase{6, 6, 0, 100, false}, StreamedKindCase{6, 6, 1, 92, false},
                      StreamedKindCase{0, 0, 0, 0, false}, StreamedKindCase{5, 11, 0, 0, false},
                      StreamedKindCase{6, 5, 0, 0, false}));

// --- Keep-alives ------------------------------------------------------------------

struct KeepAliveCase {
  i32 peer_version;
  int code;  // -1 = none
};

class KeepAliveTest : public ClientLinkTest, public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(KeepAliveTest, FormFollowsThePeerVersion) {
  QDBasicClientTiming timing = FastTiming();
  timing.keepalive_ms = 30;
  TestLink link(0, nullptr, 5552, "10.0.0.1", &transport, timing);
  Attach(link);
  link.SetPeerInfo(GetParam().peer_version, 0);
  ASSERT_TRUE(link.StartLinkThread());
  if (GetParam().code < 0) {
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(transport.Count(transport.send_calls), 0);
    return;
  }
  ASSERT_TRUE(transport.WaitForSent(1));
  const std::vector<u8> note = transport.SentAt(0);
  ASSERT_EQ(note.size(), 80u);
  EXPECT_EQ(note[1], 4);
  EXPECT_EQ(note[2], GetParam().code);
  EXPECT_EQ(note[3], kNetFlagNoReply);
}

INSTANTIATE_TEST_SUITE_P(Versions, KeepAliveTest,
                         ::testing::Values(KeepAliveCase{0, -1}, KeepAliveCase{4, -1}, KeepAliveCase{5, 255},
                                           KeepAliveCase{31, 255}, KeepAliveCase{32, 7}, KeepAliveCase{53, 7}));

}  // namespace
}  // namespace client_test
