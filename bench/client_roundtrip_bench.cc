// Round trips per second of the client link's send-and-wait (event token, send,
// reply stored and handed to its caller) against a local responder, beside the
// same exchange over a plain TCP socket and over the bare transport, measured in
// the same run. The ratio counters compare each with the plain socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "NetWeave.h"
#include "bench/busy_cores.h"
#include "client/qd_basic_client.h"
#include "core/app_folders.h"
#include "platform/path_map.h"
#include "protocol/net_msg.h"
#include "tests/fixtures/temp_dir.h"

namespace {

constexpr u32 kRequestSize = 68;

// Answers every request with a reply of the same size that copies its header.
class Responder final : public CListenCallBack, public CLinkCallBack {
 public:
  CLinkCallBack* OnAccept(u32 listen, u32, const char*) override {
    listen_ = listen;
    return this;
  }
  void OnReceive(u32 link, const u8* message, u32 length) override {
    u8* reply = NetMsgDuplicate(message, length);
    if (reply == nullptr) return;
    reinterpret_cast<NetMsgHeader*>(reply)->InitFromRequest(*reinterpret_cast<const NetMsgHeader*>(message), length);
    SendDescriptor desc{reply, length, 0};
    if (WsAsyncSend(listen_, link, &desc) != 0) NetMsgFree(reply);
  }
  void OnSent(u32, SendDescriptor* desc, u32) override { NetMsgFree(desc->message); }

 private:
  std::atomic<u32> listen_{0};
};

struct Fixture {
  Fixture() {
    WsInitialize(0);
    ListenOptions options = {};
    options.size = sizeof(options);
    options.accept_depth = 1;
    options.reuse_address = 1;
    options.bind_loopback = 1;
    listen = WsStartListen(&responder, 0, 0, &options);
    port = WsGetListenPort(listen);
    transport = StartIocpClient();
  }
  ~Fixture() {
    StopIocpClient(transport);
    WsCloseListen(listen);
    WsUninitialize();
  }
  Responder responder;
  u32 listen = 0;
  u16 port = 0;
  u32 transport = 0;
};

void BM_RawTcpRoundTrip(benchmark::State& state) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread echo([listener] {
    const int peer = accept(listener, nullptr, nullptr);
    const int one = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    u8 buffer[kRequestSize];
    for (;;) {
      size_t got = 0;
      while (got < kRequestSize) {
        const ssize_t n = read(peer, buffer + got, kRequestSize - got);
        if (n <= 0) {
          close(peer);
          return;
        }
        got += static_cast<size_t>(n);
      }
      if (write(peer, buffer, kRequestSize) != static_cast<ssize_t>(kRequestSize)) break;
    }
    close(peer);
  });
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  u8 buffer[kRequestSize] = {};
  for (auto _ : state) {
    if (write(client, buffer, kRequestSize) != static_cast<ssize_t>(kRequestSize)) break;
    size_t got = 0;
    while (got < kRequestSize) {
      const ssize_t n = read(client, buffer + got, kRequestSize - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  close(client);
  echo.join();
  close(listener);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The bare transport: the caller waits on a condition variable for the reply.
class WaitingClient final : public CLinkCallBack {
 public:
  void OnReceive(u32, const u8*, u32) override { Bump(replies_); }
  void OnSent(u32, SendDescriptor* desc, u32) override {
    NetMsgFree(desc->message);
    Bump(sent_);
  }
  void Wait(u64 count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return replies_ >= count && sent_ >= count; });
  }

 private:
  void Bump(u64& counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counter;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  u64 replies_ = 0;
  u64 sent_ = 0;
};

void BM_TransportRoundTrip(benchmark::State& state) {
  Fixture fixture;
  WaitingClient client;
  const u32 link = WsConnect(fixture.transport, &client, "127.0.0.1", fixture.port);
  u64 n = 0;
  for (auto _ : state) {
    u8* request = NetMsgAlloc(kRequestSize);
    NetMsgHeader header(5, 11, kRequestSize, kNetFlagWantReply);
    std::memcpy(request, &header, sizeof(header));
    SendDescriptor desc{request, kRequestSize, 0};
    if (WsAsyncSend(fixture.transport, link, &desc) != 0) {
      NetMsgFree(request);
      state.SkipWithError("send failed");
      break;
    }
    client.Wait(++n);
  }
  WsCloseHandle(fixture.transport, link);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SendAndWaitRoundTrip(benchmark::State& state) {
  Fixture fixture;
  QDBasicClient link(0, nullptr, fixture.port, "127.0.0.1");
  if (!link.OpenLink(fixture.transport)) {
    state.SkipWithError("no link");
    return;
  }
  for (auto _ : state) {
    u8* request = NetMsgAlloc(kRequestSize);
    NetMsgHeader header(5, 11, kRequestSize, kNetFlagWantReply);
    std::memcpy(request, &header, sizeof(header));
    if (link.SendAndWait(request) != kClientSendDone) {
      state.SkipWithError("send failed");
      break;
    }
    const u8* reply = link.GetReply();
    benchmark::DoNotOptimize(reply);
    link.ReleaseReply();
    if (reply == nullptr) {
      state.SkipWithError("no reply");
      break;
    }
  }
  link.ShutdownLink();
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RawTcpRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TransportRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SendAndWaitRoundTrip)->UseRealTime()->MinTime(1.0);

// The caller's spin on and off, with the machine as it is and with a busy-loop
// process on every core: args (SpinMicroseconds, busy); the link reads the
// setting from a program folder of its own. Compare each with
// BM_RawTcpRoundTripUnderLoad of the same busy arg in the same run.
void BM_SendAndWaitSpin(benchmark::State& state) {
  bench::BusyCores busy(state.range(1) != 0);
  fixtures::TempDir dir;
  dir.WriteFile("QenLan.ini", "[Performance]\nSpinMicroseconds=" + std::to_string(state.range(0)) + "\n");
  const std::string saved = g_strProgramFolder;
  g_strProgramFolder = plat::ToWindowsPath(dir.path() + "/");
  BM_SendAndWaitRoundTrip(state);
  g_strProgramFolder = saved;
}
BENCHMARK(BM_SendAndWaitSpin)
    ->ArgsProduct({{0, 50, 200}, {0, 1}})
    ->ArgNames({"spin_us", "busy"})
    ->UseRealTime()
    ->MinTime(0.5);

void BM_RawTcpRoundTripUnderLoad(benchmark::State& state) {
  bench::BusyCores busy(state.range(0) != 0);
  BM_RawTcpRoundTrip(state);
}
BENCHMARK(BM_RawTcpRoundTripUnderLoad)->Arg(0)->Arg(1)->ArgName("busy")->UseRealTime()->MinTime(0.5);

}  // namespace
