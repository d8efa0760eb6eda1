// QDServer's transport callbacks and worker over a scripted transport: accept
// with the host filter and user limit, receipt checks, the login gate, handler
// results 0/1/2, the idle and login sweeps, keep-alives and link clean-up.
#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

constexpr u32 kListen = FakeTransport::kListen;

class Host : public IQCallBack_8500 {
 public:
  BOOL AcceptLink(const char* peer) override {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(peer);
    return std::string(peer).rfind("10.9.", 0) != 0;  // refuses 10.9.x.x
  }
  void OnLinkClosed(const char* peer, UserBlock* user) override {
    std::lock_guard<std::mutex> lock(mutex);
    closed.push_back(std::string(peer) + "/" + user->user_name);
  }
  std::mutex mutex;
  std::vector<std::string> asked;
  std::vector<std::string> closed;
};

// Calls of a handler, in order, as "link:category/code".
class CallLog {
 public:
  void Add(u32 link, const NetMsg& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::to_string(link) + ":" + std::to_string(request.Category()) + "/" +
                     std::to_string(request.Code()));
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t size() { return calls().size(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class ServerCoreTest : public ::testing::Test {
 protected:
  void MakeServer(u32 storage = 0, QDServerTiming timing = FastTiming()) {
    QDServerOptions options;
    options.timing = timing;
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(storage, &host_, options);
    for (auto [category, code] : handled_) {
      server_->SetRequestHandlerForTesting(category, code, [this](QDServer&, u32 link, NetMsg& request) {
        log_.Add(link, request);
        return handler_result_;
      }, fixed_size_);
    }
  }
  void Start(u32 max_users = 0) { ASSERT_TRUE(server_->Start(0, 5552, max_users, 0)); }
  void Accept(u32 link) { ASSERT_NE(server_->OnAccept(kListen, link, "10.0.0.1:4000"), nullptr); }
  void Receive(u32 link, const std::vector<u8>& message) {
    server_->OnLinkReceive(link, message.data(), static_cast<u32>(message.size()));
  }
  // Waits until the worker has nothing queued or current.
  bool Drained() {
    return WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); });
  }

  ServerEnv env_;
  FakeTransport transport_;
  FakeHooks hooks_;
  Host host_;
  CallLog log_;
  std::vector<std::pair<u8, u8>> handled_ = {{4, 12}, {4, 13}, {4, 7}, {2, 5}};
  u32 handler_result_ = kRequestDone;
  u32 fixed_size_ = 72;
  std::unique_ptr<TestServer> server_;  // destroyed first
};

TEST_F(ServerCoreTest, AcceptAppliesTheHostFilterAndTheUserLimit) {
  MakeServer();
  Start(/*max_users=*/2);
  EXPECT_EQ(server_->OnAccept(kListen, 1, "10.9.0.1:1"), nullptr);  // host refuses
  EXPECT_NE(server_->OnAccept(kListen, 2, "10.0.0.2:2"), nullptr);
  EXPECT_NE(server_->OnAccept(kListen, 3, "10.0.0.3:3"), nullptr);
  // Links still logging in do not count against the user limit...
  EXPECT_NE(server_->OnAccept(kListen, 4, "10.0.0.4:4"), nullptr);
  ASSERT_TRUE(server_->SetLogin(2, 1));
  ASSERT_TRUE(server_->SetLogin(3, 1));
  // ...logged-in ones do.
  EXPECT_EQ(server_->OnAccept(kListen, 7, "10.0.0.7:7"), nullptr);  // over the limit
  EXPECT_EQ(server_->OnAccept(kListen + 1, 5, "10.0.0.5:5"), nullptr);  // not our port
  EXPECT_EQ(server_->RecordCount(), 3u);
  {
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_EQ(host_.asked.front(), "10.9.0.1:1");  // the whole peer text
  }
  server_->OnLinkClosed(2);
  EXPECT_NE(server_->OnAccept(kListen, 6, "10.0.0.6:6"), nullptr);  // room again
}

