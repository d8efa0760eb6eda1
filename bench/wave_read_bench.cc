// Recorded audio read block by block: locally through the WAV command family,
// and remotely from a server over loopback through a logged-in client link, in
// blocks of 4 KiB and 64 KiB (raw 8 kHz 16-bit PCM). The local read is the
// baseline of the same run: compare blocks/s and bytes/s side by side.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "commands/net_wave_params.h"
#include "companions/NetWeave/NetWeave.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "core/dmipc_interface.h"
#include "tests/server/real_crypto.h"
#include "tests/server/server_test_util.h"
#include "tools/samplegen/wav_formats.h"

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench pass";

class NullIpc : public DMIPCInterface {
 public:
  void NotifyDriveAccess(const char*, BOOL) override {}
};

class BenchHooks : public server_test::RealCryptoHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return &ipc; }
  BOOL StartDMIPC(DMIPCInterface*, u32) override { return TRUE; }
  void ReleaseDMIPC(DMIPCInterface** holder) override {
    if (holder != nullptr) *holder = nullptr;
  }
  NullIpc ipc;
};

class BenchHost : public IQCallBack_8500 {
 public:
  uint16_t CheckAccount2(uint32_t, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock) || std::string(user->user_name) != kUser ||
        std::string(user->password) != kPassword) {
      return 1;
    }
    user->rights = 0x0100;
    return 0;
  }
};

class BenchServer : public QDServer {
 public:
  BenchServer(IQCallBack* host, const QDServerOptions& options) : QDServer(0, host, 1, options) {}
  ~BenchServer() override { Shutdown(); }
};

// One server, one logged-in link and one minute of audio for the whole run.
struct Rig {
  Rig() {
    WsInitialize(0);
    transport = StartIocpClient();
    samplegen::CodedWavRecipe recipe;
    recipe.frames = 8000 * 60;
    path = plat::ToWindowsPath(dir.WriteFile("a.wav", samplegen::BuildCodedWavImage(recipe)));
    QDServerOptions options;
    options.timing = server_test::FastTiming();
    options.hooks = &hooks;
    server = std::make_unique<BenchServer>(&host, options);
    server->Start(0, 0, 0, 0);
    QDClientParams params;
    params.host = "127.0.0.1";
    params.port = server->ListenPort();
    params.user = kUser;
    params.password = kPassword;
    QDClientOptions client_options;
    client_options.timing.reply_timeout_ms = 10000;
    client_options.client_transport = transport;
    client_options.crypto = &crypto;
    data = QDClientData(params, client_options);
  }
  ~Rig() {
    data.DeleteClient();
    server.reset();
    StopIocpClient(transport);
    WsUninitialize();
  }
  server_test::ServerEnv env;
  fixtures::TempDir dir;
  std::string path;
  u32 transport = 0;
  BenchHooks hooks;
  BenchHost host;
  server_test::DirectClientCrypto crypto;
  std::unique_ptr<BenchServer> server;
  QDClientData data;
};

Rig& TheRig() {
  static Rig* rig = new Rig();  // lives to the end of the process
  return *rig;
}

void ReadBlocks(benchmark::State& state, bool remote) {
  Rig& rig = TheRig();
  NetWaveContext context{};
  if (remote) {
    context.link = rig.data.client();
    if (context.link == nullptr) {
      state.SkipWithError("no login");
      return;
    }
  }
  u8 format[64];
  NetWaveOpenParams open;
  open.raw = 1;
  open.path = rig.path.c_str();
  open.format = format;
  open.format_size = sizeof format;
  if (QenNetWave_Command2(NETWAVE_OPEN, &context, &open) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  const i32 size = static_cast<i32>(state.range(0));
  std::vector<u8> block(static_cast<size_t>(size));
  u64 bytes = 0, blocks = 0;
  for (auto _ : state) {
    NetWaveReadParams read;
    read.size = size;
    read.buffer = block.data();
    u32 got = QenNetWave_Command2(NETWAVE_READ, &context, &read);
    if (got == 0) {  // at the end: back to the start (not counted as a block)
      NetWaveReadAtTimeParams rewind;
      rewind.time = open.start;
      QenNetWave_Command2(NETWAVE_READ_AT_TIME, &context, &rewind);
      continue;
    }
    bytes += got;
    ++blocks;
  }
  QenNetWave_Command2(NETWAVE_CLOSE, &context, nullptr);
  state.SetBytesProcessed(static_cast<i64>(bytes));
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
}

void BM_WaveLocalRead(benchmark::State& state) { ReadBlocks(state, false); }
void BM_WaveRemoteRead(benchmark::State& state) { ReadBlocks(state, true); }

BENCHMARK(BM_WaveLocalRead)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_WaveRemoteRead)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace
