// The WAV family end to end: a real server over loopback serves generated WAV
// files of every format to logged-in clients, and the remote answers of the
// commands are compared with the local ones: opens, reads by time (across the
// end too), reads at the position, the state, streamed blocks. Also the audio
// right of the file's camera, other links' handles, hostile sizes and the files
// of a link that went.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "commands/net_wave_params.h"
#include "companions/NetWeave/NetWeave.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "media/qd_net_wav_file.h"
#include "protocol/wave_messages.h"
#include "server/qd_file_management.h"
#include "tests/server/real_crypto.h"
#include "tests/server/server_test_util.h"
#include "tools/samplegen/wav_formats.h"

namespace {

using namespace server_test;
using samplegen::WavCodec;

// Runs a server and its clients in one process and sends the wave commands through
// QenNetWave_Command2. A NetWaveContext without a link works on the file directly, and one with a
// link sends the command to the server through that client, so the same path can be opened both
// ways and the results compared. The fixture brings up the sockets, the client transport, the
// server and one logged-in client in that order, and takes them down in reverse. AudioHost decides
// the login and its camera rights, WaveHooks counts the server's drive notices, and RecordStream
// collects streamed blocks in the log that g_streams points to.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "s3cret pass";

// Counts the starts and the ends of drive access apart. The counters are atomic because the server
// can report from its own threads while a test reads them.
class CountingIpc : public DMIPCInterface {
 public:
  void NotifyDriveAccess(const char*, BOOL reading) override { (reading ? begins : ends)++; }
  std::atomic<int> begins{0}, ends{0};
};

// Gives the server the one CountingIpc member on each request, so a test can read the counts from
// the hooks after the server has used it.
class WaveHooks : public RealCryptoHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return &ipc; }
  BOOL StartDMIPC(DMIPCInterface*, u32) override { return TRUE; }
  // Only clears the caller's pointer. The object is a member of the hooks, so deleting it here
  // would destroy it twice.
  void ReleaseDMIPC(DMIPCInterface** holder) override {
    if (holder != nullptr) *holder = nullptr;
  }
  CountingIpc ipc;
};

// alice may hear camera 3 only (camera mask 1).
class AudioHost : public IQCallBack_8500 {
 public:
  // Returns 0 to accept a login and 1 to refuse it. The size is checked before the block is read,
  // and the rights are written only after both name and password match, so a refused login leaves
  // the block unchanged.
  uint16_t CheckAccount2(uint32_t, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock)) return 1;
    if (std::string(user->user_name) != kUser || std::string(user->password) != kPassword) return 1;
    user->rights = 0x0100;
    // 0x0004 sets bit 2 alone. With camera 1 at bit 0, that is camera 3.
    user->camera_mask1[0] = 0x0004;
    return 0;
  }
};

class RecorderServer : public QDServer {
 public:
  RecorderServer(IQCallBack* host, const QDServerOptions& options) : QDServer(0, host, 1, options) {}
  // Shuts the server down while the derived object is still whole, before the base destructor
  // runs.
  ~RecorderServer() override { Shutdown(); }
};

// What streamed blocks reached the process's dispatcher.
struct StreamLog {
  // Guards the three vectors below, which grow together: entry i of each belongs to the same
  // block.
  std::mutex mutex;
  std::vector<std::vector<u8>> blocks;
  std::vector<u8> end_flags;
  std::vector<IQCallBack*> targets;
};
// RecordStream gets no context argument for the log, so it finds it here. While this is null,
// blocks are dropped.
StreamLog* g_streams = nullptr;

// Messages that do not parse as a stream reply are ignored. The three appends happen under one
// lock, so a waiting test that sees a new block also finds its end flag and target.
void RecordStream(QDBasicClient*, IQCallBack*, IQCallBack* target, const u8* message, u32 length) {
  WaveDataReply reply;
  if (g_streams == nullptr || !ReadMsgWaveStreamReply(NetMsg(message, length), &reply)) return;
  std::lock_guard<std::mutex> lock(g_streams->mutex);
  g_streams->blocks.emplace_back(reply.data.begin(), reply.data.end());
  g_streams->end_flags.push_back(reply.end_flag);
  g_streams->targets.push_back(target);
}

