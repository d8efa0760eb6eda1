// The server and the transport under load over loopback: a blocked consumer on
// one link of a shared client transport, a stream to a reader that stops
// reading, many links making small requests, and sends racing a close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "tests/server/server_test_util.h"

#include "companions/NetWeave/NetWeave.h"

namespace {

using namespace server_test;

constexpr u32 kPiece = 64 * 1024;

u32 ValueAt64(const u8* message) {
  u32 value = 0;
  std::memcpy(&value, message + 64, sizeof(value));
  return value;
}

std::vector<u8> NumberedRequest(u8 code, u32 number) {
  std::vector<u8> message = Request(4, code, 72);
  std::memcpy(message.data() + 64, &number, sizeof(number));
  return message;
}

// A blocking loopback socket with whole-message reads bounded in time.
class RawLink {
 public:
  // `receive_buffer` 0 keeps the system's (growing) buffer.
  explicit RawLink(u16 port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer != 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~RawLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool Send(const std::vector<u8>& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return done == bytes.size();
  }
  // The next message of category 4 and `code` (keep-alives and others skipped);
  // empty when the link ends or nothing comes for 10 seconds.
  std::vector<u8> Receive(u8 code) {
    for (;;) {
      std::vector<u8> message(kNetMsgHeaderSize);
      if (!Read(message.data(), kNetMsgHeaderSize)) return {};
      u32 size = 0;
      std::memcpy(&size, message.data() + 8, sizeof(size));
      if (size < kNetMsgHeaderSize || size > (1u << 24)) return {};
      message.resize(size);
      if (!Read(message.data() + kNetMsgHeaderSize, size - kNetMsgHeaderSize)) return {};
      if (message[1] == 4 && message[2] == code) return message;
    }
  }

 private:
  bool Read(u8* p, size_t n) {
    while (n > 0) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 10000) <= 0) return false;
      const ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
};

// A client-transport link's callbacks: the numbers of the replies in arrival
// order; while `gate` is shut, OnReceive waits (at most 30 s) for it to open.
class GatedClient final : public CLinkCallBack {
 public:
  void OnReceive(u32, const u8* message, u32 length) override {
    if (length < 68 || message[1] != 4 || message[2] != 12) return;
    std::unique_lock<std::mutex> lock(mutex_);
    numbers_.push_back(ValueAt64(message));
    ++inside_;
    cv_.notify_all();
    cv_.wait_for(lock, 30s, [&] { return open_; });
    --inside_;
  }
  void OnSent(u32, SendDescriptor* desc, u32) override { delete[] static_cast<u8*>(desc->message); }

  void Shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitInside() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return inside_ > 0; });
  }
  bool WaitCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return numbers_.size() >= count; });
  }
  bool inside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inside_ > 0;
  }
  std::vector<u32> numbers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<u32> numbers_;
  int inside_ = 0;
  bool open_ = true;
};

bool SendCopy(u32 transport, u32 link, const std::vector<u8>& message) {
  u8* copy = new u8[message.size()];
  std::memcpy(copy, message.data(), message.size());
  SendDescriptor desc{copy, message.size(), 0};
  if (WsAsyncSend(transport, link, &desc) == 0) return true;
  delete[] copy;
  return false;
}

class ServerTransportLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WsInitialize(0));
    QDServerOptions options;
    options.timing = FastTiming();
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(0, nullptr, options);
    // 4/12 answers with the request's number; 4/4 logs the link in.
    server_->SetRequestHandlerForTesting(4, 12, [](QDServer& server, u32 link, NetMsg& request) {
      u32 number = 0;
      request.ReadU32(64, &number);
      u8* reply = NewReply(request, 72);
      if (reply != nullptr) std::memcpy(reply + 64, &number, sizeof(number));
      server.SendToLink(link, reply);
      return kRequestDone;
    }, 72);
    server_->SetRequestHandlerForTesting(4, 4, [](QDServer& server, u32 link, NetMsg&) {
      static_cast<TestServer&>(server).SetLogin(link, 1);
      WsSetLinkMaxMessageBytes(server.listen_handle(), link, 0);
      return kRequestDone;
    });
  }
  void Start() {
    ASSERT_TRUE(server_->Start(0, 0, 200, 0));
    port_ = server_->ListenPort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    server_.reset();
    WsUninitialize();
  }
  // A raw link logged in and answered once: the links after it are not held
  // to the bound of links still logging in.
  std::unique_ptr<RawLink> LoggedInRawLink(int receive_buffer = 0) {
    auto link = std::make_unique<RawLink>(port_, receive_buffer);
    EXPECT_TRUE(link->ok());
    EXPECT_TRUE(link->Send(Request(4, 4)));
    EXPECT_TRUE(link->Send(NumberedRequest(12, 0)));
    EXPECT_FALSE(link->Receive(12).empty());
    return link;
  }

  ServerEnv env_;
  FakeHooks hooks_;
  u16 port_ = 0;
  std::unique_ptr<TestServer> server_;
};

