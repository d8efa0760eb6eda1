// What a link that has not logged in may cost the server: requests the
// pre-login list refuses and requests longer than their type are dropped at
// receipt, links still logging in have bounds of their own (in all and per peer
// address), a peer's failed logins close its door for a while, the login
// deadline is kept to the moment, and everything a handler needs is ready
// before the port listens.
#include <algorithm>

#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

constexpr u32 kListen = FakeTransport::kListen;

// A transport that also records per-link receive caps and, at listen time,
// what the server had ready.
class CapTransport : public FakeTransport {
 public:
  u32 StartListen(CListenCallBack* callback, u16 port, const ListenOptions* options) override {
    if (server != nullptr) context_at_listen = server->crypto_context();
    return FakeTransport::StartListen(callback, port, options);
  }
  BOOL SetLinkMaxMessageBytes(u32, u32 link, u32 bytes) override {
    std::lock_guard<std::mutex> lock(mutex);
    caps[link] = bytes;
    return TRUE;
  }
  BOOL SetMaxMessageBytes(u32 bytes) override {
    max_message_bytes = bytes;
    return TRUE;
  }
  u32 CapOf(u32 link) {
    std::lock_guard<std::mutex> lock(mutex);
    return caps.count(link) != 0 ? caps[link] : 0xFFFFFFFF;
  }

  QDServer* server = nullptr;
  u32 context_at_listen = 0;
  std::atomic<u32> max_message_bytes{0};
  std::mutex mutex;
  std::map<u32, u32> caps;
};

class AdmissionTest : public ::testing::Test {
 protected:
  void MakeServer(u32 storage = 0, QDServerTiming timing = FastTiming()) {
    QDServerOptions options;
    options.timing = timing;
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(storage, nullptr, options);
    transport_.server = server_.get();
  }
  void Start(u32 max_users = 0) { ASSERT_TRUE(server_->Start(0, 5552, max_users, 0)); }
  void Settings(const std::string& lines) { env_.WriteProgramFile("QenLan.ini", "[Security]\n" + lines); }
  bool Accept(u32 link, const char* peer) { return server_->OnAccept(kListen, link, peer) != nullptr; }
  // Whether a request is queued by receipt: the worker is held off by the
  // server lock while the request arrives, so the queue shows the receipt's
  // decision alone.
  bool Queued(u32 link, const std::vector<u8>& message) {
    ServerLockScope lock(server_.get());
    const size_t before = server_->received().QueuedCount();
    server_->OnLinkReceive(link, message.data(), static_cast<u32>(message.size()));
    const size_t after = server_->received().QueuedCount();
    return after > before;
  }

  ServerEnv env_;
  CapTransport transport_;
  FakeHooks hooks_;
  std::unique_ptr<TestServer> server_;  // destroyed first
};

// Every (category, code) pair of the table against the list of what logging in
// needs, in both server modes: refused pairs never reach the queue.
TEST_F(AdmissionTest, PreLoginGateOverEveryPairInBothModes) {
  struct Allowed {
    u8 category;
    u8 code;
    bool storage_only;
  };
  const Allowed allowed[] = {{4, 0, false},  {4, 3, false},  {4, 4, false},  {4, 12, false}, {4, 13, true},
                             {4, 14, false}, {4, 18, false}, {1, 17, false}};
  for (u32 storage : {0u, 1u}) {
    SCOPED_TRACE(storage);
    MakeServer(storage);
    Start();
    ASSERT_TRUE(Accept(1, "127.0.0.1:1"));
    for (u8 category = 0; category < kNetMsgCategoryCount; ++category) {
      for (u8 code = 0; code < kNetMsgCodeCount; ++code) {
        if (category == 4 && code == 7) continue;  // the keep-alive is never queued
        SCOPED_TRACE(std::to_string(category) + "/" + std::to_string(code));
        bool expected = false;
        for (const Allowed& a : allowed)
          if (a.category == category && a.code == code) expected = !a.storage_only || storage != 0;
        EXPECT_EQ(RequestTable::AllowedBeforeLogin(category, code, storage != 0), expected);
        const u32 size = std::max(RequestTable::At(category, code).fixed_size, kNetMsgHeaderSize);
        EXPECT_EQ(Queued(1, Request(category, code, size)), expected);
      }
    }
    server_.reset();
  }
}

TEST_F(AdmissionTest, ALinkThatHasNotLoggedInHoldsNoMemoryAndMaySendOnlySmallMessages) {
  MakeServer();
  Start();
  ASSERT_TRUE(Accept(1, "10.0.0.1:1"));
  EXPECT_EQ(transport_.CapOf(1), QDServer::kPreLoginMessageBytes);
  EXPECT_FALSE(Queued(1, Request(2, 5, 1 << 20)));  // a file request before the login
  EXPECT_EQ(server_->received().QueuedCount(), 0u);
  ASSERT_TRUE(server_->SetLogin(1, 1));
  EXPECT_TRUE(Queued(1, Request(2, 5, 4096)));
}