// Owns all the parts of one loopback run. hooks_ and host_ are declared before server_, so they
// outlive the server that holds their addresses, and the clients are kept in clients_ so that
// TearDown reaches each one a test logged in.
class WaveRemoteTest : public ::testing::Test {
 protected:
  // Sockets come first, then the transport the clients use, then the server. It is started with
  // port 0 and the port actually bound is read back with ListenPort before the first client logs
  // in.
  void SetUp() override {
    ASSERT_TRUE(WsInitialize(0));
    transport_ = StartIocpClient();
    ASSERT_NE(transport_, 0u);
    QDServerOptions options;
    options.timing = FastTiming();
    options.hooks = &hooks_;
    server_ = std::make_unique<RecorderServer>(&host_, options);
    ASSERT_TRUE(server_->Start(0, 0, 0, 0));
    port_ = server_->ListenPort();
    client_ = LogIn(5000);
    ASSERT_NE(client_, nullptr);
  }
  // Undoes SetUp backwards: the clients close while both the server and their transport still run,
  // and the transport stops before the sockets are released.
  void TearDown() override {
    for (auto& data : clients_) data->DeleteClient();
    clients_.clear();
    server_.reset();
    StopIocpClient(transport_);
    WsUninitialize();
  }

  // The returned pointer belongs to an entry of clients_ and is valid until that entry is removed.
  // Tests check it for null before use.
  QDClient* LogIn(u32 reply_timeout_ms) {
    QDClientParams params;
    params.host = "127.0.0.1";
    params.port = port_;
    params.user = kUser;
    params.password = kPassword;
    QDClientOptions options;
    options.timing.reply_timeout_ms = reply_timeout_ms;
    options.timing.wait_slice_ms = 10;
    options.timing.reply_taken_timeout_ms = 2000;
    options.timing.disconnect_wait_ms = 2000;
    options.client_transport = transport_;
    options.crypto = &crypto_;
    clients_.emplace_back(std::make_unique<QDClientData>(params, options));
    return clients_.back()->client();
  }

  // A file in a folder of the recorder; its Windows-form path.
  std::string Write(const std::string& name, const samplegen::CodedWavRecipe& recipe) {
    return plat::ToWindowsPath(env_dir_.WriteFile(name, samplegen::BuildCodedWavImage(recipe)));
  }

  // Fills in the path and the format buffer; the first block and its size are left to the caller.
  // The params keep a bare pointer to the characters of path, so the string has to live as long as
  // they are used.
  u32 Open(NetWaveContext* context, const std::string& path, NetWaveOpenParams* p, u32 raw = 1) {
    p->raw = raw;
    p->path = path.c_str();
    p->format = format_;
    p->format_size = sizeof format_;
    return QenNetWave_Command2(NETWAVE_OPEN, context, p);
  }

  ServerEnv env_;
  fixtures::TempDir env_dir_;
  u32 transport_ = 0;
  WaveHooks hooks_;
  AudioHost host_;
  DirectClientCrypto crypto_;
  std::unique_ptr<RecorderServer> server_;
  u16 port_ = 0;
  std::vector<std::unique_ptr<QDClientData>> clients_;
  QDClient* client_ = nullptr;
  // One buffer for the whole fixture: each Open can overwrite the format of the one before, so a
  // test that compares two must copy the first out. For decoded opens it also carries the wanted
  // format in.
  u8 format_[64] = {};
};

struct FormatCase {
  WavCodec codec;
  u16 channels;
  u32 rate;
};

// WaveRemoteTest is a plain fixture, so the parameter has to come from WithParamInterface.
class WaveFormatsTest : public WaveRemoteTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WaveFormatsTest, RemoteAnswersAreTheLocalOnes) {
  samplegen::CodedWavRecipe recipe;
  recipe.codec = GetParam().codec;
  recipe.channels = GetParam().channels;
  recipe.rate = GetParam().rate;
  // As many frames as two seconds hold, which puts the read at 1999 ms just inside the recording
  // and the one at 2000 ms at its end.
  recipe.frames = 2 * recipe.rate;
  const std::string path = Write("rec/a.wav", recipe);

