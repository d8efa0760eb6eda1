// Recorded-video playback over loopback: one play stream (0/7) of 100 KB frames
// from a real server, beside plain blocking sockets carrying the same bytes in
// the same run; and 16 concurrent play streams with each stream's throughput
// and the CPU the server's worker spends per stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/plain_sockets.h"
#include "companions/NetWeave/NetWeave.h"
#include "core/app_folders.h"
#include "core/dmipc_interface.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "protocol/avi_messages.h"
#include "server/qd_server.h"
#include "server/server_hooks.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/media_writer.h"

namespace {

constexpr u32 kFrames = 300;
constexpr u32 kFrameBytes = 100 * 1024;
constexpr u32 kStreams = 16;

// Module hooks without modules: a drive-notice object that does nothing.
class BenchHooks : public ServerHooks, public DMIPCInterface {
 public:
  BOOL LoadDbMan() override { return TRUE; }
  void UnloadDbMan() override {}
  DMIPCInterface* CreateDMIPC(u32) override { return this; }
  BOOL StartDMIPC(DMIPCInterface*, u32) override { return TRUE; }
  void ReleaseDMIPC(DMIPCInterface** ipc) override { *ipc = nullptr; }
  u32 CrypInit(u32, u32) override { return 1; }
  void CrypUninit(u32) override {}
  void CryptDestroyKey(u32) override {}
  void ReleaseTalker(i32, BOOL) override {}
  void NotifyDriveAccess(const char*, BOOL) override {}
};

// A server whose links are logged in with every camera as they are accepted.
class BenchAviServer : public QDServer {
 public:
  BenchAviServer(const QDServerOptions& options) : QDServer(0, nullptr, 0, options) {}
  ~BenchAviServer() override { Shutdown(); }
  CLinkCallBack* OnAccept(u32 listen, u32 link, const char* peer) override {
    CLinkCallBack* callback = QDServer::OnAccept(listen, link, peer);
    ServerLockScope lock(this);
    if (ClientRecord* record = FindRecord(link)) {
      record->login_state = 1;
      for (u16& w : record->user.camera_mask0) w = 0xFFFF;
    }
    return callback;
  }
};

// The worker thread's CPU time in seconds (from /proc).
double ThreadCpuSeconds(u32 tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class Fixture {
 public:
  Fixture() {
    plat::SetObjectNamespace("qdavibench-" + std::to_string(getpid()));
    const std::string windows = dir_.path() + "/";
    g_strWindowsFolder = plat::ToWindowsPath(windows);
    g_strProgramFolder = g_strWindowsFolder;
    plat::SetProfileWindowsFolder(windows);
    plat::SetRegistryUserFolder(dir_.path());
    samplegen::AviRecipe recipe;
    recipe.frames = kFrames;
    recipe.key_interval = 1;  // every frame padded to the size below
    recipe.key_frame_bytes = kFrameBytes;
    const std::string native = windows + "CAM01/20090102/Event20090102030405000.Avi";
    samplegen::WriteBytes(native, samplegen::BuildAviImage(recipe));
    path_ = plat::ToWindowsPath(native);
    WsInitialize(0);
    QDServerOptions options;
    options.hooks = &hooks_;
    options.timing.key_pool_size = 0;
    server_ = std::make_unique<BenchAviServer>(options);
    ok_ = server_->Start(0, 0, 0, 0) != FALSE;
  }
  ~Fixture() {
    server_.reset();
    WsUninitialize();
  }
  bool ok() const { return ok_; }
  u16 port() { return server_->ListenPort(); }
  u32 worker_tid() const { return server_->ThreadId(); }
  const std::string& path() const { return path_; }

 private:
  fixtures::TempDir dir_;
  BenchHooks hooks_;
  std::unique_ptr<BenchAviServer> server_;
  std::string path_;
  bool ok_ = false;
};

// One client link: opens the recording, then plays it and counts the answers.
class PlayClient final : public CLinkCallBack {
 public:
  void OnReceive(u32, const u8* message, u32 length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const NetMsg msg(message, length);
    if (msg.Code() == 0) {
      msg.ReadU32(68, &handle_);
    } else if (msg.Code() == 7) {
      ++frames_;
      bytes_ += length;
      arrivals_.push_back({std::chrono::steady_clock::now(), bytes_});
      if (length > 64 && message[64] != 0) {
        done_ = true;
        end_ = std::chrono::steady_clock::now();
      }
    }
    cv_.notify_all();
  }
  void OnSent(u32, SendDescriptor* desc, u32) override { NetMsgFree(desc->message); }

  bool Connect(u32 transport, u16 port, const std::string& path) {
    transport_ = transport;
    link_ = WsConnect(transport, this, "127.0.0.1", port);
    if (link_ == 0) return false;
    if (!Send(BuildMsgAvi8Req(1, kAviKeyListNone, 0, path))) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return handle_ != 0; });
  }
  bool Play() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_ = bytes_ = 0;
      arrivals_.clear();
      arrivals_.reserve(kFrames);
      done_ = false;
      start_ = std::chrono::steady_clock::now();
    }
    return Send(BuildAviPlayReq(7, kAviForward, 0, 0, 0, -1, handle_, 1, QD_Time()));
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; });
  }
  double Seconds() { return std::chrono::duration<double>(end_ - start_).count(); }
  using Clock = std::chrono::steady_clock;
  Clock::time_point end() { return end_; }
  // Bytes that arrived within [from, to].
  u64 BytesBetween(Clock::time_point from, Clock::time_point to) {
    u64 before = 0, upto = 0;
    for (const auto& [at, total] : arrivals_) {
      if (at < from) before = total;
      if (at <= to) upto = total;
    }
    return upto - before;
  }
  u64 bytes() { return bytes_; }
  u64 frames() { return frames_; }
  void Close() { WsCloseHandle(transport_, link_); }

 private:
  bool Send(NetMsgPtr message) {
    if (message == nullptr) return false;
    u32 size;
    std::memcpy(&size, message.get() + 8, 4);
    SendDescriptor desc{message.get(), size, 0};
    if (WsAsyncSend(transport_, link_, &desc) != 0) return false;
    message.release();  // freed in OnSent
    return true;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  u32 transport_ = 0, link_ = 0, handle_ = 0;
  u64 frames_ = 0, bytes_ = 0;
  std::vector<std::pair<std::chrono::steady_clock::time_point, u64>> arrivals_;
  bool done_ = false;
  std::chrono::steady_clock::time_point start_, end_;
};

