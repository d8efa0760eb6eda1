// Test helpers of the client link: a scripted transport that records what the
// link sends, a link subclass that exposes the transport callbacks, and a small
// NetWeave responder on loopback that answers requests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NetWeave.h"
#include "client/qd_basic_client.h"
#include "platform/kernel_objects.h"
#include "protocol/net_msg.h"

namespace client_test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

inline u64 MsSince(SteadyClock::time_point start) {
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

// Timings short enough for tests.
inline QDBasicClientTiming FastTiming() {
  QDBasicClientTiming t;
  t.reply_timeout_ms = 300;
  t.wait_slice_ms = 10;
  t.busy_retry_ms = 5;
  t.busy_attempts = 10;
  t.keepalive_ms = 10000;
  t.reply_taken_timeout_ms = 2000;
  t.disconnect_wait_ms = 2000;
  return t;
}

// A request of `size` bytes (category, code, flag) with `value` at 64.
inline u8* NewRequest(u8 category, u8 code, u8 flag, u32 value, u32 size = 68) {
  u8* m = NetMsgAlloc(size);
  NetMsgHeader header(category, code, size, flag);
  std::memcpy(m, &header, sizeof(header));
  if (size >= 68) std::memcpy(m + 64, &value, 4);
  return m;
}

// A reply to the recorded request `request` with `value` at 64.
inline std::vector<u8> MakeReply(const std::vector<u8>& request, u32 value, u32 size = 68) {
  std::vector<u8> reply(size, 0);
  NetMsgHeader header;
  header.InitFromRequest(*reinterpret_cast<const NetMsgHeader*>(request.data()), size);
  std::memcpy(reply.data(), &header, sizeof(header));
  std::memcpy(reply.data() + 64, &value, 4);
  return reply;
}

inline u32 ValueAt64(const u8* m) {
  u32 v = 0;
  std::memcpy(&v, m + 64, 4);
  return v;
}

// The link with its transport callbacks reachable from the tests.
class TestLink : public QDBasicClient {
 public:
  using QDBasicClient::QDBasicClient;
  ~TestLink() override { ShutdownLink(); }
  void Receive(const std::vector<u8>& m) { OnReceive(link_handle(), m.data(), static_cast<u32>(m.size())); }
  void ReceiveRaw(const u8* m, u32 length) { OnReceive(link_handle(), m, length); }
};

// A transport that records every send and scripts the results. An accepted send
// is completed at once (OnSent with every byte) unless hold_sends is set.
class ScriptedTransport : public ClientTransport {
 public:
  u32 Connect(u32, CLinkCallBack* callback, const char*, u16) override {
    std::lock_guard<std::mutex> lock(mutex_);
    target = callback;
    return 7;
  }
  i32 AsyncSend(u32, u32 link, const SendDescriptor* desc) override {
    i32 result = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++send_calls;
      if (!results.empty()) {
        result = results.front();
        if (results.size() > 1 || !repeat_last) results.pop_front();
      }
      if (result == 0) {
        const u8* m = static_cast<const u8*>(desc->message);
        sent.emplace_back(m, m + desc->length);
      }
    }
    cv_.notify_all();
    if (result == 0 && target != nullptr) {
      SendDescriptor copy = *desc;
      target->OnSent(link, &copy, static_cast<u32>(copy.length));
    }
    return result;
  }
  BOOL Disconnect(u32, u32) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++disconnect_calls;
    return TRUE;
  }
  BOOL CloseHandle(u32, u32) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++close_calls;
    return TRUE;
  }

  // Waits until `n` messages were sent; false after the time-out.
  bool WaitForSent(size_t n, std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sent.size() >= n; });
  }
  std::vector<u8> SentAt(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent.at(i);
  }
  int Count(const int& counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counter;
  }

  CLinkCallBack* target = nullptr;
  std::deque<i32> results;  // next send results (empty = 0)
  bool repeat_last = false;
  int send_calls = 0;
  int disconnect_calls = 0;
  int close_calls = 0;
  std::vector<std::vector<u8>> sent;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Listens on a free loopback port and answers every request that wants a reply
// through `answer` (request -> reply bytes; empty = no answer). Replies go out
// from the transport's callback thread, or later through SendTo.
class Responder : public CListenCallBack, public CLinkCallBack {
 public:
  using Answer = std::function<std::vector<u8>(u32 link, const std::vector<u8>& request)>;

  explicit Responder(Answer answer) : answer_(std::move(answer)) {
    ListenOptions options = {};
    options.size = sizeof(options);
    options.accept_depth = 1;
    options.reuse_address = 1;
    options.bind_loopback = 1;
    listen_ = WsStartListen(this, 0, 0, &options);
  }
  ~Responder() {
    if (listen_ != 0) WsCloseListen(listen_);
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  u16 port() const { return WsGetListenPort(listen_); }

  CLinkCallBack* OnAccept(u32, u32 link, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    links_.push_back(link);
    return this;
  }
  void OnReceive(u32 link, const u8* message, u32 length) override {
    std::vector<u8> request(message, message + length);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(request);
    }
    cv_.notify_all();
    if (!answer_) return;
    std::vector<u8> reply = answer_(link, request);
    if (!reply.empty()) SendTo(link, reply);
  }
  void OnSent(u32, SendDescriptor* desc, u32) override { NetMsgFree(desc->message); }
  void OnClose(u32) override {
    closed_.fetch_add(1);
    cv_.notify_all();
  }

  void SendTo(u32 link, const std::vector<u8>& reply) {
    u8* copy = NetMsgDuplicate(reply.data(), static_cast<u32>(reply.size()));
    SendDescriptor desc{copy, reply.size(), 0};
    if (WsAsyncSend(listen_, link, &desc) != 0) NetMsgFree(copy);
  }
  bool WaitForReceived(size_t n, std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
  }
  bool WaitForClosed(std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return closed_.load() > 0; });
  }
  std::vector<u8> ReceivedAt(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.at(i);
  }
  size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  u32 FirstLink() {
    std::lock_guard<std::mutex> lock(mutex_);
    return links_.empty() ? 0 : links_.front();
  }

 private:
  Answer answer_;
  u32 listen_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<u32> links_;
  std::vector<std::vector<u8>> received_;
  std::atomic<int> closed_{0};
};

// Every test runs in its own kernel-object namespace and with the transport up.
class ClientEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetObjectNamespace("qdclienttest-" + std::to_string(getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(WsInitialize(0));
    transport_ = StartIocpClient();
    ASSERT_NE(transport_, 0u);
  }
  void TearDown() override {
    StopIocpClient(transport_);
    WsUninitialize();
  }
  u32 transport_ = 0;
};

}  // namespace client_test