  NetWaveContext local{};
  NetWaveContext remote{};
  // The link alone makes this context remote; the zeroed one above stays local.
  remote.link = client_;
  std::vector<u8> first_local(3000), first_remote(3000);
  NetWaveOpenParams pl, pr;
  pl.first_buffer = first_local.data();
  pr.first_buffer = first_remote.data();
  // Goes in as the room in the buffer and comes back as the number of bytes delivered.
  pl.first_block = pr.first_block = 3000;
  ASSERT_EQ(Open(&local, path, &pl), 0u);
  u8 local_format[64];
  std::memcpy(local_format, format_, sizeof format_);
  // Cleared so that the remote open has to write the format itself; the local bytes left here
  // would otherwise pass the comparison.
  std::memset(format_, 0, sizeof format_);
  ASSERT_EQ(Open(&remote, path, &pr), 0u);
  ASSERT_NE(remote.handle, 0u);
  // The wire requests take the handle as a u32, so a larger value could not be sent back.
  EXPECT_LE(remote.handle, 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(local_format, format_, sizeof format_), 0);
  EXPECT_EQ(pl.start, pr.start);
  EXPECT_EQ(pl.end, pr.end);
  EXPECT_EQ(pr.data_kind, 1u);
  ASSERT_GT(pl.first_block, 0);
  ASSERT_EQ(pl.first_block, pr.first_block);
  EXPECT_EQ(std::memcmp(first_local.data(), first_remote.data(), static_cast<size_t>(pl.first_block)), 0);
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_QUERY_STATE, &local, nullptr),
            QenNetWave_Command2(NETWAVE_QUERY_STATE, &remote, nullptr));

  // By time, across the end too.
  for (i32 ms : {0, 700, 1999, 2000}) {
    NetWaveReadAtTimeParams a, b;
    std::vector<u8> ba(8192), bb(8192);
    a.flag = 1;
    a.time = b.time = pl.start;
    a.time.AddMilliseconds(ms);
    b.time = a.time;
    // The size is both input and output: after the call it is the number of bytes read, which is
    // what gets compared below.
    a.size = b.size = 8192;
    a.buffer = ba.data();
    b.buffer = bb.data();
    const u32 ra = QenNetWave_Command2(NETWAVE_READ_AT_TIME, &local, &a);
    const u32 rb = QenNetWave_Command2(NETWAVE_READ_AT_TIME, &remote, &b);
    EXPECT_EQ(ra, rb) << ms;
    EXPECT_EQ(a.size, b.size) << ms;
    EXPECT_EQ(std::memcmp(ba.data(), bb.data(), static_cast<size_t>(a.size)), 0) << ms;
    EXPECT_EQ(b.flag, a.size > 0 ? 1u : 0u);
    // With no bytes returned there is no block whose time could be compared.
    if (a.size > 0) {
      EXPECT_EQ(a.data_time, b.data_time) << ms;
    }
  }
  NetWaveReadAtTimeParams late;
  late.time = pl.end;
  late.time.AddMilliseconds(1);
  late.size = 100;
  std::vector<u8> lb(100);
  late.buffer = lb.data();
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_READ_AT_TIME, &remote, &late), 0u);

  // At the position: the whole recording block by block, the same on both sides.
  NetWaveReadAtTimeParams rewind;
  // The timed reads above have moved both files. Reading at the start time puts each position
  // back, so the block loop covers the recording from its first byte.
  rewind.time = pl.start;
  QenNetWave_Command2(NETWAVE_READ_AT_TIME, &local, &rewind);
  // The local call can have written its result into size, so it is set again before the same
  // params go to the remote side.
  rewind.size = 0;
  QenNetWave_Command2(NETWAVE_READ_AT_TIME, &remote, &rewind);
  std::vector<u8> all_local, all_remote;
  for (NetWaveContext* side : {&local, &remote}) {
    std::vector<u8>& all = side == &local ? all_local : all_remote;
    // Reads until a call returns 0, and the guard ends the loop if that never comes. For 16-bit
    // mono at 8000, two seconds are 32,000 bytes: six blocks of 5,000, one of 2,000, then 0.
    for (int guard = 0; guard < 1000; ++guard) {
      std::vector<u8> block(5000);
      NetWaveReadParams r;
      r.flag = 1;
      r.size = 5000;
      r.buffer = block.data();
      const u32 got = QenNetWave_Command2(NETWAVE_READ, side, &r);
      if (got == 0) break;
      // Only the bytes delivered are kept; the unused tail of a short last block would otherwise
      // count as audio.
      all.insert(all.end(), block.begin(), block.begin() + got);
    }
  }
  // Two empty recordings would compare equal too, so the amount is checked first.
  EXPECT_GT(all_local.size(), 1000u);
  EXPECT_EQ(all_local, all_remote);

  EXPECT_EQ(QenNetWave_Command2(NETWAVE_CLOSE, &local, nullptr), 1u);
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_CLOSE, &remote, nullptr), 1u);
  EXPECT_EQ(remote.handle, 0u);
  EXPECT_GT(hooks_.ipc.begins.load(), 0);  // the server's reads told the database manager
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveFormatsTest,
                         ::testing::Values(FormatCase{WavCodec::kPcm16, 1, 8000}, FormatCase{WavCodec::kPcm8, 1, 8000},
                                           FormatCase{WavCodec::kALaw, 1, 8000}, FormatCase{WavCodec::kMuLaw, 1, 8000},
                                           FormatCase{WavCodec::kImaAdpcm, 1, 8000},
                                           FormatCase{WavCodec::kMsAdpcm, 2, 16000}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           // The codec alone names the case, and test names must be unique in a
                           // suite: a second case with the same codec needs channels or rate in
                           // its name.
                           return std::string(samplegen::WavCodecName(info.param.codec));
                         });

