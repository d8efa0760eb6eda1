// QDServer over real TCP on loopback with NetWeave clients: the user limit, a
// malformed frame that leaves the link up, keep-alives, idle and late-login
// drops, streamed replies through results 0 and 2, and Stop with links open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "tests/server/server_test_util.h"

#include "companions/NetWeave/NetWeave.h"

namespace {

using namespace server_test;

// One client link through the module's client side. Keeps every message it
// receives; frees what it sent when the send completes.
class TcpClient final : public CLinkCallBack {
 public:
  explicit TcpClient(u16 port) {
    client_ = StartIocpClient();
    link_ = WsConnect(client_, this, "127.0.0.1", port);
  }
  ~TcpClient() { StopIocpClient(client_); }  // no callback after it returns
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return link_ != 0; }

  bool Send(const std::vector<u8>& message) {
    u8* copy = new u8[message.size()];
    std::memcpy(copy, message.data(), message.size());
    SendDescriptor desc{copy, message.size(), 0};
    if (WsAsyncSend(client_, link_, &desc) == 0) return true;
    delete[] copy;
    return false;
  }
  // Waits until `count` messages matching category/code have arrived.
  bool WaitFor(u8 category, u8 code, size_t count, std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return CountLocked(category, code) >= count; });
  }
  bool WaitClosed(std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return closed_; });
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  std::vector<std::vector<u8>> Messages(u8 category, u8 code) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<u8>> out;
    for (const auto& m : messages_)
      if (m[1] == category && m[2] == code) out.push_back(m);
    return out;
  }

  void OnReceive(u32, const u8* message, u32 length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(message, message + length);
    cv_.notify_all();
  }
  void OnSent(u32, SendDescriptor* desc, u32) override { delete[] static_cast<u8*>(desc->message); }
  void OnClose(u32) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  size_t CountLocked(u8 category, u8 code) const {
    return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(), [&](const auto& m) {
      return m[1] == category && m[2] == code;
    }));
  }

  u32 client_ = 0;
  u32 link_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<u8>> messages_;
  bool closed_ = false;
};

