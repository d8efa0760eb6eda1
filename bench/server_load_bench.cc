// Sixteen links at once against a real server over loopback, beside a plain
// thread-per-link socket peer doing the same work in the same run: per-link
// throughput and its spread, process CPU per message, and the idle CPU of a
// server holding 1,000 open links. Rounds alternate server / plain; medians.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/echo_stream_handlers.h"
#include "bench/open_server.h"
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

using bench::ConnectLoopback;
using bench::Median;
using bench::ProcessCpuSeconds;
using bench::ReadFull;
using bench::WriteFull;
using Clock = std::chrono::steady_clock;

constexpr u32 kLinks = 16;
constexpr u32 kIdleLinks = 1000;
constexpr u32 kRounds = 5;
constexpr u32 kRequestSize = 72;
constexpr u32 kReplySize = 72;
constexpr u32 kChunk = 64 * 1024;
constexpr u32 kChunksPerStream = 16;  // 1 MiB per streamed request
constexpr auto kWarmUp = std::chrono::milliseconds(100);
constexpr auto kWindow = std::chrono::milliseconds(700);
constexpr auto kIdleWindow = std::chrono::seconds(11);  // spans a keep-alive pass (10 s)

void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::vector<u8> Request(u8 code) {
  std::vector<u8> message(kRequestSize, 0);
  const NetMsgHeader header(4, code, kRequestSize, 1);
  std::memcpy(message.data(), &header, sizeof(header));
  return message;
}

// The server in private folders with the two load handlers: 4/12 answers once,
// 4/18 streams kChunksPerStream pieces through the parked store.
class ServerFixture {
 public:
  ServerFixture() {
    plat::SetObjectNamespace("qdloadbench-" + std::to_string(getpid()));
    const std::string windows = dir_.path() + "/";
    g_strWindowsFolder = plat::ToWindowsPath(windows);
    g_strProgramFolder = g_strWindowsFolder;
    plat::SetProfileWindowsFolder(windows);
    plat::SetRegistryUserFolder(dir_.path());
    WsInitialize(0);
    server_ = std::make_unique<bench::OpenServer>();
    InstallEchoAndStreamHandlers(server_.get(), kRequestSize, kReplySize, kChunk, kChunksPerStream);
    ok_ = server_->Start(0, 0, kIdleLinks + 2 * kLinks, 0) != FALSE;
  }
  ~ServerFixture() {
    server_.reset();
    WsUninitialize();
  }
  ServerFixture(const ServerFixture&) = delete;
  ServerFixture& operator=(const ServerFixture&) = delete;
  bool ok() const { return ok_; }
  u16 port() { return server_->ListenPort(); }
  size_t links() { return server_->RecordCount(); }

 private:
  fixtures::TempDir dir_;
  std::unique_ptr<bench::OpenServer> server_;
  bool ok_ = false;
};

// What one round of the load measured.
struct RoundFigures {
  double rt_per_link_mean = 0;      // round trips per second of a round-trip link
  double rt_spread = 0;             // largest deviation from that mean, as a fraction
  double stream_mbps_mean = 0;      // MB/s of a streaming link
  double stream_spread = 0;
  double cpu_us_per_message = 0;    // process CPU / (round trips + stream pieces)
  bool ok = true;
};

