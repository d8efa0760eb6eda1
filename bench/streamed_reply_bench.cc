// Streamed answers per second reaching a callback object through a client
// link (the transport's receipt, the copy into the link's queue, the link
// thread, the one dispatch with its checks, the frame slot), beside the same
// bytes in the same message sizes over a plain TCP socket, in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "NetWeave.h"
#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "protocol/net_msg.h"

namespace {

// Measures how fast bursts of answers reach a callback object through a client link, and how fast
// a bare TCP connection moves the same bytes. In the link case each request carries a callback
// token; the Streamer reads it on the serving side and answers with a burst for that token, and a
// FrameCounter wakes the benchmark thread once the running total is reached. Both cases build
// their answers with FrameAnswer and finish one burst before asking for the next.
constexpr u32 kBurst = 512;  // answers per iteration: within the link's queue bound
constexpr u32 kFrameFixed = 120;  // 0/7 answer: data at 120, length at 68, token at 80

// A 0/7 answer of `size` bytes for `token`; `last` on the final one.
std::vector<u8> FrameAnswer(u32 size, u32 token, bool last) {
  std::vector<u8> m(size, 0x33);
  NetMsgHeader header(kNetCatAvi, 7, size, kNetFlagNoReply);
  std::memcpy(m.data(), &header, sizeof header);
  // Clears bytes 64 to 119, which still hold the 0x33 fill, so the fields not set below read as
  // zero.
  std::memset(m.data() + 64, 0, kFrameFixed - 64);
  m[64] = last ? 1 : 0;
  // `size` must be at least 120, or this unsigned subtraction wraps; 1024 gives a data length of
  // 904.
  const u32 length = size - kFrameFixed;
  std::memcpy(m.data() + 68, &length, 4);
  std::memcpy(m.data() + 80, &token, 4);
  return m;
}

// Sends a burst of answers for the token found at 64 of every request.
class Streamer final : public CListenCallBack, public CLinkCallBack {
 public:
  explicit Streamer(u32 size) : size_(size) {}
  CLinkCallBack* OnAccept(u32 listen, u32, const char*) override {
    // Kept because OnReceive needs the listen handle as well as the link to send.
    listen_ = listen;
    return this;
  }
  void OnReceive(u32 link, const u8* message, u32 length) override {
    // The token occupies bytes 64 to 67, so a shorter message cannot hold one.
    if (length < 68) return;
    u32 token = 0;
    std::memcpy(&token, message + 64, 4);
    const std::vector<u8> answer = FrameAnswer(size_, token, false);
    for (u32 i = 0; i < kBurst; ++i) {
      // Each send gets its own heap copy, since the buffer must outlive this call until OnSent
      // frees it.
      u8* copy = NetMsgDuplicate(answer.data(), size_);
      if (i + 1 == kBurst) copy[64] = 1;
      SendDescriptor desc{copy, size_, 0};
      // A result of 1 is retried after a yield, with the same copy.
      i32 r;
      while ((r = WsAsyncSend(listen_, link, &desc)) == 1) std::this_thread::yield();
      // On 0 the copy is left for OnSent to free; on other results it is freed here.
      if (r != 0) NetMsgFree(copy);
    }
  }
  void OnSent(u32, SendDescriptor* desc, u32) override { NetMsgFree(desc->message); }

 private:
  const u32 size_;
  std::atomic<u32> listen_{0};
};

// Counts the frames that reach it.
class FrameCounter final : public IQCallBack2 {
 public:
  uint32_t OnFrameRecord(VCallBackArgs* args) override {
    bytes_.fetch_add(args->length1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    // Skips the wakeup while the total is short of the target, so most frames of a burst cost no
    // notify.
    if (frames_ >= want_) cv_.notify_all();
    return 0;
  }
  bool WaitFor(u64 want) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set under the mutex that guards the count, so a burst that completed before this call is
    // seen at once. The target is cumulative: 512 for the first iteration, 1024 for the second.
    want_ = want;
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return frames_ >= want; });
  }
  std::atomic<u64> bytes_{0};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  u64 frames_ = 0;
  u64 want_ = 0;
};

