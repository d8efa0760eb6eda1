// Logins under load over loopback with the real crypto module: the time of 16
// honest clients logging in at once, and the round trip of a logged-in link
// while 16 other peers keep failing logins. Each is measured in two server
// settings in the same run: the old shape (one thread making key pairs, no
// failure budget per peer address) and the default one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "companions/NetWeave/NetWeave.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "core/app_folders.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "protocol/session_messages.h"
#include "server/qd_server.h"
#include "tests/fixtures/temp_dir.h"

namespace {

constexpr int kPeers = 16;

class CryptoHooks : public ServerHooks {
 public:
  u32 CrypInit(u32 a, u32 b) override { return QdCrypInit(a, b); }
  void CrypUninit(u32 context) override { QdCrypUninit(context); }
  void CryptDestroyKey(u32 key) override { QdCryptDestroyKey(key); }
  u32 CryptGenKey(u32 context, u32 flags) override { return QdCryptGenKey(context, flags); }
  BOOL ExportPublicKey(u32 key, u32* length, u8* buffer) override { return QdExportPublicKey(key, length, buffer); }
  BOOL ExportPrivateKey(u32 key, u32* length, u8* buffer) override { return QdExportPrivateKey(key, length, buffer); }
  QdCryptResult* DecryptByKey(u32 context, const u8* blob, u32 blob_length, const u8* data, u32 length) override {
    return QdDecryptByKey(context, blob, blob_length, data, length);
  }
  void FreeCryptBuffer(QdCryptResult* buffer) override { QdFreeCryptBuffer(buffer); }
};

// Accepts alice with the password "pw".
class Host : public IQCallBack2 {
 public:
  uint16_t CheckAccount2(uint32_t code, UserBlock* user, uint32_t) override {
    if (std::strcmp(user->user_name, "alice") != 0 || std::strcmp(user->password, "pw") != 0) return 1;
    if (code == 11) user->rights = kUserRightLogin;
    return 0;
  }
};

// A blocking loopback socket bound to a source address of its own (all of
// 127/8 is this machine), so that peers differ by address.
class Peer {
 public:
  Peer(u16 port, const std::string& source) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval tv{120, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~Peer() { close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Send(const u8* message) {
    const u32 size = NetMsg(message, kNetMsgHeaderSize).Header()->size;
    return ok_ && send(fd_, message, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  // The next message that is not a keep-alive; empty when the link ends.
  std::vector<u8> Receive() {
    for (;;) {
      std::vector<u8> m(kNetMsgHeaderSize);
      if (!Read(m.data(), kNetMsgHeaderSize)) return {};
      u32 size = 0;
      std::memcpy(&size, m.data() + 8, 4);
      if (size < kNetMsgHeaderSize || size > (1u << 20)) return {};
      m.resize(size);
      if (!Read(m.data() + kNetMsgHeaderSize, size - kNetMsgHeaderSize)) return {};
      if (m[1] == kNetCatSession && m[2] == 7) continue;
      return m;
    }
  }
  // A key exchange and a login; true when logged in.
  bool LogIn(const char* credential) {
    NetMsgPtr exchange = BuildMsgSession3Req();
    if (!Send(exchange.get())) return false;
    const std::vector<u8> reply = Receive();
    std::span<const u8> key;
    if (reply.empty() || !ReadMsgSession3Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &key) ||
        key.empty())
      return false;
    const u32 context = QdCrypInit(1, 0);
    QdCryptResult* sealed = QdEncryptByKey(context, key.data(), static_cast<u32>(key.size()),
                                           reinterpret_cast<const u8*>(credential), std::strlen(credential));
    QdCrypUninit(context);
    if (sealed == nullptr) return false;
    NetMsgPtr login = BuildMsgSession4Req(1, 1, 0, 0, std::span<const u8>(sealed->data, sealed->length));
    QdFreeCryptBuffer(sealed);
    if (!login || !Send(login.get())) return false;
    const std::vector<u8> answer = Receive();
    SessionLoginReply got;
    return !answer.empty() && ReadMsgSession4Reply(NetMsg(answer.data(), static_cast<u32>(answer.size())), &got) &&
           got.result == kLoginResultAccepted;
  }

 private:
  bool Read(u8* p, size_t n) {
    while (n > 0) {
      const ssize_t r = recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
};

// A recorder-mode server on a free port in private folders; "QenLan.ini" says
// how it is set up. 4/12 answers with a small reply.
class LoginServer {
 public:
  explicit LoginServer(const std::string& settings) {
    plat::SetObjectNamespace("qdloginbench-" + std::to_string(getpid()));
    const std::string folder = dir_.path() + "/";
    g_strWindowsFolder = plat::ToWindowsPath(folder);
    g_strProgramFolder = g_strWindowsFolder;
    plat::SetProfileWindowsFolder(folder);
    plat::SetRegistryUserFolder(dir_.path());
    dir_.WriteFile("QenLan.ini", "[Security]\n" + settings);
    WsInitialize(0);
    QDServerOptions options;
    options.hooks = &hooks_;
    server_ = std::make_unique<QDServer>(0, &host_, 1, options);
    server_->SetRequestHandlerForTesting(4, 12, [](QDServer& server, u32 link, NetMsg& request) {
      u8* reply = NetMsgAlloc(72);
      NetMsgHeader header;
      header.InitFromRequest(*request.Header(), 72);
      std::memcpy(reply, &header, sizeof(header));
      server.SendToLink(link, reply);
      return kRequestDone;
    }, 72);
    ok_ = server_->Start(0, 0, 64, 0) != FALSE;
    port_ = server_->ListenPort();
    // The pool full before the clock starts.
    for (int i = 0; i < 500 && server_->KeyPoolReady() < server_->KeyPoolSize(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~LoginServer() {
    server_.reset();
    WsUninitialize();
  }
  bool ok() const { return ok_; }
  u16 port() const { return port_; }

 private:
  fixtures::TempDir dir_;
  CryptoHooks hooks_;
  Host host_;
  std::unique_ptr<QDServer> server_;
  bool ok_ = false;
  u16 port_ = 0;
};

// The old shape: one thread making keys, no budget per peer. Both allow enough
// links logging in for the 16 peers.
const char* SettingsOf(int variant) {
  return variant == 0 ? "KeyPoolThreads=1\nMaxPeerLoginFailures=1000000\nMaxPendingLogins=256\n"
                        "MaxPendingLoginsPerPeer=256\nMaxLoginFailures=1000000\n"
                      : "MaxPendingLogins=256\nMaxPendingLoginsPerPeer=256\nMaxLoginFailures=1000000\n";
}

void BM_SimultaneousHonestLogins(benchmark::State& state) {
  LoginServer server(SettingsOf(static_cast<int>(state.range(0))));
  if (!server.ok()) return state.SkipWithError("server did not start");
  int round = 0;
  for (auto _ : state) {
    std::atomic<int> logged_in{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPeers; ++i) {
      threads.emplace_back([&, i] {
        Peer peer(server.port(), "127.0.0." + std::to_string(10 + i + 20 * (round % 10)));
        if (peer.LogIn("alice:pw")) ++logged_in;
      });
    }
    for (std::thread& t : threads) t.join();
    ++round;
    if (logged_in != kPeers) return state.SkipWithError("an honest login failed");
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the pool refills
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SimultaneousHonestLogins)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoundTripWhilePeersFailLogins(benchmark::State& state) {
  LoginServer server(SettingsOf(static_cast<int>(state.range(0))));
  if (!server.ok()) return state.SkipWithError("server did not start");
  Peer user(server.port(), "127.0.0.2");
  if (!user.LogIn("alice:pw")) return state.SkipWithError("no login");
  std::atomic<bool> stop{false};
  std::vector<std::thread> hammers;
  for (int i = 0; i < kPeers; ++i) {
    hammers.emplace_back([&, i] {
      while (!stop) {
        Peer peer(server.port(), "127.0.1." + std::to_string(10 + i));
        if (!peer.LogIn("alice:wrong")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // The peers have been at it for a while before the clock starts (long enough
  // for a failure budget to have run out).
  std::this_thread::sleep_for(std::chrono::seconds(60));
  std::vector<u8> request(72, 0);
  const NetMsgHeader header(4, 12, 72, 1);
  std::memcpy(request.data(), &header, sizeof(header));
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!user.Send(request.data()) || user.Receive().empty()) {
      state.SkipWithError("the logged-in link got no reply");
      break;
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
  }
  stop = true;
  for (std::thread& t : hammers) t.join();
}
BENCHMARK(BM_RoundTripWhilePeersFailLogins)->Arg(0)->Arg(1)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
