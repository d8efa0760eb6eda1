// The server worker over loopback: round trips of a small request through the
// receipt checks, the queue, the worker and a handler's reply, and the bytes per
// second of a reply streamed through the parked store (result 2). Each is
// measured beside plain blocking sockets (an echo, a stream) in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/busy_cores.h"
#include "bench/echo_stream_handlers.h"
#include "bench/plain_sockets.h"
#include "companions/NetWeave/NetWeave.h"
#include "core/app_folders.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "server/qd_server.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using bench::Median;
using bench::ReadFull;
using bench::WriteFull;

constexpr u32 kRequestSize = 72;
constexpr u32 kReplySize = 72;
constexpr u32 kChunk = 64 * 1024;
constexpr u32 kChunksPerStream = 256;  // 16 MiB per streamed request

// Counts what arrives; a waiter wakes when a count is reached.
class CountingClient final : public CLinkCallBack {
 public:
  void OnReceive(u32, const u8*, u32 length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++messages_;
    bytes_ += length;
    cv_.notify_all();
  }
  void OnSent(u32, SendDescriptor*, u32) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sent_;
    cv_.notify_all();
  }
  void WaitMessages(u64 count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return messages_ >= count && sent_ >= sent_wanted_; });
  }
  void ExpectSent(u64 count) {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_wanted_ = count;
  }
  u64 bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  u64 messages_ = 0;
  u64 bytes_ = 0;
  u64 sent_ = 0;
  u64 sent_wanted_ = 0;
};

// A server on a free loopback port in private folders, with the two bench
// handlers: 4/12 answers once, 4/18 streams kChunksPerStream replies.
class BenchServer {
 public:
  // spin_us >= 0: the worker's SpinMicroseconds setting; < 0 its default.
  explicit BenchServer(int spin_us = -1) {
    plat::SetObjectNamespace("qdbench-" + std::to_string(getpid()));
    const std::string windows = dir_.path() + "/";
    g_strWindowsFolder = plat::ToWindowsPath(windows);
    g_strProgramFolder = g_strWindowsFolder;
    plat::SetProfileWindowsFolder(windows);
    plat::SetRegistryUserFolder(dir_.path());
    if (spin_us >= 0)
      dir_.WriteFile("QenLan.ini", "[Performance]\nSpinMicroseconds=" + std::to_string(spin_us) + "\n");
    WsInitialize(0);
    // The library sets the transport's polling from the same setting at its start.
    WsSetSpinMicroseconds(spin_us >= 0 ? static_cast<u32>(spin_us) : 50);
    server_ = std::make_unique<QDServer>(1, nullptr, 0);  // storage mode: loopback only
    InstallEchoAndStreamHandlers(server_.get(), kRequestSize, kReplySize, kChunk, kChunksPerStream);
    ok_ = server_->Start(0, 0, 0, 0) != FALSE;
    port_ = server_->ListenPort();
  }
  ~BenchServer() {
    server_.reset();
    WsUninitialize();
  }
  bool ok() const { return ok_; }
  u16 port() const { return port_; }

 private:
  fixtures::TempDir dir_;
  std::unique_ptr<QDServer> server_;
  bool ok_ = false;
  u16 port_ = 0;
};

std::vector<u8> Request(u8 code) {
  std::vector<u8> message(kRequestSize, 0);
  const NetMsgHeader header(4, code, kRequestSize, 1);
  std::memcpy(message.data(), &header, sizeof(header));
  return message;
}

// A client link to the bench server. Sends go out with WsSendNow, as the library's
// own client sends: most finish within the call and owe no OnSent.
class BenchLink {
 public:
  explicit BenchLink(u16 port)
      : transport_(StartIocpClient()), link_(WsConnect(transport_, &client_, "127.0.0.1", port)) {}
  ~BenchLink() { StopIocpClient(transport_); }
  bool ok() const { return link_ != 0; }
  CountingClient& client() { return client_; }

  // Sends the message; false when it is refused.
  bool Send(std::vector<u8>& message) {
    SendDescriptor desc{message.data(), message.size(), 0};
    const i32 result = WsSendNow(transport_, link_, &desc);
    if (result == 0) client_.ExpectSent(++owed_);
    return result == 0 || result == 2;
  }
  // `count` round trips of request 4/12; false when a send is refused.
  bool RoundTrips(u64 count) {
    std::vector<u8> message = Request(12);
    for (u64 i = 0; i < count; ++i) {
      if (!Send(message)) return false;
      client_.WaitMessages(++received_);
    }
    return true;
  }
  // One streamed request 4/18 and its kChunksPerStream answers.
  bool Stream() {
    std::vector<u8> message = Request(18);
    if (!Send(message)) return false;
    received_ += kChunksPerStream;
    client_.WaitMessages(received_);
    return true;
  }

