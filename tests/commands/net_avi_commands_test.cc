// The recorded-video command family: the local side on generated recordings,
// and the remote side against a real server over loopback (open, frames, times,
// the frame of a time, playback streamed to a registered callback object with
// change and stop, frame lists, file information, close).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "NetWeave.h"
#include "QDLQLNetAvi.h"
#include "client/qd_basic_client.h"
#include "commands/net_command_table.h"
#include "core/dmipc_interface.h"
#include "protocol/avi_messages.h"
#include "server/qd_file_management.h"
#include "tests/server/server_test_util.h"
#include "tools/samplegen/media_writer.h"

namespace {

using namespace server_test;

QD_Time FromWire(const QdWireTime& t) {
  QD_Time out;
  std::memcpy(static_cast<void*>(&out), &t, sizeof out);
  return out;
}

samplegen::AviRecipe Recipe() {
  samplegen::AviRecipe recipe;
  recipe.frames = 61;
  recipe.fourcc = MakeFourCC("XVID");
  recipe.key_interval = 30;
  return recipe;
}

class NetAviLocalTest : public ::testing::Test {
 protected:
  std::string Write(const samplegen::AviRecipe& recipe, const std::string& name = "a.avi") {
    const std::string native = dir_.Child(name);
    EXPECT_TRUE(samplegen::WriteBytes(native, samplegen::BuildAviImage(recipe, &layout_)));
    return plat::ToWindowsPath(native);
  }
  fixtures::TempDir dir_;
  samplegen::AviLayout layout_;
};

TEST_F(NetAviLocalTest, OpenReadTimesAndCloseOnThisMachine) {
  const std::string path = Write(Recipe());
  NetAviContext context{};
  NetAviOpenParams open{};
  open.path = path.c_str();
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_OPEN, &context, &open), 1u);
  ASSERT_NE(context.handle, 0u);
  EXPECT_EQ(open.frame_count, 61u);
  ASSERT_EQ(open.key_count, 3u);
  EXPECT_EQ(open.key_frames16[2], 60);
  QenFreeArray(kFreeArrayU16, reinterpret_cast<void**>(&open.key_frames16));

  std::vector<u8> buffer(layout_.frame_sizes[7]);
  QdWireTime time{};
  NetAviReadParams read{7, static_cast<i32>(buffer.size()), buffer.data(), &time, 0, nullptr};
  EXPECT_EQ(static_cast<i32>(QenNetAvi_Command2(NETAVI_READ_FRAME, &context, &read)), static_cast<i32>(buffer.size()));
  EXPECT_EQ(FromWire(time), QD_Time(layout_.frame_times[7]));
  read.buffer_size = 10;  // too small: nothing is read
  EXPECT_EQ(static_cast<i32>(QenNetAvi_Command2(NETAVI_READ_FRAME, &context, &read)), -1);
  NetAviFindParams find{};
  EXPECT_EQ(static_cast<i32>(QenNetAvi_Command2(NETAVI_FIND_FRAME_BY_TIME, &context, &find)), -1);
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_CLOSE, &context, nullptr), 1u);
  EXPECT_EQ(context.handle, 0u);

  // Opening nothing clears the handle and fails.
  context.handle = 5;
  EXPECT_EQ(QenNetAvi_Command2(NETAVI_OPEN_BASIC, &context, nullptr), 0u);
  EXPECT_EQ(context.handle, 0u);
}

TEST_F(NetAviLocalTest, VideoInformationOfSeveralFilesAgreesOrFails) {
  const std::string a = Write(Recipe(), "a.avi");
  const std::string b = Write(Recipe(), "b.avi");
  samplegen::AviRecipe wide = Recipe();
  wide.width = 128;
  const std::string c = Write(wide, "c.avi");
  struct Case {
    std::vector<std::string> paths;
    u32 reference_given;
    i32 width;
    u32 result;
  } cases[] = {
      {{a, b}, 0, 0, 1},
      {{a, c}, 0, 0, 0},
      {{"C:\\missing.avi", c}, 0, 128, 1},  // the first unreadable: the caller's reference counts
      {{"C:\\missing.avi", c}, 0, 64, 0},
  };
  for (const Case& k : cases) {
    std::vector<const char*> paths;
    for (const std::string& p : k.paths) paths.push_back(p.c_str());
    NetAviVideoInfoParams p{};
    p.reference_given = k.reference_given;
    p.count = static_cast<u32>(paths.size());
    p.paths = paths.data();
    p.width = k.width;
    p.height = 48;
    p.compression = MakeFourCC("XVID");
    NetAviContext context{};
    EXPECT_EQ(QenNetAvi_Command2(NETAVI_GET_VIDEO_INFO, &context, &p), k.result) << k.paths.back() << k.width;
    if (k.result == 1) {
      EXPECT_EQ(p.max_rate, 30u);
    }
  }
}

