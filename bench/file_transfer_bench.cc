// Remote file access over loopback beside its baselines in the same run: the
// streamed download of a 256 MiB file beside a raw TCP transfer of the same
// bytes and `cat` of the file to /dev/null, and the enumeration of a folder of
// 10,000 entries through the find-file commands, locally and remotely.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "commands/net_command_table.h"
#include "commands/net_file_commands.h"
#include "commands/net_file_fetch.h"
#include "companions/NetWeave/NetWeave.h"
#include "core/app_folders.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "bench/open_server.h"
#include "server/qd_server.h"
#include "tests/fixtures/temp_dir.h"

extern char** environ;

namespace {

constexpr u64 kBigFile = 256ull << 20;
constexpr int kFolderEntries = 10000;

using bench::OpenServer;

// Counts the bytes of one download at a time.
class CountingSink : public NetFileFetchSink {
 public:
  void OnFetchPiece(const FileFetchPiece& piece) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ += piece.data.size();
    if (piece.end) {
      ended_ = true;
      cv_.notify_all();
    }
  }
  u64 WaitEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return ended_; });
    ended_ = false;
    const u64 got = bytes_;
    bytes_ = 0;
    return got;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  u64 bytes_ = 0;
  bool ended_ = false;
};

// The files, the server and one logged-in link, made once for the program.
class Setup {
 public:
  static Setup& Get() {
    static Setup setup;
    return setup;
  }
  bool ok() const { return ok_; }
  const std::string& big_native() const { return big_native_; }
  const std::string& big() const { return big_; }
  const std::string& folder_pattern() const { return folder_pattern_; }
  QDBasicClient* link() { return link_.get(); }

 private:
  Setup() {
    plat::SetObjectNamespace("qdfilebench-" + std::to_string(getpid()));
    const std::string root = dir_.path() + "/";
    g_strWindowsFolder = plat::ToWindowsPath(root);
    g_strProgramFolder = g_strWindowsFolder;
    plat::SetProfileWindowsFolder(root);
    plat::SetRegistryUserFolder(dir_.path());
    big_native_ = root + "big.bin";
    std::vector<u8> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<u8>(i * 131 + 7);
    const int fd = open(big_native_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    for (u64 done = 0; fd >= 0 && done < kBigFile; done += block.size())
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    if (fd >= 0) close(fd);
    big_ = plat::ToWindowsPath(big_native_);
    for (int i = 0; i < kFolderEntries; ++i) dir_.WriteFile("many/entry" + std::to_string(i) + ".dat", "");
    folder_pattern_ = plat::ToWindowsPath(root + "many/") + "*";
    WsInitialize(0);
    server_ = std::make_unique<OpenServer>();
    if (!server_->Start(0, 0, 0, 0)) return;
    transport_ = StartIocpClient();
    link_ = std::make_unique<QDBasicClient>(0, nullptr, server_->ListenPort(), "127.0.0.1");
    link_->StartLinkThread();
    if (!link_->OpenLink(transport_)) return;
    link_->SetPeerInfo(kNetMsgVersion, 0);
    SetStreamedReplyDispatcher(&DispatchFileFetchReply);
    ok_ = true;
  }

  fixtures::TempDir dir_;
  std::string big_native_;
  std::string big_;
  std::string folder_pattern_;
  std::unique_ptr<OpenServer> server_;
  u32 transport_ = 0;
  std::unique_ptr<QDBasicClient> link_;
  bool ok_ = false;
};

void BM_RemoteDownload256MiB(benchmark::State& state) {
  Setup& setup = Setup::Get();
  if (!setup.ok()) return state.SkipWithError("no server");
  CountingSink sink;
  u64 bytes = 0;
  u32 cookie = 0;
  for (auto _ : state) {
    NetFileContext context = {setup.link(), 0, {0, 0}};
    NetFileFetchParams fetch = {++cookie, 0, setup.big().c_str(), &sink, 0, 0, 0};
    if (QenNetFile_Command2(NETFILE_FETCH, &context, &fetch) == 0) return state.SkipWithError("fetch refused");
    const u64 got = sink.WaitEnd();
    if (got != kBigFile) return state.SkipWithError("short download");
    bytes += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RemoteDownload256MiB)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The file's bytes read and sent over a plain loopback TCP connection.
void BM_RawTcp256MiB(benchmark::State& state) {
  Setup& setup = Setup::Get();
  u64 bytes = 0;
  for (auto _ : state) {
    const int listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listen_fd, 1) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return state.SkipWithError("no socket");
    std::thread sender([&] {
      const int fd = accept(listen_fd, nullptr, nullptr);
      const int file = open(setup.big_native().c_str(), O_RDONLY);
      std::vector<u8> buffer(64 << 10);
      for (;;) {
        const ssize_t n = read(file, buffer.data(), buffer.size());
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const ssize_t w = send(fd, buffer.data() + at, static_cast<size_t>(n - at), MSG_NOSIGNAL);
          if (w <= 0) break;
          at += w;
        }
      }
      close(file);
      close(fd);
    });
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      sender.join();
      return state.SkipWithError("no connection");
    }
    std::vector<u8> buffer(64 << 10);
    u64 got = 0;
    for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) got += static_cast<u64>(n);
    close(fd);
    sender.join();
    close(listen_fd);
    bytes += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RawTcp256MiB)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Cat256MiB(benchmark::State& state) {
  Setup& setup = Setup::Get();
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string cat = "/bin/cat";
    std::string file = setup.big_native();
    char* argv[] = {cat.data(), file.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, cat.c_str(), &actions, nullptr, argv, environ) != 0)
      return state.SkipWithError("no cat");
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFile));
}
BENCHMARK(BM_Cat256MiB)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Enumerates the 10,000-entry folder through the find-file family on one side.
void Enumerate(benchmark::State& state, QDBasicClient* link) {
  Setup& setup = Setup::Get();
  if (!setup.ok()) return state.SkipWithError("no server");
  u64 entries = 0;
  for (auto _ : state) {
    NetFindFileContext context = {link, 0, 0, 0};
    NetFindFirstParams first = {setup.folder_pattern().c_str()};
    if (QenNetFindFile_Command2(NETFINDFILE_FIND_FIRST, &context, &first) == 0)
      return state.SkipWithError("no search");
    char name[kMaxPath];
    for (u32 more = 1; more != 0; ++entries) {
      NetFindNextParams next = {0, static_cast<i32>(sizeof(name)), name};
      more = QenNetFindFile_Command2(NETFINDFILE_FIND_NEXT, &context, &next);
    }
    QenNetFindFile_Command2(NETFINDFILE_CLOSE, &context, nullptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(entries));
}

void BM_FindLocal10000(benchmark::State& state) { Enumerate(state, nullptr); }
BENCHMARK(BM_FindLocal10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FindRemote10000(benchmark::State& state) { Enumerate(state, Setup::Get().link()); }
BENCHMARK(BM_FindRemote10000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