TEST_F(WaveRemoteTest, OpenFormsAndTheirResults) {
  samplegen::CodedWavRecipe recipe;
  recipe.codec = WavCodec::kImaAdpcm;  // a 20-byte raw format
  const std::string path = Write("rec/a.wav", recipe);
  NetWaveContext local{};
  NetWaveContext remote{};
  remote.link = client_;
  NetWaveOpenParams p;
  p.first_block = 4000;  // no buffer: nothing is asked for
  ASSERT_EQ(Open(&remote, path, &p), 0u);
  EXPECT_EQ(p.first_block, 0);
  EXPECT_EQ(p.data_kind, 0u);
  QenNetWave_Command2(NETWAVE_CLOSE, &remote, nullptr);

  // One byte too few and exactly enough for the 20-byte format: 19 gives result 1, and 20 gives 0.
  for (const auto& [size, result] : {std::pair{19, 1u}, std::pair{20, 0u}}) {
    NetWaveOpenParams a, b;
    // The filler marks bytes that nothing has written, so the check of format_[size] below shows a
    // write past the given size.
    std::memset(format_, 0xEE, sizeof format_);
    a.raw = b.raw = 1;
    a.path = b.path = path.c_str();
    a.format = b.format = format_;
    a.format_size = b.format_size = size;
    EXPECT_EQ(QenNetWave_Command2(NETWAVE_OPEN, &local, &a), result) << size;
    EXPECT_EQ(local.handle != 0, result == 0) << size;  // locally nothing stays open on 1
    QenNetWave_Command2(NETWAVE_CLOSE, &local, nullptr);
    EXPECT_EQ(QenNetWave_Command2(NETWAVE_OPEN, &remote, &b), result) << size;
    EXPECT_NE(remote.handle, 0u) << size;  // remotely the handle stays
    // The format tag of IMA ADPCM is 0x0011, stored low byte first.
    EXPECT_EQ(format_[0], 0x11);
    EXPECT_EQ(format_[size], 0xEE);  // the format is cut to the buffer
    QenNetWave_Command2(NETWAVE_CLOSE, &remote, nullptr);
  }

  remote.handle = 0;  // a close without a handle is still sent (for handle 0)
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_CLOSE, &remote, nullptr), 1u);
  NetWaveOpenParams empty;
  const std::string none;
  // An empty path is told apart from a file that cannot be opened: 2 here, 3 below.
  EXPECT_EQ(Open(&remote, none, &empty), 2u);
  NetWaveOpenParams missing;
  EXPECT_EQ(Open(&remote, "C:\\no\\such.wav", &missing), 3u);
  EXPECT_EQ(remote.handle, 0u);
  // Decoded open locally: the wanted format of the file's own channels and rate.
  WaveFormatEx wanted{};
  wanted.base.channels = 1;
  wanted.base.samples_per_sec = 8000;
  wanted.base.bits_per_sample = 16;
  // For a decoded open the buffer is read as well: it says which format the samples are wanted in.
  std::memcpy(format_, &wanted, sizeof wanted);
  NetWaveOpenParams decoded;
  std::vector<u8> first(320);
  decoded.first_buffer = first.data();
  decoded.first_block = 320;
  decoded.path = path.c_str();
  decoded.format = format_;
  decoded.format_size = sizeof format_;
  ASSERT_EQ(QenNetWave_Command2(NETWAVE_OPEN, &local, &decoded), 0u);
  // 320 bytes are 160 samples of 16 bits, or 20 ms at 8000 per second.
  EXPECT_EQ(decoded.first_block, 320);
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_QUERY_STATE, &local, nullptr), 0u);
  QenNetWave_Command2(NETWAVE_CLOSE, &local, nullptr);
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_QUERY_STATE, &local, nullptr), 1u);  // no file
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_STREAM_RAW, &local, nullptr), 1u);
}