 private:
  CountingClient client_;
  const u32 transport_;
  const u32 link_;
  u64 owed_ = 0;
  u64 received_ = 0;
};

// Round trips of request 4/12 through the worker of `server`.
void TimeServerRoundTrips(benchmark::State& state, const BenchServer& server) {
  if (!server.ok()) return state.SkipWithError("server did not start");
  BenchLink link(server.port());
  if (!link.ok()) return state.SkipWithError("no link");
  for (auto _ : state) {
    if (!link.RoundTrips(1)) return state.SkipWithError("send refused");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ServerRoundTrip(benchmark::State& state) {
  BenchServer server;
  TimeServerRoundTrips(state, server);
}
BENCHMARK(BM_ServerRoundTrip)->UseRealTime();

void BM_ServerStream(benchmark::State& state) {
  BenchServer server;
  if (!server.ok()) return state.SkipWithError("server did not start");
  BenchLink link(server.port());
  if (!link.ok()) return state.SkipWithError("no link");
  for (auto _ : state) {
    if (!link.Stream()) return state.SkipWithError("send refused");
  }
  state.SetBytesProcessed(static_cast<int64_t>(link.client().bytes()));
}
BENCHMARK(BM_ServerStream)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- Plain sockets, for the baseline -------------------------------------------------

// A connected loopback pair: the accepted side runs `peer` on its own thread.
class SocketPair {
 public:
  template <typename Peer>
  explicit SocketPair(Peer peer) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listen_fd_, 1);
    socklen_t length = sizeof(address);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    thread_ = std::thread([this, peer] {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      peer(fd);
      close(fd);
    });
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~SocketPair() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    close(listen_fd_);
  }
  int fd() const { return fd_; }

 private:
  int listen_fd_ = -1;
  int fd_ = -1;
  std::thread thread_;
};