// --- Remote ----------------------------------------------------------------------

// The server's hooks; its database-manager object can hold the worker inside
// a file access, so that a test can queue a request behind a playback pass.
class AviHooks : public FakeHooks, public DMIPCInterface {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return this; }
  void NotifyDriveAccess(const char*, BOOL reading) override {
    if (!reading) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (hold_at_ == 0 || ++accesses_ != hold_at_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
  }
  // The n-th file access from now on waits until Release.
  void HoldAt(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_at_ = n;
    accesses_ = 0;
    holding_ = true;
    held_ = false;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    hold_at_ = 0;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int hold_at_ = 0;  // guarded by mutex_, as the fields below
  int accesses_ = 0;
  bool holding_ = false;
  bool held_ = false;
};

// A loopback server whose links are logged in with every camera on accept.
class OpenServer : public QDServer {
 public:
  explicit OpenServer(const QDServerOptions& options) : QDServer(0, nullptr, 0, options) {}
  ~OpenServer() override { Shutdown(); }
  CLinkCallBack* OnAccept(u32 listen, u32 link, const char* peer) override {
    CLinkCallBack* callback = QDServer::OnAccept(listen, link, peer);
    if (callback != nullptr) {
      ServerLockScope lock(this);
      if (ClientRecord* record = FindRecord(link)) {
        record->login_state = 1;
        for (u16& w : record->user.camera_mask0) w = 0xFFFF;
      }
    }
    return callback;
  }
};

// Collects the streamed answers handed to it.
class FrameSink : public IQCallBack {
 public:
  void Add(const u8* message, u32 length) {
    AviFrameAnswer a;
    std::lock_guard<std::mutex> lock(mutex);
    if (ParseAviFrameAnswer(NetMsg(message, length), &a)) {
      frames.push_back(a.frame);
      if (a.last) ++lasts;
    }
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
  std::vector<u32> Frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  std::mutex mutex;
  std::vector<u32> frames;
  int lasts = 0;
};

void Deliver(QDBasicClient*, IQCallBack*, IQCallBack* target, const u8* message, u32 length) {
  static_cast<FrameSink*>(target)->Add(message, length);
}

class NetAviRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WsInitialize(0));
    transport_ = StartIocpClient();
    ASSERT_NE(transport_, 0u);
    QDServerOptions options;
    options.timing = FastTiming();
    options.hooks = &hooks_;
    server_ = std::make_unique<OpenServer>(options);
    ASSERT_TRUE(server_->Start(0, 0, 0, 0));
    link_ = std::make_unique<QDBasicClient>(0, nullptr, server_->ListenPort(), "127.0.0.1");
    ASSERT_TRUE(link_->StartLinkThread());
    ASSERT_TRUE(link_->OpenLink(transport_));
    link_->SetPeerInfo(53, 0);
    SetStreamedReplyDispatcher(&Deliver);
    const std::string native = env_.native_windows() + "CAM01/20090102/Event20090102030405000.Avi";
    ASSERT_TRUE(samplegen::WriteBytes(native, samplegen::BuildAviImage(Recipe(), &layout_)));
    path_ = plat::ToWindowsPath(native);
    context_.link = link_.get();
  }
  void TearDown() override {
    SetStreamedReplyDispatcher(nullptr);
    link_.reset();
    server_.reset();
    StopIocpClient(transport_);
    WsUninitialize();
  }
  ServerEnv env_;
  AviHooks hooks_;
  u32 transport_ = 0;
  std::unique_ptr<OpenServer> server_;
  std::unique_ptr<QDBasicClient> link_;
  samplegen::AviLayout layout_;
  std::string path_;
  NetAviContext context_{};
};