// The older open forms (3/0 and 3/6) answer decoded audio in the wanted format,
// and a sender below version 15 gets the older answer to a read at a time.
TEST_F(WaveRemoteTest, OlderFormsOfTheRequests) {
  const std::string path = Write("rec/a.wav", samplegen::CodedWavRecipe());
  WaveFormatEx wanted{};
  wanted.base.channels = 1;
  wanted.base.samples_per_sec = 8000;
  wanted.base.bits_per_sample = 16;
  // Sends one request and hands the reply to read. The message is given away with release(). The
  // reply is parsed before ReleaseReply, after which its bytes must not be used, and the release
  // also happens when no reply came or parsing failed.
  const auto ask = [&](NetMsgPtr request, auto read) {
    EXPECT_EQ(client_->SendAndWait(request.release()), kClientSendDone);
    u32 length = 0;
    const u8* reply = client_->GetReply(&length);
    bool ok = reply != nullptr && read(NetMsg(reply, length));
    client_->ReleaseReply();
    return ok;
  };
  u32 handles[2] = {};
  int i = 0;
  for (u8 code : {0, 6}) {
    NetMsgPtr request = code == 0 ? BuildMsgWave0Req(320, path, &wanted) : BuildMsgWave6Req(0xFF, 320, path, &wanted);
    EXPECT_TRUE(ask(std::move(request), [&](const NetMsg& msg) {
      WaveOpenReply reply;
      if (!ReadMsgWaveOpenReply(msg, &reply)) return false;
      EXPECT_EQ(reply.code, code);
      EXPECT_NE(reply.handle, 0u);
      EXPECT_EQ(reply.data.size(), 320u);
      // 160 samples of two bytes match the 320 bytes asked for.
      const std::vector<i16> tone = samplegen::WavTone(160, 1, 8000);
      EXPECT_EQ(std::memcmp(reply.data.data(), tone.data(), 320), 0);  // 16-bit PCM: as recorded
      if (code == 6) {
        EXPECT_EQ(reply.data_flag, 1);
        EXPECT_EQ(reply.format[0], 1);  // the file's raw format
      }
      handles[i] = reply.handle;
      return true;
    }));
    ++i;
  }
  EXPECT_NE(handles[0], handles[1]);
  NetMsgPtr read = BuildMsgWave2Req(handles[0], 100, QD_Time(std::string("20090102030405500")));
  // Byte 0 of a message is the sender's version, and 14 is the highest that still gets the older
  // answer. It is patched after the message is built, since the builder fills in the header.
  read.get()[0] = 14;  // an older sender
  EXPECT_TRUE(ask(std::move(read), [&](const NetMsg& msg) {
    WaveDataReply reply;
    if (!ReadMsgWaveReadAtTimeReply(msg, &reply)) return false;
    EXPECT_EQ(reply.code, 2);
    EXPECT_EQ(reply.seek_ok, 1);
    EXPECT_EQ(reply.data.size(), 100u);
    return true;
  }));
}

