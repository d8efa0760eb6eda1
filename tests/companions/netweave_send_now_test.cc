// Tests of NetWeave.so's sends that may finish within the call (WsSendNow) and of the
// receive buffer's size, against a plain loopback socket on the other end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NetWeave.h"
#include "tests/companions/raw_socket.h"

namespace {

using namespace std::chrono_literals;

// A message of `size` bytes: size field at 8, sequence number at 16, then bytes that
// depend on both, so a reordered, cut or overwritten message shows.
u8* NewSequenced(u32 size, u32 seq) {
  u8* m = new u8[size];
  for (u32 i = 0; i < size; ++i) m[i] = static_cast<u8>(seq * 31 + i * 7);
  std::memset(m, 0, 64);
  m[0] = 0x35;
  std::memcpy(m + 8, &size, 4);
  std::memcpy(m + 16, &seq, 4);
  return m;
}

bool IsSequenced(const u8* m, u32 size, u32 seq) {
  u32 field, got;
  std::memcpy(&field, m + 8, 4);
  std::memcpy(&got, m + 16, 4);
  if (field != size || got != seq) return false;
  for (u32 i = 64; i < size; ++i)
    if (m[i] != static_cast<u8>(seq * 31 + i * 7)) return false;
  return true;
}

// The server side of the link: records OnSent per buffer, received sizes and closes;
// any callback after Forbid() is a fault.
class Side final : public CListenCallBack, public CLinkCallBack {
 public:
  CLinkCallBack* OnAccept(u32, u32 link, const char*) override {
    Check();
    std::lock_guard<std::mutex> lk(mu_);
    link_ = link;
    cv_.notify_all();
    return this;
  }
  void OnReceive(u32 link, const u8*, u32 length) override {
    Check();
    std::lock_guard<std::mutex> lk(mu_);
    received_.push_back(length);
    buffer_at_receive_.push_back(WsGetLinkReceiveBufferBytes(listen_, link));
    cv_.notify_all();
  }
  void OnSent(u32, SendDescriptor* desc, u32 bytes) override {
    Check();
    std::lock_guard<std::mutex> lk(mu_);
    EXPECT_EQ(outstanding_.erase(desc->message), 1u) << "OnSent for a buffer not owed one";
    sent_.push_back({desc->length, bytes});
    delete[] static_cast<u8*>(desc->message);
    desc->message = nullptr;
    cv_.notify_all();
  }
  void OnClose(u32) override {
    Check();
    std::lock_guard<std::mutex> lk(mu_);
    ++closes_;
    cv_.notify_all();
  }

  // WsSendNow (or WsAsyncSend) of a new message, retried while the link is not yet
  // ready or busy. A message finished within the call is overwritten and freed at
  // once: bytes of it read later by the transport would show at the peer.
  i32 Send(u32 size, u32 seq, bool now) {
    u8* m = NewSequenced(size, seq);
    {
      std::lock_guard<std::mutex> lk(mu_);
      outstanding_.insert(m);
    }
    SendDescriptor desc{m, size, 0};
    i32 r = 0;
    for (int tries = 0; tries < 20000; ++tries) {
      r = now ? WsSendNow(listen_, link(), &desc) : WsAsyncSend(listen_, link(), &desc);
      // -1 is retried only until the link first takes a send (OnAccept has returned).
      if (r != 1 && (r != -1 || took_one_ || tries > 2000)) break;
      std::this_thread::sleep_for(1ms);
    }
    if (r != -1) took_one_ = true;
    if (r != 0) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        outstanding_.erase(m);
      }
      std::memset(m, 0xEE, size);
      delete[] m;
    }
    return r;
  }

  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(); });
  }
  u32 link() {
    std::lock_guard<std::mutex> lk(mu_);
    return link_;
  }
  void Forbid() { forbidden_ = true; }

  struct SentReport {
    uintptr_t length;
    u32 bytes;
  };
  u32 listen_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  u32 link_ = 0;
  int closes_ = 0;
  std::vector<u32> received_;
  std::vector<u32> buffer_at_receive_;
  std::vector<SentReport> sent_;
  std::set<void*> outstanding_;

 private:
  void Check() {
    if (forbidden_) ADD_FAILURE() << "callback after the closing call returned";
  }
  std::atomic<bool> forbidden_{false};
  bool took_one_ = false;  // the sending thread's
};