TEST_F(NetAviRemoteTest, OpenReadFindAndCloseOverTheLink) {
  NetAviOpenParams open{};
  open.path = path_.c_str();
  open.want_key_frames = 1;
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_OPEN_EX, &context_, &open), 1u);
  ASSERT_NE(context_.handle, 0u);
  EXPECT_EQ(open.frame_count, 61u);
  ASSERT_EQ(open.key_count, 3u);
  EXPECT_EQ(open.key_frames32[1], 30u);
  QenFreeArray(kFreeArrayU32, reinterpret_cast<void**>(&open.key_frames32));

  std::vector<u8> buffer(1 << 16);
  QdWireTime time{};
  NetAviReadParams read{9, static_cast<i32>(buffer.size()), buffer.data(), &time, 0, nullptr};
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_READ_FRAME, &context_, &read), layout_.frame_sizes[9]);
  EXPECT_EQ(FromWire(time), QD_Time(layout_.frame_times[9]));
  read.frame = 61;
  EXPECT_EQ(static_cast<i32>(QenNetAvi_Command2(NETAVI_READ_FRAME, &context_, &read)), -1);

  NetAviFindParams find{};
  find.nearest = 1;
  const QD_Time wanted(samplegen::AddMs(layout_.frame_times[20], 25));
  std::memcpy(static_cast<void*>(&find.wanted), &wanted, sizeof wanted);
  EXPECT_EQ(QenNetAvi_Command2(NETAVI_FIND_FRAME_BY_TIME, &context_, &find), 21u);
  EXPECT_EQ(FromWire(find.found), QD_Time(layout_.frame_times[21]));

  char* texts = nullptr;
  u32* lengths = nullptr;
  QdWireTime* times = nullptr;
  NetAviFrameTextsParams around{};
  around.frame = 2;
  around.texts = &texts;
  around.lengths = &lengths;
  around.times = &times;
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_GET_FRAME_TIME_GPS, &context_, &around), 6u);
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(FromWire(times[0]), QD_Time(layout_.frame_times[0]));
  QenFreeArray(kFreeArrayPlain, reinterpret_cast<void**>(&times));
  QenFreeArray(kFreeArrayU32, reinterpret_cast<void**>(&lengths));
  QenFreeArray(kFreeArrayTexts, reinterpret_cast<void**>(&texts));

  NetAviFileInfoParams info{};
  info.path = path_.c_str();
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_GET_FILE_INFO, &context_, &info), 1u);
  EXPECT_EQ(info.frame_count, 61u);
  EXPECT_EQ(info.format.height, 48);

  ASSERT_EQ(QenNetAvi_Command2(NETAVI_CLOSE, &context_, nullptr), 1u);
  EXPECT_EQ(context_.handle, 0u);
  ASSERT_TRUE(WaitUntil([&] { return server_->file_management().Count() == 0; }));
}

TEST_F(NetAviRemoteTest, PlaybackAndFrameListsReachTheRegisteredCallback) {
  NetAviOpenParams open{};
  open.path = path_.c_str();
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_OPEN_BASIC, &context_, &open), 1u);
  FrameSink sink;
  NetAviPlayParams play{};
  play.direction = kAviBackward;
  play.mode = kAviModeKeyFrames;
  play.start_frame = -1;
  play.callback = &sink;
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_PLAY_EX2, &context_, &play), 1u);
  ASSERT_TRUE(WaitUntil([&] { return sink.lasts == 1; }, 10000ms));
  EXPECT_EQ(sink.Frames(), (std::vector<u32>{60, 30}));

  FrameSink list;
  const u32 frames[] = {3, 1, 4, 1, 5};
  NetAviFramesParams request{1, 2, 3, 5, frames, &list, {}};
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_REQUEST_FRAMES_EX, &context_, &request), 1u);
  ASSERT_TRUE(WaitUntil([&] { return list.lasts == 1; }, 10000ms));
  EXPECT_EQ(list.Frames(), (std::vector<u32>(frames, frames + 5)));

  // A forward playback stopped part way ends without its last answer. The
  // worker is held inside a pass a few frames in (a pass reads the file a few
  // times), and the stop is queued before it goes on: however slow the
  // machine, the stop comes before the end of the recording.
  FrameSink stopped;
  play = NetAviPlayParams{};
  play.start_frame = 0;
  play.callback = &stopped;
  hooks_.HoldAt(12);
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_PLAY, &context_, &play), 1u);
  ASSERT_TRUE(hooks_.WaitHeld());
  ASSERT_TRUE(WaitUntil([&] { return stopped.Count() >= 2; }, 10000ms));
  NetAviChangeParams stop{};
  ASSERT_EQ(QenNetAvi_Command2(NETAVI_STOP_PLAY, &context_, &stop), 1u);
  const bool queued = WaitUntil([&] { return server_->received().QueuedCount() >= 1; }, 10000ms);
  hooks_.Release();
  ASSERT_TRUE(queued);
  ASSERT_TRUE(WaitUntil([&] {
    return server_->sent().Count() == 0 && server_->received().QueuedCount() == 0;
  }, 10000ms));
  const size_t seen = stopped.Count();
  EXPECT_LT(seen, 13u);
  EXPECT_EQ(stopped.lasts, 0);

  // An older peer gets no playback at all.
  link_->SetPeerInfo(1, 0);
  EXPECT_EQ(QenNetAvi_Command2(NETAVI_PLAY, &context_, &play), 0u);
  // Answers sent before the stop may still wait in the link's queue: the link
  // goes (its thread joined) before the sinks do.
  link_.reset();
}

}  // namespace