// The command picks the open by the server's version: 3/6 for peers 5 to 14
// and 3/0 below, both answering decoded audio in the wanted format.
TEST_F(WaveRemoteTest, OpenCommandForOlderPeers) {
  const std::string path = Write("rec/a.wav", samplegen::CodedWavRecipe());
  const std::vector<i16> tone = samplegen::WavTone(160, 1, 8000);
  // Each pair is a version at the upper edge of its range and the data_kind expected back: 14 for
  // the 3/6 open, 4 for the 3/0 open.
  for (const auto& [peer, kind] : {std::pair{14, 1u}, std::pair{4, 0u}}) {
    // Changes only what the client believes about its peer. The server is the same for both
    // rounds, so the choice of request is the client's.
    client_->SetPeerInfo(peer, 0);
    WaveFormatEx wanted{};
    wanted.base.channels = 1;
    wanted.base.samples_per_sec = 8000;
    wanted.base.bits_per_sample = 16;
    std::memset(format_, 0, sizeof format_);
    std::memcpy(format_, &wanted, sizeof wanted);
    NetWaveContext remote{};
    remote.link = client_;
    std::vector<i16> first(160);
    NetWaveOpenParams p;
    p.first_buffer = first.data();
    p.first_block = 320;
    // With raw 0 the format_ contents above are the wanted format, not just room for an answer.
    ASSERT_EQ(Open(&remote, path, &p, 0), 0u) << peer;
    EXPECT_NE(remote.handle, 0u);
    EXPECT_EQ(p.data_kind, kind) << peer;
    EXPECT_EQ(p.first_block, 320);
    EXPECT_EQ(first, tone) << peer;
    EXPECT_EQ(p.end.DiffMs(p.start), 1000);
    if (peer == 14) {
      EXPECT_EQ(format_[0], 1);  // the 18 bytes of the raw format at 108
    }
    QenNetWave_Command2(NETWAVE_CLOSE, &remote, nullptr);
  }
  // Puts the current version back, so the client no longer uses the older forms when the fixture
  // closes it.
  client_->SetPeerInfo(kNetMsgVersion, 0);
}

TEST_F(WaveRemoteTest, TheFilesCameraDecidesTheRight) {
  const samplegen::CodedWavRecipe recipe;
  // The camera found in the path wins over the declared one, which counts only when the path names
  // none. In the second case the path ends in 004, so camera 4 is checked against the mask 0x0004,
  // which holds camera 3 only, and the open fails despite the declared 3.
  struct Case {
    const char* name;
    i32 declared;
    bool opens;
  } cases[] = {
      {"event/Event20090102030405003.wav", 0, true},    // camera 3 from the path
      {"event/Event20090102030405004.wav", 3, false},   // camera 4: a declared 3 does not help
      {"AUD01/Event20090102030405000.wav", -1, true},   // no camera known: the login
      {"AUD01/Event20090102030405000.wav", 4, false},   // a declared camera without the right
      {"AUD01/Event20090102030405000.wav", 3, true},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.name, recipe);
    NetWaveContext remote{};
    remote.link = client_;
    NetWaveOpenParams p;
    p.camera = c.declared;
    // A missing right gives the same result as a file that does not exist, 3, so the caller cannot
    // tell them apart.
    EXPECT_EQ(Open(&remote, path, &p), c.opens ? 0u : 3u) << c.name << " " << c.declared;
    EXPECT_EQ(remote.handle != 0, c.opens);
    QenNetWave_Command2(NETWAVE_CLOSE, &remote, nullptr);
  }
  EXPECT_EQ(QDServer::WaveCameraOfPath("D:\\QDDST\\x\\CAM.012.wav"), 12);
  // Three digits before the extension are not enough: in this folder the name x003 stands for no
  // camera.
  EXPECT_EQ(QDServer::WaveCameraOfPath("C:\\rec\\x003.wav"), 0);
  EXPECT_EQ(QDServer::WaveCameraOfPath("C:\\event\\7"), 0);
  // Other spellings of the same folder name the same camera.
  EXPECT_EQ(QDServer::WaveCameraOfPath("D:/qddst/x/CAM.012.wav"), 12);
  // Dot parts are resolved before the folder is looked at: the path becomes
  // C:\rec\Event\CAM.005.wav, which gives 5.
  EXPECT_EQ(QDServer::WaveCameraOfPath("C:\\rec\\.\\Event\\x\\..\\CAM.005.wav"), 5);
}