TEST_F(AdmissionTest, RequestsLongerThanTheirTypeAreDroppedAtReceipt) {
  MakeServer();
  Start();
  ASSERT_TRUE(Accept(1, "10.0.0.1:1"));
  ASSERT_TRUE(server_->SetLogin(1, 1));
  struct Case {
    u8 category, code;
    u32 size;
    bool queued;
  };
  const Case cases[] = {
      {4, 3, 64, true},     {4, 3, 65, false},  // the key exchange is the header alone
      {4, 14, 72, true},    {4, 14, 80, false},
      {4, 0, 196, true},    {4, 0, 200, false},  // the codec table at most
      {4, 4, 72 + 1024, true}, {4, 4, 72 + 1025, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.category) + "/" + std::to_string(c.code) + " " + std::to_string(c.size));
    EXPECT_EQ(Queued(1, Request(c.category, c.code, c.size)), c.queued);
  }
}

TEST_F(AdmissionTest, LinksLoggingInHaveBoundsOfTheirOwn) {
  Settings("MaxPendingLogins=4\nMaxPendingLoginsPerPeer=2\n");
  MakeServer();
  Start(/*max_users=*/2);
  EXPECT_EQ(server_->max_pending_logins(), 4u);
  EXPECT_TRUE(Accept(1, "10.0.0.1:1"));
  EXPECT_TRUE(Accept(2, "10.0.0.1:2"));
  EXPECT_FALSE(Accept(3, "10.0.0.1:3")) << "two from one peer at most";
  EXPECT_TRUE(Accept(4, "10.0.0.2:1"));
  EXPECT_TRUE(Accept(5, "10.0.0.3:1"));
  EXPECT_FALSE(Accept(6, "10.0.0.4:1")) << "four in all at most";
  ASSERT_TRUE(server_->SetLogin(1, 1));  // a link that logs in leaves the count
  EXPECT_TRUE(Accept(7, "10.0.0.1:4"));
  server_->OnLinkClosed(7);
  server_->OnLinkClosed(2);
  // The user limit of 2 is taken by links 1 and 4: a new link is turned away.
  ASSERT_TRUE(server_->SetLogin(4, 1));
  EXPECT_FALSE(Accept(8, "10.0.0.5:1"));
  server_->OnLinkClosed(1);
  EXPECT_TRUE(Accept(9, "10.0.0.5:1"));
}

TEST_F(AdmissionTest, IPv6PeersAreCountedEachByItsOwnAddress) {
  // The address is what comes before the port's colon: IPv6 peers keep their
  // own colons and never share one budget.
  Settings("MaxPendingLogins=10\nMaxPendingLoginsPerPeer=2\n");
  MakeServer();
  Start(/*max_users=*/10);
  EXPECT_TRUE(Accept(1, "2001:db8::1:4000"));
  EXPECT_TRUE(Accept(2, "2001:db8::1:4001"));
  EXPECT_FALSE(Accept(3, "2001:db8::1:4002")) << "two from one peer at most";
  EXPECT_TRUE(Accept(4, "2001:db8::2:4000"));
  EXPECT_TRUE(Accept(5, "::1:4000"));
  EXPECT_TRUE(Accept(6, "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff:4000"));
  EXPECT_TRUE(Accept(7, "2001:db8:aaaa:bbbb:cccc:dddd:eeee:fff0:4000"));
}

TEST_F(AdmissionTest, TheLoginDeadlineIsKeptWithoutWaitingForTheSweep) {
  QDServerTiming timing = FastTiming();
  timing.sweep_ms = 600000;  // the idle sweep is far away
  timing.login_grace_ms = 50;
  MakeServer(0, timing);
  Start();
  ASSERT_TRUE(Accept(1, "10.0.0.1:1"));
  EXPECT_TRUE(WaitUntil([&] { return !transport_.disconnects().empty(); }, 20000ms));
}

TEST_F(AdmissionTest, EverythingAHandlerNeedsIsReadyBeforeListening) {
  Settings("MaxMessageBytes=100000\n");
  MakeServer();
  EXPECT_EQ(server_->ThreadId(), 0u) << "no worker before Start";
  Start();
  EXPECT_EQ(transport_.context_at_listen, 0x5150u);
  EXPECT_EQ(transport_.max_message_bytes.load(), 100000u);
  EXPECT_NE(server_->ThreadId(), 0u);
}

TEST_F(AdmissionTest, AFailedListenReleasesWhatWasPrepared) {
  MakeServer();
  transport_.set_refuse_listen(true);
  EXPECT_FALSE(server_->Start(0, 5552, 0, 0));
  EXPECT_EQ(hooks_.uninit_context, 0x5150u);
  EXPECT_EQ(hooks_.loads.load(), hooks_.unloads.load());
  EXPECT_EQ(server_->crypto_context(), 0u);
  transport_.set_refuse_listen(false);
  Start();  // and a later start works
}

TEST_F(AdmissionTest, MaxMessageBytesSetting) {
  struct Case {
    const char* value;
    u32 expected;
  };
  const Case cases[] = {{"", kDefaultMaxMessageBytes},     {"64", 64},         {"63", kDefaultMaxMessageBytes},
                        {"1048576", 1048576},              {"-5", kDefaultMaxMessageBytes},
                        {"4294967295", 0xFFFFFFFFu},       {"4294967296", kDefaultMaxMessageBytes},
                        {"12ab", kDefaultMaxMessageBytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Settings(std::string("MaxMessageBytes=") + c.value + "\n");
    EXPECT_EQ(ReadMaxMessageBytesSetting(), c.expected);
  }
}

}  // namespace