TEST_F(ServerCoreTest, ReceiptDropsMalformedMessagesAndKeepAlives) {
  MakeServer();
  Start();
  Accept(1);
  std::vector<u8> good = Request(4, 12, 72);
  good[64] = 0x5A;
  std::vector<u8> bad_flag = good;
  bad_flag[3] = 2;
  std::vector<u8> bad_size = good;
  bad_size[8] = 71;
  std::vector<u8> too_short = Request(4, 12, 68);  // below the type's fixed size
  std::vector<u8> bad_category = Request(7, 0, 72);
  std::vector<u8> bad_code = Request(4, 21, 72);
  std::vector<u8> keep_alive = Request(4, 7, 80, 0);
  for (const auto* message : {&bad_flag, &bad_size, &too_short, &bad_category, &bad_code, &keep_alive})
    Receive(1, *message);
  server_->OnLinkReceive(1, good.data(), 40);  // shorter than a header
  Receive(1, good);
  ASSERT_TRUE(WaitUntil([&] { return log_.size() >= 1; }));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(log_.calls(), (std::vector<std::string>{"1:4/12"}));
}

TEST_F(ServerCoreTest, OnlyLoginRequestsReachHandlersBeforeTheLogin) {
  MakeServer();
  Start();
  Accept(1);
  Receive(1, Request(2, 5, 72));   // needs a login
  Receive(1, Request(4, 13, 72));  // storage login: not on a recorder server
  Receive(1, Request(4, 12, 72));  // server time: allowed
  ASSERT_TRUE(WaitUntil([&] { return log_.size() >= 1; }));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(log_.calls(), (std::vector<std::string>{"1:4/12"}));
  ASSERT_TRUE(server_->SetLogin(1, 1));
  Receive(1, Request(2, 5, 72));
  ASSERT_TRUE(WaitUntil([&] { return log_.size() >= 2; }));
  EXPECT_EQ(log_.calls().back(), "1:2/5");
  Receive(9, Request(4, 12, 72));  // a link without a record (closed) gets nothing
  ASSERT_TRUE(Drained());
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(ServerCoreTest, StorageServersTakeTheStorageLoginBeforeTheLogin) {
  MakeServer(/*storage=*/1);
  Start();
  Accept(1);
  Receive(1, Request(4, 13, 72));
  ASSERT_TRUE(WaitUntil([&] { return log_.size() >= 1; }));
  EXPECT_EQ(log_.calls(), (std::vector<std::string>{"1:4/13"}));
}

TEST_F(ServerCoreTest, EmptyEntriesAndTheDoNothingRequestAreFreedWithoutAReply) {
  handled_.clear();
  MakeServer();
  Start();
  Accept(1);
  ASSERT_TRUE(server_->SetLogin(1, 1));
  Receive(1, Request(2, 5));
  Receive(1, Request(6, 5));
  Receive(1, Request(3, 20));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(transport_.send_calls(), 0u);
}

TEST_F(ServerCoreTest, ResultAgainRequeuesBehindWhatWaits) {
  MakeServer();
  std::atomic<int> passes{0};
  server_->SetRequestHandlerForTesting(4, 12, [&](QDServer&, u32 link, NetMsg& request) {
    log_.Add(link, request);
    // The worker's copy persists between passes: count in the request itself.
    u8 pass = 0;
    request.ReadU8(64, &pass);
    request.WriteU8(64, static_cast<u8>(pass + 1));
    ++passes;
    return link == 1 && pass < 2 ? kRequestAgain : kRequestDone;
  }, 72);
  Start();
  Accept(1);
  Accept(2);
  // Hold the worker until both requests wait, so the order is fixed.
  {
    ServerLockScope lock(server_.get());
    Receive(1, Request(4, 12, 72));
    Receive(2, Request(4, 12, 72));
  }
  ASSERT_TRUE(WaitUntil([&] { return passes >= 4; }));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(log_.calls(), (std::vector<std::string>{"1:4/12", "2:4/12", "1:4/12", "1:4/12"}));
}

TEST_F(ServerCoreTest, ArrivalsFromManyThreadsNeverLoseTheWorkersWakeUp) {
  // Arrivals signal the worker without the server lock while the worker resets
  // its event whenever it finds the queue empty: every request must still run,
  // none waiting for a later arrival to wake the worker.
  MakeServer();
  std::atomic<int> handled{0};
  server_->SetRequestHandlerForTesting(4, 12, [&](QDServer&, u32, NetMsg&) {
    ++handled;
    return kRequestDone;
  }, 72);
  Start();
  constexpr int kLinks = 6;
  constexpr int kEach = 400;
  for (int link = 1; link <= kLinks; ++link) Accept(static_cast<u32>(link));
  std::vector<std::thread> senders;
  for (int link = 1; link <= kLinks; ++link) {
    senders.emplace_back([&, link] {
      for (int i = 0; i < kEach; ++i) {
        Receive(static_cast<u32>(link), Request(4, 12, 72));
        if (i % 16 == 0) std::this_thread::yield();
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_TRUE(WaitUntil([&] { return handled.load() == kLinks * kEach; }, 20000ms)) << handled.load();
  EXPECT_TRUE(Drained());
}

// A handler that parks its request under its reply (result 2), over the ways
// the reply's send can end. The handler is installed before the server starts;
// each pass is followed through what the worker leaves (nothing current, nothing
// queued), not through pauses.
TEST_F(ServerCoreTest, ParkedRequestsResumeOnlyAfterTheirReplyWasSentWhole) {
  enum class Completion { kWhole, kCutShort, kInsideTheHandler, kWithinTheSend, kNone };
  struct Case {
    const char* name;
    std::vector<i32> script;  // the transport's send results
    Completion completion;
    int parked_passes;        // passes that return result 2 (-1: every pass)
    int expected_passes;
  };
  const Case cases[] = {
      {"resumes after each whole send", {}, Completion::kWhole, 2, 3},
      {"a reply cut short ends the stream", {}, Completion::kCutShort, -1, 1},
      {"a send completed before the park still resumes", {}, Completion::kInsideTheHandler, 1, 2},
      {"a failed parked send drops the request", {kSendRefused}, Completion::kNone, -1, 1},
      // The transport finished the send within the call: no send completion ever
      // comes, and the stream goes on from what the send call said.
      {"a send finished within the call resumes at once", {kSendDone, kSendDone, kSendDone},
       Completion::kWithinTheSend, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handled_.clear();
    MakeServer();
    std::atomic<int> passes{0};
    server_->SetRequestHandlerForTesting(4, 12, [&](QDServer& server, u32 link, NetMsg& request) {
      const int pass = ++passes;
      const BOOL sent = server.SendToLinkAndPark(link, NewReply(request, 80));
      EXPECT_EQ(sent != FALSE, c.completion != Completion::kNone);
      if (c.completion == Completion::kInsideTheHandler) {
        // The transport reports the send before the handler has returned.
        FakeTransport::Sent done = transport_.TakePending();
        SendDescriptor desc{done.message, done.length, 0};
        server.OnLinkSent(done.link, &desc, done.length);
      }
      return c.parked_passes < 0 || pass <= c.parked_passes ? kRequestParked : kRequestDone;
    }, 72);
    transport_.Script(c.script);
    Start();
    Accept(1);
    Receive(1, Request(4, 12, 72));
    if (c.completion == Completion::kWhole || c.completion == Completion::kCutShort) {
      for (int pass = 1; pass <= c.expected_passes; ++pass) {
        ASSERT_TRUE(transport_.WaitForPending(1));
        ASSERT_TRUE(Drained());
        EXPECT_EQ(passes.load(), pass) << "no further pass while the reply is in flight";
        FakeTransport::Sent sent = transport_.TakePending();
        SendDescriptor desc{sent.message, sent.length, 0};
        server_->OnLinkSent(sent.link, &desc, c.completion == Completion::kCutShort ? 10 : sent.length);
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return passes.load() >= c.expected_passes; }));
    ASSERT_TRUE(WaitUntil([&] { return server_->sent().Count() == 0; }));
    ASSERT_TRUE(Drained());
    EXPECT_EQ(passes.load(), c.expected_passes);
    EXPECT_EQ(transport_.PendingCount(), 0u);
    server_.reset();
  }
}

TEST_F(ServerCoreTest, ClosedLinkIsCleanedUpWithItsQueueAndHandles) {
  handler_result_ = kRequestAgain;  // link 1 streams for ever
  MakeServer();
  Start();
  Accept(1);
  Accept(2);
  ASSERT_TRUE(server_->SetLogin(1, 1));
  ASSERT_TRUE(server_->GiveKey(1, 0x99));
  Receive(1, Request(4, 12, 72));
  ASSERT_TRUE(WaitUntil([&] { return log_.size() >= 3; }));
  server_->OnLinkClosed(1);
  server_->OnLinkClosed(2);  // never logged in: the host is not told
  ASSERT_TRUE(WaitUntil([&] {
    const auto closes = server_->handle_closes();
    return std::count(closes.begin(), closes.end(), 1u) == 1 && std::count(closes.begin(), closes.end(), 2u) == 1;
  }));
  ASSERT_TRUE(Drained());
  const size_t calls = log_.size();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log_.size(), calls);  // the stream ended with its link
  EXPECT_EQ(server_->RecordCount(), 0u);
  const std::vector<u32> closed = transport_.closed_handles();
  EXPECT_EQ(std::count(closed.begin(), closed.end(), 1u), 1);
  {
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_EQ(host_.closed, (std::vector<std::string>{"10.0.0.1/alice"}));
  }
  std::lock_guard<std::mutex> lock(hooks_.mutex);
  EXPECT_EQ(hooks_.destroyed_keys, (std::vector<u32>{0x99}));
}

TEST_F(ServerCoreTest, WithoutAWorkerAClosedLinkIsCleanedUpAtOnce) {
  MakeServer();
  Start();
  Accept(1);
  server_->QD_Thread::Stop(TRUE, TRUE);  // the worker is gone (as during deletion)
  server_->OnLinkClosed(1);
  EXPECT_EQ(server_->handle_closes(), (std::vector<u32>{1}));
  EXPECT_EQ(transport_.closed_handles(), (std::vector<u32>{1}));
}

TEST_F(ServerCoreTest, SweepDropsLinksThatDoNotLogInInTime) {
  QDServerTiming timing = FastTiming();
  timing.sweep_ms = 20;
  timing.login_grace_ms = 60;
  MakeServer(0, timing);
  Start();
  Accept(1);
  Accept(2);
  ASSERT_TRUE(server_->SetLogin(2, 1));
  ASSERT_TRUE(server_->GiveKey(1, 0x42));
  ASSERT_TRUE(WaitUntil([&] {
    const auto d = transport_.disconnects();
    return std::find(d.begin(), d.end(), 1u) != d.end();
  }));
  std::this_thread::sleep_for(100ms);  // several more sweeps
  const auto d = transport_.disconnects();
  EXPECT_EQ(std::count(d.begin(), d.end(), 2u), 0);  // the logged-in link stays
  std::lock_guard<std::mutex> lock(hooks_.mutex);
  EXPECT_EQ(hooks_.destroyed_keys, (std::vector<u32>{0x42}));  // released once
}

TEST_F(ServerCoreTest, SweepDropsIdleLinks) {
  QDServerTiming timing = FastTiming();
  timing.sweep_ms = 20;
  timing.idle_limit_ms = 60;
  MakeServer(0, timing);
  Start();
  Accept(1);
  ASSERT_TRUE(server_->SetLogin(1, 1));
  EXPECT_TRUE(WaitUntil([&] { return !transport_.disconnects().empty(); }));
  EXPECT_EQ(transport_.disconnects().front(), 1u);
}

TEST_F(ServerCoreTest, KeepAlivesGoToEveryLinkWhenTheWorkerIsIdle) {
  QDServerTiming timing = FastTiming();
  timing.keepalive_ms = 20;
  MakeServer(0, timing);
  Start();
  Accept(1);
  Accept(2);
  ASSERT_TRUE(transport_.WaitForPending(2));
  for (int i = 0; i < 2; ++i) {
    FakeTransport::Sent sent = transport_.TakePending();
    const NetMsg note(sent.message, sent.length);
    EXPECT_EQ(sent.length, 80u);
    EXPECT_EQ(note.Category(), 4);
    EXPECT_EQ(note.Code(), 7);
    EXPECT_EQ(note.Flag(), 0);
    u16 year = 0;
    EXPECT_TRUE(note.ReadU16(64, &year));
    EXPECT_GE(year, 2000);
    SendDescriptor desc{sent.message, sent.length, 0};
    server_->OnLinkSent(sent.link, &desc, sent.length);
  }
}

}  // namespace