TEST_F(ServerTransportLoadTest, ABlockedConsumerHoldsOnlyItsOwnLinkAndOrderIsKept) {
  Start();
  GatedClient slow, fast;
  const u32 transport = StartIocpClient();
  ASSERT_NE(transport, 0u);
  // However the test ends, the transport stops (gate open) before the clients go.
  struct Stop {
    GatedClient& slow;
    u32 transport;
    ~Stop() {
      slow.Open();
      StopIocpClient(transport);
    }
  } stop{slow, transport};
  const u32 slow_link = WsConnect(transport, &slow, "127.0.0.1", port_);
  const u32 fast_link = WsConnect(transport, &fast, "127.0.0.1", port_);
  ASSERT_NE(slow_link, 0u);
  ASSERT_NE(fast_link, 0u);

  slow.Shut();
  constexpr u32 kSlowRequests = 5;
  for (u32 i = 1; i <= kSlowRequests; ++i) ASSERT_TRUE(SendCopy(transport, slow_link, NumberedRequest(12, i)));
  ASSERT_TRUE(slow.WaitInside());

  // The other link of the same transport is answered in full, in order, while
  // the first one's callback is still blocked.
  constexpr u32 kFastRequests = 300;
  for (u32 i = 1; i <= kFastRequests; ++i) ASSERT_TRUE(SendCopy(transport, fast_link, NumberedRequest(12, i)));
  EXPECT_TRUE(fast.WaitCount(kFastRequests));
  EXPECT_TRUE(slow.inside());
  std::vector<u32> expected(kFastRequests);
  for (u32 i = 0; i < kFastRequests; ++i) expected[i] = i + 1;
  EXPECT_EQ(fast.numbers(), expected);
  EXPECT_EQ(slow.numbers().size(), 1u);  // its callbacks stay one at a time

  slow.Open();
  ASSERT_TRUE(slow.WaitCount(kSlowRequests));
  EXPECT_EQ(slow.numbers(), (std::vector<u32>{1, 2, 3, 4, 5}));
}

TEST_F(ServerTransportLoadTest, AStreamToAReaderThatStopsIsHeldBackAndArrivesWholeLater) {
  constexpr u32 kPieces = 1024;  // 64 MiB in all
  // Shared with the handler, which may outlive this body when a check fails.
  auto counted = std::make_shared<std::atomic<u32>>(0);
  std::atomic<u32>& passes = *counted;
  server_->SetRequestHandlerForTesting(4, 18, [counted](QDServer& server, u32 link, NetMsg& request) {
    u32 pass = 0;
    request.ReadU32(68, &pass);
    request.WriteU32(68, pass + 1);
    u8* reply = NewReply(request, kPiece);
    if (reply != nullptr) std::memcpy(reply + 64, &pass, sizeof(pass));
    ++*counted;
    server.SendToLinkAndPark(link, reply);
    return pass + 1 < kPieces ? kRequestParked : kRequestDone;
  }, 72);
  Start();
  std::unique_ptr<RawLink> reader = LoggedInRawLink(256 * 1024);
  ASSERT_TRUE(reader->Send(Request(4, 18, 72)));

  // The reader reads nothing: the server stops making pieces once the socket
  // buffers are full instead of queueing the whole stream in memory.
  u32 last = 0;
  int unchanged = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (unchanged < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    const u32 now = passes.load();
    unchanged = now == last ? unchanged + 1 : 0;
    last = now;
  }
  EXPECT_GE(unchanged, 10) << "the stream never paused";
  EXPECT_LT(passes.load(), kPieces / 2);

  // Another link is served meanwhile.
  std::unique_ptr<RawLink> other = LoggedInRawLink();
  ASSERT_TRUE(other->Send(NumberedRequest(12, 7)));
  const std::vector<u8> answer = other->Receive(12);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(ValueAt64(answer.data()), 7u);

  // Reading again, every piece arrives once and in order.
  for (u32 i = 0; i < kPieces; ++i) {
    const std::vector<u8> piece = reader->Receive(18);
    ASSERT_EQ(piece.size(), kPiece) << "piece " << i;
    ASSERT_EQ(ValueAt64(piece.data()), i);
  }
  EXPECT_EQ(passes.load(), kPieces);
}

struct WakeCase {
  const char* name;
  u32 links;
  u32 requests;
  bool pipelined;  // every request sent before the first reply is read
};