// Requests that name another link's handle are dropped: a stranger's reads and
// seeks would move the owner's position and its close would end the owner's
// file. They go one-way (no answer is waited for); the stranger's own answered
// open afterwards shows the server has handled them.
TEST_F(WaveRemoteTest, HandlesOfOtherLinksAreRefused) {
  const std::string path = Write("rec/a.wav", samplegen::CodedWavRecipe());
  NetWaveContext mine{};
  mine.link = client_;
  NetWaveOpenParams p;
  ASSERT_EQ(Open(&mine, path, &p), 0u);
  const u32 token = static_cast<u32>(mine.handle);
  QDClient* stranger = LogIn(5000);
  ASSERT_NE(stranger, nullptr);
  QD_Time later = p.start;
  // Half a second in, so a seek that was carried out would visibly move the owner's position.
  later.AddMilliseconds(500);
  const u8 value[16] = {};
  NetMsgPtr requests[] = {BuildMsgWave3Req(token, 1000), BuildMsgWave2Req(token, 1000, later),
                          BuildMsgWave4Req(token, 1000, 1, value), BuildMsgWave5Req(token),
                          BuildMsgWave1Req(token)};
  for (NetMsgPtr& request : requests) {
    ASSERT_NE(request, nullptr);
    // Byte 3 holds the header flags. Without this one SendAndWait would wait for an answer that a
    // dropped request never gets, up to the 5,000 ms timeout, for each of the five.
    request.get()[3] = kNetFlagNoReply;
    ASSERT_EQ(stranger->SendAndWait(request.release()), kClientSendDone);
  }
  NetWaveContext theirs{};
  theirs.link = stranger;
  NetWaveOpenParams q;
  ASSERT_EQ(Open(&theirs, path, &q), 0u);
  EXPECT_NE(theirs.handle, mine.handle);
  // The owner's file is open and untouched: at its start, its first bytes next.
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_QUERY_STATE, &mine, nullptr), 1u);
  std::vector<u8> mine_bytes(1000), theirs_bytes(1000);
  NetWaveReadParams r;
  r.size = 1000;
  r.buffer = mine_bytes.data();
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_READ, &mine, &r), 1000u);
  r.buffer = theirs_bytes.data();
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_READ, &theirs, &r), 1000u);
  // The stranger's file is freshly opened, so its first 1,000 bytes are those of position 0. At
  // 16,000 bytes a second, a seek of 500 ms would have made the owner read from byte 8,000.
  EXPECT_EQ(mine_bytes, theirs_bytes);
  // One file for each link: the stranger's requests have removed neither.
  EXPECT_EQ(server_->WaveRegistry().Count(), 2u);
}

TEST_F(WaveRemoteTest, SizesFromTheWireAreBounded) {
  samplegen::CodedWavRecipe recipe;
  // 640,000 frames of two bytes, so 1,280,000 bytes: more than one block of the largest size, but
  // less than two.
  recipe.frames = 8000 * 80;  // 1.28 MB of samples
  const std::string path = Write("rec/long.wav", recipe);
  NetWaveContext remote{};
  remote.link = client_;
  // Far smaller than the sizes claimed below, so it is the cap on a block that keeps the answers
  // inside it.
  std::vector<u8> buffer(2 * kWaveMaxBlockBytes);
  NetWaveOpenParams p;
  p.first_buffer = buffer.data();
  p.first_block = 0x7FFFFFFF;
  ASSERT_EQ(Open(&remote, path, &p), 0u);
  EXPECT_EQ(p.first_block, static_cast<i32>(kWaveMaxBlockBytes));
  NetWaveReadParams r;
  // A negative size reads nothing and must leave the position alone. The next read proves it by
  // returning exactly what the first block left over.
  r.size = -87;
  r.buffer = buffer.data();
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_READ, &remote, &r), 0u);
  r.size = 0x7FFFFFFF;
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_READ, &remote, &r), 1280000u - kWaveMaxBlockBytes);
  NetWaveReadAtTimeParams t;
  t.time = p.start;
  t.size = 0x7FFFFFFF;
  t.buffer = buffer.data();
  // Unlike the plain read, this command returns 1 for success and reports the byte count in size.
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_READ_AT_TIME, &remote, &t), 1u);
  EXPECT_EQ(t.size, static_cast<i32>(kWaveMaxBlockBytes));
}

TEST_F(WaveRemoteTest, ALinkHoldsABoundedNumberOfFiles) {
  const std::string path = Write("rec/a.wav", samplegen::CodedWavRecipe());
  // One context more than the limit, so that the last open is the one refused.
  std::vector<NetWaveContext> open(QDServer::kMaxWaveFilesPerLink + 1);
  for (size_t i = 0; i < open.size(); ++i) {
    open[i].link = client_;
    NetWaveOpenParams p;
    EXPECT_EQ(Open(&open[i], path, &p), i < QDServer::kMaxWaveFilesPerLink ? 0u : 3u) << i;
  }
  QenNetWave_Command2(NETWAVE_CLOSE, &open[0], nullptr);
  NetWaveOpenParams p;
  EXPECT_EQ(Open(&open.back(), path, &p), 0u);  // room again after a close
  // The first context was closed already and has handle 0; closing it again is accepted.
  for (NetWaveContext& context : open) QenNetWave_Command2(NETWAVE_CLOSE, &context, nullptr);
}

TEST_F(WaveRemoteTest, StreamedBlocksReachTheRegisteredCallbackUntilTheEnd) {
  StreamLog log;
  // The log is in place before the dispatcher is set, so the first block cannot arrive with
  // nowhere to go.
  g_streams = &log;
  SetStreamedReplyDispatcher(&RecordStream);
  const std::string path = Write("rec/a.wav", samplegen::CodedWavRecipe());
  NetWaveContext remote{};
  remote.link = client_;
  NetWaveOpenParams p;
  ASSERT_EQ(Open(&remote, path, &p), 0u);
  IQCallBack callback;
  NetWaveStreamParams s;
  s.size = 4000;
  s.callback = &callback;
  size_t asked = 0;
  // Each command asks for one block, and the next is sent only after that block has arrived. The
  // limit of 10 ends the loop if no end flag comes.
  for (; asked < 10; ++asked) {
    ASSERT_EQ(QenNetWave_Command2(NETWAVE_STREAM_RAW, &remote, &s), 1u);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(log.mutex);
      // asked counts from 0, so the request now under way is answered once there are asked + 1
      // blocks.
      return log.blocks.size() > asked;
    }, 5000ms));
    // The wait has released the lock by now, and the dispatcher runs on another thread, so it is
    // taken again to read the flag.
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.end_flags.back() != 0) break;
  }
  // Taken out before g_streams is cleared and before the log goes out of scope. From here on the
  // vectors are read without the lock.
  SetStreamedReplyDispatcher(nullptr);
  g_streams = nullptr;
  std::vector<u8> streamed;
  for (const auto& block : log.blocks) streamed.insert(streamed.end(), block.begin(), block.end());
  EXPECT_EQ(asked, 3u);  // 16,000 bytes in blocks of 4,000: the fourth ends the file
  EXPECT_EQ(streamed.size(), 16000u);
  for (IQCallBack* target : log.targets) EXPECT_EQ(target, &callback);

  NetWaveContext local{};
  NetWaveOpenParams pl;
  ASSERT_EQ(Open(&local, path, &pl), 0u);
  // Larger than the 16,000 bytes of audio, so the count returned shows where the data ends and not
  // where the buffer does.
  std::vector<u8> whole(20000);
  NetWaveReadParams r;
  r.flag = 1;
  r.size = 20000;
  r.buffer = whole.data();
  ASSERT_EQ(QenNetWave_Command2(NETWAVE_READ, &local, &r), 16000u);
  // Drops the unused 4,000 bytes, since comparing vectors also compares their lengths.
  whole.resize(16000);
  EXPECT_EQ(streamed, whole);
  QenNetWave_Command2(NETWAVE_CLOSE, &local, nullptr);
}

TEST_F(WaveRemoteTest, FilesOfALinkThatWentAreClosed) {
  const std::string path = Write("rec/a.wav", samplegen::CodedWavRecipe());
  QDClient* leaving = LogIn(5000);
  ASSERT_NE(leaving, nullptr);
  NetWaveContext gone{};
  gone.link = leaving;
  NetWaveOpenParams p;
  ASSERT_EQ(Open(&gone, path, &p), 0u);
  ASSERT_EQ(server_->WaveRegistry().Count(), 1u);
  // The pointer in gone.link dies with this client, so that context is not used again, not even
  // for a close.
  clients_.back()->DeleteClient();  // the link closes
  clients_.pop_back();
  // The server notices the closed link in its own time. One record left means that only client_
  // remains, and the count is checked after that.
  ASSERT_TRUE(WaitUntil([&] { return server_->RecordCount() == 1; }, 5000ms));
  NetWaveContext remote{};
  remote.link = client_;
  NetWaveOpenParams q;
  ASSERT_EQ(Open(&remote, path, &q), 0u);
  EXPECT_EQ(server_->WaveRegistry().Count(), 1u);  // only the new one
}

}  // namespace