// The peer: a plain socket (optionally with a small receive buffer); its bytes are
// checked frame by frame.
using Peer = netweave_test::RawSocket;

// Checks that `bytes` hold the messages seq 0.. of `sizes`, whole and in order.
void ExpectSequence(const std::vector<u8>& bytes, const std::vector<u32>& sizes) {
  std::size_t off = 0;
  for (u32 seq = 0; seq < sizes.size(); ++seq) {
    ASSERT_LE(off + sizes[seq], bytes.size()) << "message " << seq << " missing";
    ASSERT_TRUE(IsSequenced(bytes.data() + off, sizes[seq], seq)) << "message " << seq << " damaged or out of order";
    off += sizes[seq];
  }
  EXPECT_EQ(off, bytes.size());
}

class SendNowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WsInitialize(0), 1);
    WsSetMaxMessageBytes(64u << 20);
    WsSetSendQueueBytes(16u << 20);
    ListenOptions options{16, 1, 0, 1, 1, 0, {0, 0, 0}};
    side_.listen_ = WsStartListen(&side_, 0, 0, &options);
    ASSERT_NE(side_.listen_, 0u);
  }
  void TearDown() override {
    EXPECT_EQ(WsCloseListen(side_.listen_), 1);
    EXPECT_EQ(WsUninitialize(), 1);
    EXPECT_TRUE(side_.outstanding_.empty());
  }
  void Accept(Peer& peer) {
    ASSERT_TRUE(peer.Connect(WsGetListenPort(side_.listen_)));
    ASSERT_TRUE(side_.WaitFor([&] { return side_.link_ != 0; }));
  }

  Side side_;
};

// --- Sending ---------------------------------------------------------------------------

TEST_F(SendNowTest, EachMessageHasOneCompletionRouteAndTheBytesKeepTheirOrder) {
  Peer peer;
  Accept(peer);
  // Sizes from a header alone to more than the kernel takes at once, sent by both entry
  // points in turn while the peer reads.
  const u32 kSizes[] = {64, 1000, 64 * 1024, 300 * 1024, 3u << 20, 80};
  std::vector<u32> sizes;
  for (u32 seq = 0; seq < 60; ++seq) sizes.push_back(kSizes[seq % 6]);
  std::size_t total = 0;
  for (u32 s : sizes) total += s;
  std::thread reader([&] { peer.ReadAll(total); });
  int finished = 0, queued = 0;
  for (u32 seq = 0; seq < sizes.size(); ++seq) {
    const bool now = seq % 3 != 2;
    const i32 r = side_.Send(sizes[seq], seq, now);
    ASSERT_TRUE(r == 0 || (now && r == 2)) << "message " << seq << ": result " << r;
    (r == 2 ? finished : queued)++;
  }
  reader.join();
  ExpectSequence(peer.ReadAll(total), sizes);
  // OnSent came for exactly the queued messages (Side checks that none came twice or
  // for a finished one), each whole.
  ASSERT_TRUE(side_.WaitFor([&] { return side_.outstanding_.empty(); }));
  std::lock_guard<std::mutex> lk(side_.mu_);
  EXPECT_EQ(side_.sent_.size(), std::size_t(queued));
  for (const Side::SentReport& s : side_.sent_) EXPECT_EQ(s.bytes, s.length);
  EXPECT_GT(finished, 0);
}

// A message larger than the kernel takes while the peer does not read: queued with a
// single OnSent, and what follows it is queued behind it, never finished ahead of it.
// The peer then reads everything, or the handle is closed first.
enum class End { kPeerReads, kHandleClosed };
class PartialSendTest : public SendNowTest, public ::testing::WithParamInterface<End> {};

TEST_P(PartialSendTest, MessageTheKernelTakesOnlyPartlyCompletesByOneCallback) {
  const End end = GetParam();
  {
    Peer peer(16 * 1024);
    Accept(peer);
    const std::vector<u32> sizes = {200, 12u << 20, 100};
    ASSERT_EQ(side_.Send(sizes[0], 0, true), 2) << "a small message on an empty link goes at once";
    ASSERT_EQ(side_.Send(sizes[1], 1, true), 0);
    ASSERT_EQ(side_.Send(sizes[2], 2, true), 0) << "must not overtake the queued message";
    if (end == End::kPeerReads) {
      std::size_t total = 0;
      for (u32 s : sizes) total += s;
      ExpectSequence(peer.ReadAll(total), sizes);
      ASSERT_TRUE(side_.WaitFor([&] { return side_.sent_.size() == 2; }));
      std::lock_guard<std::mutex> lk(side_.mu_);
      EXPECT_EQ(side_.sent_[0].length, sizes[1]);
      EXPECT_EQ(side_.sent_[0].bytes, sizes[1]);
      EXPECT_EQ(side_.sent_[1].bytes, sizes[2]);
    } else {
      // Both owed OnSent calls (with the bytes that went out) and OnClose come before
      // the close returns; nothing after it.
      EXPECT_EQ(WsCloseHandle(side_.listen_, side_.link()), 1);
      side_.Forbid();
      {
        std::lock_guard<std::mutex> lk(side_.mu_);
        ASSERT_EQ(side_.sent_.size(), 2u);
        EXPECT_LT(side_.sent_[0].bytes, sizes[1]);
        EXPECT_EQ(side_.sent_[1].length, sizes[2]);
        EXPECT_EQ(side_.closes_, 1);
      }
      EXPECT_EQ(side_.Send(64, 3, true), -1);
      EXPECT_EQ(side_.Send(64, 4, false), -1);
    }
    EXPECT_TRUE(side_.outstanding_.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, PartialSendTest, ::testing::Values(End::kPeerReads, End::kHandleClosed),
                         [](const ::testing::TestParamInfo<End>& info) {
                           return info.param == End::kPeerReads ? "PeerReads" : "HandleClosed";
                         });

// --- Receiving ---------------------------------------------------------------------------

// A fast stream of many messages keeps the receive buffer at 1 MiB or less; a single
// message beyond it takes what it needs; an idle link drops back to 64 KiB.
TEST_F(SendNowTest, ReceiveBufferStaysBoundedWhileStreamingAndShrinksWhenIdle) {
  constexpr u32 kBase = 64 * 1024, kStream = 1024 * 1024;
  Peer peer;
  Accept(peer);
  const u32 link = side_.link();
  std::vector<u8> burst;
  constexpr u32 kMessages = 2000;
  for (u32 seq = 0; seq < kMessages; ++seq) {
    const u32 size = seq % 2 == 0 ? 16 * 1024 : 1500;
    u8* m = NewSequenced(size, seq);
    burst.insert(burst.end(), m, m + size);
    delete[] m;
  }
  ASSERT_TRUE(peer.Write(burst.data(), burst.size()));
  ASSERT_TRUE(side_.WaitFor([&] { return side_.received_.size() == kMessages; }));
  {
    std::lock_guard<std::mutex> lk(side_.mu_);
    for (u32 bytes : side_.buffer_at_receive_) ASSERT_LE(bytes, kStream);
  }

  constexpr u32 kLarge = 3u << 20;
  u8* large = NewSequenced(kLarge, 0);
  ASSERT_TRUE(peer.Write(large, kLarge));
  delete[] large;
  ASSERT_TRUE(side_.WaitFor([&] { return side_.received_.size() == kMessages + 1; }));
  {
    std::lock_guard<std::mutex> lk(side_.mu_);
    EXPECT_GE(side_.buffer_at_receive_.back(), kLarge);
    EXPECT_LT(side_.buffer_at_receive_.back(), 2 * kLarge);
  }
  // Quiet again: one small message, then nothing waiting.
  u8* small = NewSequenced(100, 1);
  ASSERT_TRUE(peer.Write(small, 100));
  delete[] small;
  ASSERT_TRUE(side_.WaitFor([&] { return side_.received_.size() == kMessages + 2; }));
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (WsGetLinkReceiveBufferBytes(side_.listen_, link) != kBase && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(WsGetLinkReceiveBufferBytes(side_.listen_, link), kBase);
  EXPECT_EQ(WsGetLinkReceiveBufferBytes(side_.listen_, link + 1000), 0u);
}

}  // namespace