void BM_AviPlayStream(benchmark::State& state) {
  Fixture fixture;
  if (!fixture.ok()) return state.SkipWithError("server did not start");
  const u32 transport = StartIocpClient();
  PlayClient client;
  if (!client.Connect(transport, fixture.port(), fixture.path())) return state.SkipWithError("open failed");
  u64 bytes = 0, frames = 0;
  for (auto _ : state) {
    if (!client.Play() || !client.Wait()) return state.SkipWithError("play failed");
    bytes += client.bytes();
    frames += client.frames();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  client.Close();
  StopIocpClient(transport);
}
BENCHMARK(BM_AviPlayStream)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AviPlay16Streams(benchmark::State& state) {
  Fixture fixture;
  if (!fixture.ok()) return state.SkipWithError("server did not start");
  const u32 transport = StartIocpClient();
  std::vector<std::unique_ptr<PlayClient>> clients;
  for (u32 i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<PlayClient>());
    if (!clients.back()->Connect(transport, fixture.port(), fixture.path())) return state.SkipWithError("open failed");
  }
  double slowest = 1e18, fastest = 0, cpu = 0, worst_spread = 0, sum_mbps = 0;
  u64 rates = 0;
  u64 bytes = 0;
  for (auto _ : state) {
    const double cpu_before = ThreadCpuSeconds(fixture.worker_tid());
    for (auto& c : clients) {
      if (!c->Play()) return state.SkipWithError("play failed");
    }
    const auto all_started = std::chrono::steady_clock::now();
    auto first_done = std::chrono::steady_clock::time_point::max();
    for (auto& c : clients) {
      if (!c->Wait()) return state.SkipWithError("a stream did not end");
      first_done = std::min(first_done, c->end());
      bytes += c->bytes();
    }
    // Each stream's throughput while all sixteen ran side by side.
    const double window = std::chrono::duration<double>(first_done - all_started).count();
    double low = 1e18, high = 0, sum = 0;
    for (auto& c : clients) {
      const double mbps = window > 0 ? static_cast<double>(c->BytesBetween(all_started, first_done)) / window / 1e6 : 0;
      low = std::min(low, mbps);
      high = std::max(high, mbps);
      sum += mbps;
    }
    const double mean = sum / kStreams;
    if (mean > 0) worst_spread = std::max(worst_spread, std::max(high - mean, mean - low) / mean);
    slowest = std::min(slowest, low);
    fastest = std::max(fastest, high);
    sum_mbps += sum;
    rates += kStreams;
    cpu += ThreadCpuSeconds(fixture.worker_tid()) - cpu_before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // Per stream while all ran: the lowest and highest seen, the mean, and the
  // largest deviation from an iteration's mean (as a fraction).
  state.counters["stream_MBps_min"] = slowest;
  state.counters["stream_MBps_max"] = fastest;
  state.counters["stream_MBps_mean"] = rates > 0 ? sum_mbps / static_cast<double>(rates) : 0;
  state.counters["stream_spread"] = worst_spread;
  state.counters["worker_cpu_ms_per_stream"] =
      1000.0 * cpu / static_cast<double>(state.iterations() * kStreams);
  for (auto& c : clients) c->Close();
  StopIocpClient(transport);
}
BENCHMARK(BM_AviPlay16Streams)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// --- Plain sockets, for the baseline -------------------------------------------------

using bench::WriteFull;

// The same bytes as one play stream (an answer header and a frame per frame),
// written by a peer thread for each one-byte request and read here.
void BM_PlainFrameStream(benchmark::State& state) {
  const int listen_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listen_fd, 1);
  socklen_t length = sizeof(address);
  getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread peer([listen_fd] {
    const int fd = accept(listen_fd, nullptr, nullptr);
    std::vector<u8> frame(MsgAvi7Reply::kFixedSize + kFrameBytes, 0x5A);
    char c;
    while (recv(fd, &c, 1, 0) == 1) {
      for (u32 i = 0; i < kFrames; ++i) {
        if (!WriteFull(fd, frame.data(), frame.size())) break;
      }
    }
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  const size_t total = static_cast<size_t>(kFrames) * (MsgAvi7Reply::kFixedSize + kFrameBytes);
  std::vector<u8> buffer(1 << 20);
  u64 bytes = 0;
  for (auto _ : state) {
    const char c = 1;
    send(fd, &c, 1, MSG_NOSIGNAL);
    size_t got = 0;
    while (got < total) {
      const ssize_t r = recv(fd, buffer.data(), std::min(buffer.size(), total - got), 0);
      if (r <= 0) return state.SkipWithError("socket failed");
      got += static_cast<size_t>(r);
    }
    bytes += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  shutdown(fd, SHUT_RDWR);
  close(fd);
  peer.join();
  close(listen_fd);
}
BENCHMARK(BM_PlainFrameStream)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