void BM_StreamedAnswersToTheCallback(benchmark::State& state) {
  const u32 size = static_cast<u32>(state.range(0));
  WsInitialize(0);
  Streamer streamer(size);
  ListenOptions options = {};
  options.size = sizeof(options);
  options.accept_depth = 1;
  options.reuse_address = 1;
  options.bind_loopback = 1;
  const u32 listen = WsStartListen(&streamer, 0, 0, &options);
  const u32 transport = StartIocpClient();
  {
    // The inner scope destroys the link before the transport, the listener and the library are
    // shut down below.
    QDBasicClient link(0, nullptr, WsGetListenPort(listen), "127.0.0.1");
    link.StartLinkThread();
    link.OpenLink(transport);
    FrameCounter counter;
    u64 delivered = 0;
    for (auto _ : state) {
      const u32 token = link.RegisterCallback(&counter);  // one use: ended by the last answer
      u8* start = NetMsgAlloc(68);
      NetMsgHeader header(kNetCatAvi, 7, 68, kNetFlagNoReply);
      std::memcpy(start, &header, sizeof header);
      std::memcpy(start + 64, &token, 4);
      link.SendAndWait(start);
      delivered += kBurst;
      if (!counter.WaitFor(delivered)) {
        state.SkipWithError("answers were lost");
        break;
      }
    }
    state.counters["answers_per_s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    // Counts whole messages, fixed part included: at size 1024 a burst is 524288 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(delivered) * size);
  }
  StopIocpClient(transport);
  WsCloseListen(listen);
  WsUninitialize();
}

void BM_RawTcpSameBytes(benchmark::State& state) {
  const u32 size = static_cast<u32>(state.range(0));
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(listener, 1);
  // Binding to port 0 lets the kernel choose; this reads the chosen port back into `addr` for the
  // connect below.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread sender([listener, size] {
    const int peer = accept(listener, nullptr, nullptr);
    const int one = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const std::vector<u8> answer = FrameAnswer(size, 1, false);
    u8 ask[68];
    for (;;) {
      size_t got = 0;
      // TCP keeps no message boundaries, so a read may return only part of the 68 bytes.
      while (got < sizeof ask) {
        const ssize_t n = read(peer, ask + got, sizeof ask - got);
        if (n <= 0) {
          close(peer);
          return;
        }
        got += static_cast<size_t>(n);
      }
      for (u32 i = 0; i < kBurst; ++i) {
        if (write(peer, answer.data(), size) != static_cast<ssize_t>(size)) {
          close(peer);
          return;
        }
      }
    }
  });
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::vector<u8> buffer(size);
  // Stays zero, as the peer only counts the request's bytes and looks for no token.
  u8 ask[68] = {};
  u64 delivered = 0;
  for (auto _ : state) {
    if (write(client, ask, sizeof ask) != static_cast<ssize_t>(sizeof ask)) break;
    for (u32 i = 0; i < kBurst; ++i) {
      size_t got = 0;
      while (got < size) {
        const ssize_t n = read(client, buffer.data() + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      benchmark::DoNotOptimize(buffer.data());
    }
    delivered += kBurst;
  }
  // Must come before the join: the sender blocks in read until this close ends the connection.
  close(client);
  sender.join();
  close(listener);
  state.counters["answers_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(delivered) * size);
}

// Real time is used because much of the work runs on other threads. The sizes make bursts of 512
// KiB, 8 MiB and 24 MiB.
BENCHMARK(BM_RawTcpSameBytes)->Arg(1024)->Arg(16384)->Arg(49152)->UseRealTime();
BENCHMARK(BM_StreamedAnswersToTheCallback)->Arg(1024)->Arg(16384)->Arg(49152)->UseRealTime();

}  // namespace