class WakeUpTest : public ServerTransportLoadTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(WakeUpTest, EveryRequestOfEveryLinkIsAnswered) {
  const WakeCase& c = GetParam();
  Start();
  std::vector<std::unique_ptr<RawLink>> links;
  for (u32 i = 0; i < c.links; ++i) links.push_back(LoggedInRawLink());
  std::atomic<u32> answered{0};
  std::atomic<u32> wrong{0};
  std::vector<std::thread> threads;
  for (u32 i = 0; i < c.links; ++i) {
    threads.emplace_back([&, i] {
      RawLink& link = *links[i];
      const auto take = [&](u32 number) {
        const std::vector<u8> reply = link.Receive(12);
        if (reply.size() != 72 || ValueAt64(reply.data()) != number) return ++wrong, false;
        ++answered;
        return true;
      };
      if (c.pipelined) {
        for (u32 n = 1; n <= c.requests; ++n)
          if (!link.Send(NumberedRequest(12, i * 100000 + n))) return void(++wrong);
        for (u32 n = 1; n <= c.requests; ++n)
          if (!take(i * 100000 + n)) return;
      } else {
        for (u32 n = 1; n <= c.requests; ++n)
          if (!link.Send(NumberedRequest(12, i * 100000 + n)) || !take(i * 100000 + n)) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(answered.load(), c.links * c.requests);
}

INSTANTIATE_TEST_SUITE_P(Loads, WakeUpTest,
                         ::testing::Values(WakeCase{"OneAtATime", 24, 200, false},
                                           WakeCase{"Bursts", 12, 400, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every buffer a send took comes back through OnSent exactly once, the refused
// ones never, and nothing arrives once WsCloseHandle has returned.
class RouteCounter final : public CLinkCallBack {
 public:
  explicit RouteCounter(u32 buffers) : completions_(buffers) {}
  void OnReceive(u32, const u8*, u32) override {
    if (closed_returned_) ++late_;
    ++received_;
  }
  void OnSent(u32, SendDescriptor* desc, u32) override {
    if (closed_returned_) ++late_;
    u32 tag = 0;
    std::memcpy(&tag, static_cast<u8*>(desc->message) + 64, sizeof(tag));
    if (tag < completions_.size()) ++completions_[tag];
  }
  void OnClose(u32) override {
    if (closed_returned_) ++late_;
  }
  std::vector<std::atomic<u32>> completions_;
  std::atomic<bool> closed_returned_{false};
  std::atomic<u32> late_{0};
  std::atomic<u32> received_{0};
};

TEST_F(ServerTransportLoadTest, SendsRacingACloseCompleteOnceAndNothingFollowsTheClose) {
  Start();
  constexpr u32 kBuffers = 20000;
  for (int round = 0; round < 4; ++round) {
    const u32 transport = StartIocpClient();
    ASSERT_NE(transport, 0u);
    RouteCounter counter(kBuffers);
    const u32 link = WsConnect(transport, &counter, "127.0.0.1", port_);
    if (link == 0) StopIocpClient(transport);
    ASSERT_NE(link, 0u);
    std::vector<std::vector<u8>> buffers;
    for (u32 tag = 0; tag < kBuffers; ++tag) buffers.push_back(NumberedRequest(12, tag));
    std::vector<i32> results(kBuffers, 99);
    std::atomic<u32> tried{0};
    std::thread sender([&] {
      // Sends go on a little past the close: those are refused.
      for (u32 tag = 0, after_close = 0; tag < kBuffers && after_close < 50; ++tag) {
        if (counter.closed_returned_) ++after_close;
        SendDescriptor desc{buffers[tag].data(), static_cast<u32>(buffers[tag].size()), 0};
        results[tag] = WsAsyncSend(transport, link, &desc);
        tried = tag + 1;
        std::this_thread::yield();
      }
    });
    // Close while sends are still being made (a tenth of them tried; sends that
    // finish within the call make the sender far faster than the answers).
    EXPECT_TRUE(WaitUntil([&] { return tried.load() >= kBuffers / 10; }, 10000ms));
    EXPECT_EQ(WsCloseHandle(transport, link), 1);
    counter.closed_returned_ = true;
    sender.join();
    EXPECT_EQ(StopIocpClient(transport), 1);
    u32 taken = 0;
    for (u32 tag = 0; tag < kBuffers; ++tag) {
      if (results[tag] == 0) ++taken;
      ASSERT_EQ(counter.completions_[tag].load(), results[tag] == 0 ? 1u : 0u)
          << "buffer " << tag << " (send result " << results[tag] << ") in round " << round;
    }
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, kBuffers) << "the close came after the last send";
    EXPECT_EQ(counter.late_.load(), 0u) << "round " << round;
  }
}

}  // namespace