// The load: kLinks blocking client sockets, each on its own thread. With
// `with_streams`, odd links stream (4/18) while even links make round trips
// (4/12); otherwise every link makes round trips. The window opens after a
// warm-up; each link's count is taken at its open and its close.
RoundFigures RunLoad(u16 port, bool with_streams) {
  RoundFigures figures;
  std::vector<int> fds;
  for (u32 i = 0; i < kLinks; ++i) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
      figures.ok = false;
      for (int f : fds) close(f);
      return figures;
    }
    fds.push_back(fd);
  }
  struct alignas(64) Counter {
    std::atomic<u64> value{0};
  };
  std::vector<Counter> counts(kLinks);
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (u32 i = 0; i < kLinks; ++i) {
    const bool streams = with_streams && (i % 2) == 1;
    threads.emplace_back([&, i, streams] {
      // A link that fails before the window closes spoils the round.
      const auto Fail = [&] {
        if (!stop.load()) failed = true;
      };
      const std::vector<u8> request = Request(streams ? 18 : 12);
      std::vector<u8> reply(streams ? kChunk : kReplySize);
      while (!stop.load(std::memory_order_relaxed)) {
        if (!WriteFull(fds[i], request.data(), request.size())) return Fail();
        const u32 pieces = streams ? kChunksPerStream : 1;
        for (u32 p = 0; p < pieces; ++p) {
          if (!ReadFull(fds[i], reply.data(), reply.size())) return Fail();
          counts[i].value.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  std::this_thread::sleep_for(kWarmUp);
  std::vector<u64> before(kLinks);
  const double cpu_before = ProcessCpuSeconds();
  const auto start = Clock::now();
  for (u32 i = 0; i < kLinks; ++i) before[i] = counts[i].value.load();
  std::this_thread::sleep_for(kWindow);
  std::vector<u64> after(kLinks);
  for (u32 i = 0; i < kLinks; ++i) after[i] = counts[i].value.load();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpu_before;
  stop = true;
  for (int fd : fds) shutdown(fd, SHUT_RDWR);
  for (auto& t : threads) t.join();
  for (int fd : fds) close(fd);

  u64 messages = 0;
  std::vector<double> rt, stream;
  for (u32 i = 0; i < kLinks; ++i) {
    const u64 n = after[i] - before[i];
    messages += n;
    if (with_streams && (i % 2) == 1)
      stream.push_back(static_cast<double>(n) * kChunk / seconds / 1e6);
    else
      rt.push_back(static_cast<double>(n) / seconds);
  }
  const auto mean_and_spread = [](const std::vector<double>& values, double* mean, double* spread) {
    if (values.empty()) return;
    double sum = 0;
    for (double v : values) sum += v;
    *mean = sum / static_cast<double>(values.size());
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    *spread = *mean > 0 ? std::max(*high - *mean, *mean - *low) / *mean : 0;
  };
  mean_and_spread(rt, &figures.rt_per_link_mean, &figures.rt_spread);
  mean_and_spread(stream, &figures.stream_mbps_mean, &figures.stream_spread);
  figures.cpu_us_per_message = messages > 0 ? cpu * 1e6 / static_cast<double>(messages) : 0;
  figures.ok = !failed.load();
  return figures;
}

double Largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Rounds alternate: the server, then the plain peer; each counter is the
// median of its rounds (the *_worst spreads: the worst round's).
void RunAlternating(benchmark::State& state, bool with_streams) {
  RaiseFileLimit();
  ServerFixture server;
  if (!server.ok()) return state.SkipWithError("server did not start");
  bench::PlainPeer plain(kRequestSize, kReplySize, kChunk, kChunksPerStream);
  std::vector<double> s_rt, s_mbps, s_cpu, p_rt, p_mbps, p_cpu;
  std::vector<double> s_rt_spread, s_stream_spread, p_rt_spread, p_stream_spread;
  for (auto _ : state) {
    for (u32 round = 0; round < kRounds; ++round) {
      const RoundFigures s = RunLoad(server.port(), with_streams);
      const RoundFigures p = RunLoad(plain.port(), with_streams);
      if (!s.ok || !p.ok) return state.SkipWithError("a link failed");
      s_rt.push_back(s.rt_per_link_mean);
      s_mbps.push_back(s.stream_mbps_mean);
      s_cpu.push_back(s.cpu_us_per_message);
      p_rt.push_back(p.rt_per_link_mean);
      p_mbps.push_back(p.stream_mbps_mean);
      p_cpu.push_back(p.cpu_us_per_message);
      s_rt_spread.push_back(s.rt_spread);
      s_stream_spread.push_back(s.stream_spread);
      p_rt_spread.push_back(p.rt_spread);
      p_stream_spread.push_back(p.stream_spread);
    }
  }
  const double srt = Median(s_rt), prt = Median(p_rt);
  state.counters["rt_per_link_per_s"] = srt;
  state.counters["rt_per_link_per_s_plain"] = prt;
  state.counters["rt_ratio"] = prt > 0 ? srt / prt : 0;
  state.counters["rt_spread"] = Median(s_rt_spread);
  state.counters["rt_spread_worst"] = Largest(s_rt_spread);
  state.counters["rt_spread_plain"] = Median(p_rt_spread);
  if (with_streams) {
    const double smb = Median(s_mbps), pmb = Median(p_mbps);
    state.counters["stream_MBps_per_link"] = smb;
    state.counters["stream_MBps_per_link_plain"] = pmb;
    state.counters["stream_ratio"] = pmb > 0 ? smb / pmb : 0;
    state.counters["stream_spread"] = Median(s_stream_spread);
    state.counters["stream_spread_worst"] = Largest(s_stream_spread);
    state.counters["stream_spread_plain"] = Median(p_stream_spread);
  }
  const double scpu = Median(s_cpu), pcpu = Median(p_cpu);
  state.counters["cpu_us_per_msg"] = scpu;
  state.counters["cpu_us_per_msg_plain"] = pcpu;
  state.counters["cpu_ratio"] = pcpu > 0 ? scpu / pcpu : 0;
}

void BM_Load16RoundTrips(benchmark::State& state) { RunAlternating(state, false); }
BENCHMARK(BM_Load16RoundTrips)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Load16RoundTripsAndStreams(benchmark::State& state) { RunAlternating(state, true); }
BENCHMARK(BM_Load16RoundTripsAndStreams)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Process CPU over a window in which nothing is sent, in ms of CPU per second.
double IdleCpuMsPerSecond() {
  const double cpu_before = ProcessCpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(kIdleWindow);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return (ProcessCpuSeconds() - cpu_before) * 1000.0 / seconds;
}

// A thousand accepted links that send nothing: the server's idle CPU beside a
// plain epoll thread holding as many accepted sockets.
void BM_Idle1000Links(benchmark::State& state) {
  RaiseFileLimit();
  ServerFixture server;
  if (!server.ok()) return state.SkipWithError("server did not start");
  std::vector<double> s_idle, p_idle;
  for (auto _ : state) {
    for (u32 round = 0; round < 2; ++round) {
      {
        std::vector<int> fds;
        for (u32 i = 0; i < kIdleLinks; ++i) {
          const int fd = ConnectLoopback(server.port());
          if (fd < 0) break;
          fds.push_back(fd);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (server.links() < fds.size() && Clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool all = fds.size() == kIdleLinks && server.links() >= kIdleLinks;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // accept work settles
        if (all) s_idle.push_back(IdleCpuMsPerSecond());
        for (int fd : fds) close(fd);
        if (!all) return state.SkipWithError("the server did not hold 1,000 links");
        while (server.links() > 0 && Clock::now() < deadline + std::chrono::seconds(30))
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      {
        // The plain form: one thread in epoll_wait over the accepted sockets.
        const int listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listen_fd, 1024);
        socklen_t length = sizeof(address);
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
        std::vector<int> fds, accepted;
        for (u32 i = 0; i < kIdleLinks; ++i) {
          const int fd = ConnectLoopback(ntohs(address.sin_port));
          if (fd < 0) break;
          fds.push_back(fd);
          const int a = accept(listen_fd, nullptr, nullptr);
          if (a >= 0) accepted.push_back(a);
        }
        const int epoll_fd = epoll_create1(0);
        for (int a : accepted) {
          epoll_event event{};
          event.events = EPOLLIN;
          event.data.fd = a;
          epoll_ctl(epoll_fd, EPOLL_CTL_ADD, a, &event);
        }
        std::atomic<bool> stop{false};
        std::thread poller([&] {
          epoll_event events[64];
          while (!stop.load()) epoll_wait(epoll_fd, events, 64, 1000);
        });
        p_idle.push_back(IdleCpuMsPerSecond());
        stop = true;
        poller.join();
        close(epoll_fd);
        for (int fd : fds) close(fd);
        for (int a : accepted) close(a);
        close(listen_fd);
      }
    }
  }
  state.counters["idle_cpu_ms_per_s"] = Median(s_idle);
  state.counters["idle_cpu_ms_per_s_plain"] = Median(p_idle);
}
BENCHMARK(BM_Idle1000Links)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