// Round trips of the same bytes through a plain socket peer that echoes them.
void TimePlainEchoRoundTrips(benchmark::State& state) {
  SocketPair pair([](int fd) {
    std::vector<u8> buffer(kRequestSize);
    while (ReadFull(fd, buffer.data(), kRequestSize) && WriteFull(fd, buffer.data(), kReplySize)) {
    }
  });
  std::vector<u8> message = Request(12);
  std::vector<u8> reply(kReplySize);
  for (auto _ : state) {
    if (!WriteFull(pair.fd(), message.data(), kRequestSize) ||
        !ReadFull(pair.fd(), reply.data(), kReplySize))
      return state.SkipWithError("socket failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_PlainEchoRoundTrip(benchmark::State& state) { TimePlainEchoRoundTrips(state); }
BENCHMARK(BM_PlainEchoRoundTrip)->UseRealTime();

// The peer answers each request with kChunksPerStream chunks of kChunk bytes.
void BM_PlainStream(benchmark::State& state) {
  SocketPair pair([](int fd) {
    std::vector<u8> request(kRequestSize);
    std::vector<u8> chunk(kChunk, 0x5A);
    while (ReadFull(fd, request.data(), kRequestSize)) {
      for (u32 i = 0; i < kChunksPerStream; ++i)
        if (!WriteFull(fd, chunk.data(), kChunk)) return;
    }
  });
  std::vector<u8> message = Request(18);
  std::vector<u8> chunk(kChunk);
  u64 bytes = 0;
  for (auto _ : state) {
    if (!WriteFull(pair.fd(), message.data(), kRequestSize)) return state.SkipWithError("socket failed");
    for (u32 i = 0; i < kChunksPerStream; ++i) {
      if (!ReadFull(pair.fd(), chunk.data(), kChunk)) return state.SkipWithError("socket failed");
      bytes += kChunk;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlainStream)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- Alternating rounds: the server and plain sockets side by side --------------------

// Wall seconds of `body` (-1 when it failed); the process's CPU seconds in *cpu.
double SecondsOf(const std::function<bool()>& body, double* cpu = nullptr) {
  const double cpu_start = bench::ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (!body()) return -1;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (cpu != nullptr) *cpu = bench::ProcessCpuSeconds() - cpu_start;
  return wall;
}

// A blocking client on a plain socket, of the bench server or of a plain peer: the
// same client for both, so that a comparison shows the serving side's own cost.
class PlainClient {
 public:
  explicit PlainClient(u16 port) : fd_(bench::ConnectLoopback(port)) {}
  ~PlainClient() { close(fd_); }
  bool ok() const { return fd_ >= 0; }

  bool RoundTrips(u64 count, const std::vector<u8>& request) {
    for (u64 i = 0; i < count; ++i) {
      if (!WriteFull(fd_, request.data(), request.size()) || !reader_.Read(fd_, 1)) return false;
    }
    return true;
  }
  bool Stream(const std::vector<u8>& request) {
    return WriteFull(fd_, request.data(), request.size()) && reader_.Read(fd_, kChunksPerStream);
  }

 private:
  const int fd_;
  bench::FramedReader reader_;
};

// Seven rounds, each a server run then a plain-socket run of the same work, both
// driven by the same blocking client: round trips (µs each) and 16 MiB streams
// (GB/s); with the machine as it is or a busy-loop process on every core, and with
// the spin setting (the worker's and the network threads') at its default or off
// (args). Counters: the medians and their ratios (plain / server for time, server /
// plain for throughput; 1.0 = as fast as plain sockets), and the process's CPU time
// per round trip.
void BM_AlternatingRounds(benchmark::State& state) {
  constexpr int kRounds = 7;
  const bool busy = state.range(0) != 0;
  const u64 trips = busy ? 500 : 5000;
  constexpr int kStreams = 8;
  bench::BusyCores cores(busy);
  BenchServer server(static_cast<int>(state.range(1)));
  if (!server.ok()) return state.SkipWithError("server did not start");
  bench::PlainPeer peer(kRequestSize, kReplySize, kChunk, kChunksPerStream);
  PlainClient link(server.port());
  PlainClient plain(peer.port());
  if (!link.ok() || !plain.ok()) return state.SkipWithError("no link");
  const std::vector<u8> request = Request(12);
  const std::vector<u8> stream_request = Request(18);
  std::vector<double> server_us, plain_us, server_gbps, plain_gbps, server_cpu_us, plain_cpu_us;
  const double stream_bytes = double(kStreams) * kChunksPerStream * kChunk;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double s_cpu = 0, p_cpu = 0;
      const double s = SecondsOf([&] { return link.RoundTrips(trips, request); }, &s_cpu);
      const double p = SecondsOf([&] { return plain.RoundTrips(trips, request); }, &p_cpu);
      const double ss = SecondsOf([&] {
        for (int i = 0; i < kStreams; ++i)
          if (!link.Stream(stream_request)) return false;
        return true;
      });
      const double ps = SecondsOf([&] {
        for (int i = 0; i < kStreams; ++i)
          if (!plain.Stream(stream_request)) return false;
        return true;
      });
      if (s < 0 || p < 0 || ss < 0 || ps < 0) return state.SkipWithError("a link failed");
      server_us.push_back(s * 1e6 / double(trips));
      server_cpu_us.push_back(s_cpu * 1e6 / double(trips));
      plain_cpu_us.push_back(p_cpu * 1e6 / double(trips));
      plain_us.push_back(p * 1e6 / double(trips));
      server_gbps.push_back(stream_bytes / ss / 1e9);
      plain_gbps.push_back(stream_bytes / ps / 1e9);
    }
  }
  state.counters["rt_us"] = Median(server_us);
  state.counters["rt_plain_us"] = Median(plain_us);
  state.counters["rt_ratio"] = Median(plain_us) / Median(server_us);
  // CPU of the whole process (client, server and every thread) per round trip.
  state.counters["rt_cpu_us"] = Median(server_cpu_us);
  state.counters["rt_cpu_plain_us"] = Median(plain_cpu_us);
  state.counters["stream_GBps"] = Median(server_gbps);
  state.counters["stream_plain_GBps"] = Median(plain_gbps);
  state.counters["stream_ratio"] = Median(server_gbps) / Median(plain_gbps);
}
BENCHMARK(BM_AlternatingRounds)
    ->ArgsProduct({{0, 1}, {50, 0}})
    ->ArgNames({"busy", "spin_us"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