// A plain TCP socket: bytes go out as they stand (a header alone may announce
// more than follows).
class RawClient {
 public:
  explicit RawClient(u16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(const std::vector<u8>& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads (and drops) what arrives until the peer closes or the time passes.
  bool WaitClosed(std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    u8 buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

// Replies to a 4/12 request with a 72-byte reply carrying `value` at 64.
u8* ReplyWith(const NetMsg& request, u32 size, u32 value) {
  u8* reply = NewReply(request, size);
  if (reply != nullptr) std::memcpy(reply + 64, &value, sizeof(value));
  return reply;
}

class ServerTcpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WsInitialize(0)); }
  void TearDown() override {
    clients_.clear();
    server_.reset();
    WsUninitialize();
  }

  void MakeServer(QDServerTiming timing = FastTiming(), u32 max_users = 0) {
    QDServerOptions options;
    options.timing = timing;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(0, nullptr, options);
    // 4/12 answers with one reply; 4/4 logs the link in.
    server_->SetRequestHandlerForTesting(4, 12, [](QDServer& server, u32 link, NetMsg& request) {
      server.SendToLink(link, ReplyWith(request, 72, 1));
      return kRequestDone;
    });
    server_->SetRequestHandlerForTesting(4, 4, [this](QDServer& server, u32 link, NetMsg&) {
      static_cast<TestServer&>(server).SetLogin(link, 1);
      WsSetLinkMaxMessageBytes(server.listen_handle(), link, 0);  // as a real login does
      ++logins_;
      return kRequestDone;
    });
    max_users_ = max_users;
  }
  void Start() {
    ASSERT_TRUE(server_->Start(0, 0, max_users_, 0));
    port_ = server_->ListenPort();
    ASSERT_NE(port_, 0);
  }
  TcpClient& Connect() {
    clients_.push_back(std::make_unique<TcpClient>(port_));
    EXPECT_TRUE(clients_.back()->connected());
    return *clients_.back();
  }
  // A request gets its reply: the link is up and served.
  bool Served(TcpClient& client) {
    const size_t before = client.Messages(4, 12).size();
    return client.Send(Request(4, 12)) && client.WaitFor(4, 12, before + 1);
  }

  ServerEnv env_;
  FakeHooks hooks_;
  u32 max_users_ = 0;
  u16 port_ = 0;
  std::atomic<int> logins_{0};
  std::unique_ptr<TestServer> server_;
  std::vector<std::unique_ptr<TcpClient>> clients_;  // closed before the server
};

TEST_F(ServerTcpTest, AcceptsUpToTheLimitAndRefusesTheNextLink) {
  MakeServer(FastTiming(), /*max_users=*/3);
  Start();
  TcpClient& a = Connect();
  TcpClient& b = Connect();
  TcpClient& c = Connect();
  for (TcpClient* client : {&a, &b, &c}) ASSERT_TRUE(client->Send(Request(4, 4, 72)));
  ASSERT_TRUE(WaitUntil([&] { return logins_ == 3; }));
  TcpClient& d = Connect();
  EXPECT_TRUE(d.WaitClosed());
  EXPECT_TRUE(Served(a));
  EXPECT_TRUE(Served(b));
  EXPECT_TRUE(Served(c));
  EXPECT_EQ(server_->RecordCount(), 3u);
}

// Silent links that never log in cannot take the slots of the user limit.
TEST_F(ServerTcpTest, SilentLinksDoNotLockUsersOut) {
  MakeServer(FastTiming(), /*max_users=*/2);
  Start();
  for (int i = 0; i < 6; ++i) Connect();
  ASSERT_TRUE(WaitUntil([&] { return server_->RecordCount() == 6; }));
  TcpClient& user = Connect();
  ASSERT_TRUE(user.Send(Request(4, 4, 72)));
  ASSERT_TRUE(WaitUntil([&] { return logins_ == 1; }));
  EXPECT_TRUE(Served(user));
}

// A link that has not logged in and announces a large message is dropped by
// the transport when the header arrives; nothing of the body is waited for.
TEST_F(ServerTcpTest, ALargeMessageBeforeTheLoginDropsTheLink) {
  MakeServer();
  Start();
  RawClient flood(port_);
  std::vector<u8> header = Request(2, 5, kNetMsgHeaderSize);
  const u32 announced = 60u << 20;
  std::memcpy(header.data() + 8, &announced, 4);
  ASSERT_TRUE(flood.Send(header));
  EXPECT_TRUE(flood.WaitClosed());
  // After the login the link may send what the transport's cap allows.
  TcpClient& user = Connect();
  ASSERT_TRUE(user.Send(Request(4, 4, 72)));
  ASSERT_TRUE(WaitUntil([&] { return logins_ == 1; }));
  ASSERT_TRUE(user.Send(Request(2, 5, 64 * 1024)));
  EXPECT_TRUE(Served(user));
  EXPECT_FALSE(user.closed());
}

// MaxMessageBytes from "QenLan.ini" sets the transport's cap at start: a frame
// above it drops even a logged-in link.
TEST_F(ServerTcpTest, AFrameAboveTheConfiguredCapDropsTheLink) {
  env_.WriteProgramFile("QenLan.ini", "[Security]\nMaxMessageBytes=20000\n");
  MakeServer();
  Start();
  EXPECT_EQ(WsGetMaxMessageBytes(), 20000u);
  RawClient user(port_);
  ASSERT_TRUE(user.Send(Request(4, 4, 72)));
  ASSERT_TRUE(WaitUntil([&] { return logins_ == 1; }));
  std::vector<u8> header = Request(2, 5, kNetMsgHeaderSize);
  const u32 announced = 20001;
  std::memcpy(header.data() + 8, &announced, 4);
  ASSERT_TRUE(user.Send(header));
  EXPECT_TRUE(user.WaitClosed());
  env_.WriteProgramFile("QenLan.ini", "[Security]\n");
  server_.reset();
  WsSetMaxMessageBytes(kDefaultMaxMessageBytes);
}

TEST_F(ServerTcpTest, AMalformedFrameIsDroppedAndTheLinkGoesOn) {
  MakeServer();
  Start();
  TcpClient& client = Connect();
  std::vector<u8> bad = Request(9, 1, 96);  // framed right, category out of range
  ASSERT_TRUE(client.Send(bad));
  std::vector<u8> lying = Request(4, 12, 96);
  const u32 wrong = 95;  // the transport frames by the size field: it reads 95 bytes
  std::memcpy(lying.data() + 8, &wrong, 4);
  lying.resize(95);
  lying[3] = 3;  // and the flag is out of range
  ASSERT_TRUE(client.Send(lying));
  EXPECT_TRUE(Served(client));
  EXPECT_FALSE(client.closed());
}

TEST_F(ServerTcpTest, KeepAlivesArriveWhileTheServerIsIdle) {
  QDServerTiming timing = FastTiming();
  timing.keepalive_ms = 30;
  MakeServer(timing);
  Start();
  TcpClient& client = Connect();
  ASSERT_TRUE(client.WaitFor(4, 7, 2));
  const std::vector<u8> note = client.Messages(4, 7).front();
  EXPECT_EQ(note.size(), 80u);
  EXPECT_EQ(note[3], 0);  // no reply wanted
}

TEST_F(ServerTcpTest, AnIdleLinkIsDropped) {
  QDServerTiming timing = FastTiming();
  timing.sweep_ms = 20;
  timing.idle_limit_ms = 80;
  MakeServer(timing);
  Start();
  TcpClient& client = Connect();
  ASSERT_TRUE(client.Send(Request(4, 4)));  // logged in, then nothing is sent to it
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(WaitUntil([&] { return server_->RecordCount() == 0; }));
}

TEST_F(ServerTcpTest, ALinkThatDoesNotLogInInTimeIsDropped) {
  QDServerTiming timing = FastTiming();
  timing.sweep_ms = 20;
  timing.login_grace_ms = 100;
  MakeServer(timing);
  Start();
  TcpClient& late = Connect();
  TcpClient& prompt = Connect();
  ASSERT_TRUE(prompt.Send(Request(4, 4)));
  EXPECT_TRUE(late.WaitClosed());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(prompt.closed());
  EXPECT_TRUE(Served(prompt));
}

TEST_F(ServerTcpTest, ResultAgainStreamsOneReplyPerPass) {
  MakeServer();
  server_->SetRequestHandlerForTesting(4, 12, [](QDServer& server, u32 link, NetMsg& request) {
    u8 pass = 0;
    request.ReadU8(64, &pass);
    request.WriteU8(64, static_cast<u8>(pass + 1));
    server.SendToLink(link, ReplyWith(request, 72, pass + 1u));
    return pass + 1 < 5 ? kRequestAgain : kRequestDone;
  }, 72);
  Start();
  TcpClient& client = Connect();
  ASSERT_TRUE(client.Send(Request(4, 12, 72)));
  ASSERT_TRUE(client.WaitFor(4, 12, 5));
  std::this_thread::sleep_for(30ms);
  const auto replies = client.Messages(4, 12);
  ASSERT_EQ(replies.size(), 5u);
  for (u32 i = 0; i < 5; ++i) {
    u32 value = 0;
    std::memcpy(&value, replies[i].data() + 64, 4);
    EXPECT_EQ(value, i + 1);
  }
}

TEST_F(ServerTcpTest, ResultParkedResumesOnlyAfterItsReplyWasSent) {
  MakeServer();
  std::atomic<int> overlapping{0};
  server_->SetRequestHandlerForTesting(4, 12, [&](QDServer& server, u32 link, NetMsg& request) {
    // The reply of the previous pass must be out of the parked store by now.
    if (server.sent().Count() != 0) ++overlapping;
    u8 pass = 0;
    request.ReadU8(64, &pass);
    request.WriteU8(64, static_cast<u8>(pass + 1));
    server.SendToLinkAndPark(link, ReplyWith(request, 256 * 1024, pass + 1u));
    return pass + 1 < 8 ? kRequestParked : kRequestDone;
  }, 72);
  Start();
  TcpClient& client = Connect();
  ASSERT_TRUE(client.Send(Request(4, 12, 72)));
  ASSERT_TRUE(client.WaitFor(4, 12, 8));
  const auto replies = client.Messages(4, 12);
  ASSERT_EQ(replies.size(), 8u);
  EXPECT_EQ(replies.back().size(), 256u * 1024);
  EXPECT_EQ(overlapping, 0);
  EXPECT_TRUE(WaitUntil([&] { return server_->sent().Count() == 0; }));
}

TEST_F(ServerTcpTest, StopWithLinksOpenFreesEverything) {
  MakeServer();
  server_->SetRequestHandlerForTesting(4, 12, [](QDServer& server, u32 link, NetMsg& request) {
    server.SendToLinkAndPark(link, ReplyWith(request, 64 * 1024, 0));
    return kRequestParked;  // streams until the link or the server goes
  }, 64);
  server_->SetRequestHandlerForTesting(4, 18, [](QDServer& server, u32 link, NetMsg& request) {
    server.SendToLink(link, ReplyWith(request, 4096, 0));
    return kRequestAgain;
  }, 64);
  Start();
  for (int i = 0; i < 4; ++i) {
    TcpClient& client = Connect();
    ASSERT_TRUE(client.Send(Request(4, 12)));
    ASSERT_TRUE(client.Send(Request(4, 18)));
    ASSERT_TRUE(client.Send(Request(2, 5)));
  }
  for (auto& client : clients_) ASSERT_TRUE(client->WaitFor(4, 12, 2));
  server_.reset();  // with every link streaming
  for (auto& client : clients_) EXPECT_TRUE(client->WaitClosed());
}

}  // namespace
