// Round-trip cost of NetWeave.so over loopback: a client sends one message, an echo
// server sends it back, and the client waits for the reply (small and 64 KiB messages);
// by WsAsyncSend on both sides, and by WsSendNow, which finishes a send within the call.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/plain_sockets.h"
#include "NetWeave.h"

namespace {

// Sends every received message back from a fresh copy, freed in OnSent.
class EchoServer final : public CListenCallBack, public CLinkCallBack {
 public:
  explicit EchoServer(bool now) : now_(now) {}
  CLinkCallBack* OnAccept(u32 listen, u32, const char*) override {
    listen_ = listen;
    return this;
  }
  void OnReceive(u32 link, const u8* message, u32 length) override {
    u8* copy = new u8[length];
    std::memcpy(copy, message, length);
    SendDescriptor desc{copy, length, 0};
    const i32 r = now_ ? WsSendNow(listen_, link, &desc) : WsAsyncSend(listen_, link, &desc);
    if (r != 0) delete[] copy;  // refused, or finished within the call (2)
  }
  void OnSent(u32, SendDescriptor* desc, u32) override {
    delete[] static_cast<u8*>(desc->message);
  }

 private:
  const bool now_;
  std::atomic<u32> listen_{0};
};

// Counts replies and finished sends; the caller waits for both before reusing its buffer.
class Client final : public CLinkCallBack {
 public:
  void OnReceive(u32, const u8*, u32) override { Bump(replies_); }
  void OnSent(u32, SendDescriptor*, u32) override { Bump(sent_); }
  void SentNow() { Bump(sent_); }
  void Wait(u64 count) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return replies_ >= count && sent_ >= count; });
  }

 private:
  void Bump(u64& counter) {
    std::lock_guard<std::mutex> lk(mu_);
    ++counter;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  u64 replies_ = 0;  // guarded by mu_
  u64 sent_ = 0;     // guarded by mu_
};

void RoundTrip(benchmark::State& state, bool now) {
  const u32 size = static_cast<u32>(state.range(0));
  WsInitialize(0);
  EchoServer server(now);
  Client client;
  ListenOptions options{16, 1, 0, 1, 1, 0, {0, 0, 0}};
  const u32 listen = WsStartListen(&server, 0, 0, &options);
  const u32 transport = StartIocpClient();
  const u32 link = WsConnect(transport, &client, "127.0.0.1", WsGetListenPort(listen));
  if (link == 0) {
    state.SkipWithError("no link");
    return;
  }
  std::vector<u8> message(size, 0x5A);
  std::memcpy(message.data() + 8, &size, 4);
  u64 count = 0;
  for (auto _ : state) {
    SendDescriptor desc{message.data(), size, 0};
    const i32 r = now ? WsSendNow(transport, link, &desc) : WsAsyncSend(transport, link, &desc);
    if (r == 2) {
      client.SentNow();
    } else if (r != 0) {
      state.SkipWithError("send refused");
      break;
    }
    client.Wait(++count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
  WsCloseHandle(transport, link);
  StopIocpClient(transport);
  WsCloseListen(listen);
  WsUninitialize();
}

void BM_RoundTrip(benchmark::State& state) { RoundTrip(state, false); }
BENCHMARK(BM_RoundTrip)->Arg(80)->Arg(64 * 1024)->UseRealTime();

void BM_RoundTripSendNow(benchmark::State& state) { RoundTrip(state, true); }
BENCHMARK(BM_RoundTripSendNow)->Arg(80)->Arg(64 * 1024)->UseRealTime();

}  // namespace

// Baseline for the figures above: the same round trip over plain blocking sockets, with
// one echo thread and no transport in between.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using bench::ReadFull;
using bench::WriteFull;

void BM_RoundTripPlainSockets(benchmark::State& state) {
  const u32 size = static_cast<u32>(state.range(0));
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(lfd, 1);
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread echo([lfd, size] {
    int fd = accept(lfd, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<u8> buf(size);
    while (ReadFull(fd, buf.data(), size) && WriteFull(fd, buf.data(), size)) {
    }
    close(fd);
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<u8> message(size, 0x5A), reply(size);
  for (auto _ : state) {
    if (!WriteFull(fd, message.data(), size) || !ReadFull(fd, reply.data(), size)) {
      state.SkipWithError("socket failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
  close(fd);
  echo.join();
  close(lfd);
}
BENCHMARK(BM_RoundTripPlainSockets)->Arg(80)->Arg(64 * 1024)->UseRealTime();

}  // namespace
