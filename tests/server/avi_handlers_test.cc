// The server's AVI handlers over generated recordings, through the worker and a
// scripted transport: opening with the camera right of the file, frames and
// times, frame lists, playback forward and backward in both modes, change, seek,
// stop and cancel while a stream is in flight, handles of other links, and a
// recording longer than the wire's 16-bit frame field that plays to its end.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/path_map.h"
#include "core/dmipc_interface.h"
#include "protocol/avi_messages.h"
#include "server/qd_file_management.h"
#include "tests/server/server_test_util.h"
#include "tools/samplegen/media_writer.h"

namespace {

using namespace server_test;

constexpr u32 kLink = 1;
constexpr u32 kOtherLink = 2;

// A server whose links tests may log in with chosen cameras.
class AviServer : public QDServer {
 public:
  AviServer(const QDServerOptions& options) : QDServer(0, nullptr, 0, options) {}
  ~AviServer() override { Shutdown(); }
  // Logs the link in with the cameras of mask 0 (numbers 1..64).
  bool SetLogin(u32 link, const std::vector<int>& cameras) {
    ServerLockScope lock(this);
    ClientRecord* record = FindRecord(link);
    if (record == nullptr) return false;
    record->login_state = 1;
    for (int camera : cameras) record->user.camera_mask0[(camera - 1) / 16] |= u16(1u << ((camera - 1) % 16));
    return true;
  }
};

// Module hooks whose database-manager object counts the drive notices.
class AviHooks : public FakeHooks, public DMIPCInterface {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return this; }
  void NotifyDriveAccess(const char*, BOOL reading) override { (reading ? begun : ended).fetch_add(1); }
  std::atomic<int> begun{0}, ended{0};
};

std::vector<u8> Bytes(const NetMsgPtr& message) {
  const u8* p = message.get();
  u32 size;
  std::memcpy(&size, p + 8, 4);
  return std::vector<u8>(p, p + size);
}

template <typename T>
std::vector<u8> Fixed(u8 code, u8 flag, const std::function<void(T*)>& fill) {
  NetMsgPtr owner;
  T* m = NewAviMessage<T>(&owner, code, flag, 0);
  fill(m);
  return Bytes(owner);
}

class AviHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDServerOptions options;
    options.timing = FastTiming();
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<AviServer>(options);
    ASSERT_TRUE(server_->Start(0, 5552, 0, 0));
    for (u32 link : {kLink, kOtherLink}) ASSERT_NE(server_->OnAccept(FakeTransport::kListen, link, "10.0.0.1:1"), nullptr);
    ASSERT_TRUE(server_->SetLogin(kLink, {1, 2}));
    ASSERT_TRUE(server_->SetLogin(kOtherLink, {1, 2}));
  }
  void TearDown() override { server_.reset(); }

  // Writes a recording of camera `camera` and answers its Windows path.
  std::string Write(const samplegen::AviRecipe& recipe, int camera = 2, samplegen::AviLayout* layout = nullptr,
                    const std::string& name = "Event20090102030405000.Avi") {
    const std::string native =
        env_.native_windows() + "CAM0" + std::to_string(camera) + "/20090102/" + name;
    EXPECT_TRUE(samplegen::WriteBytes(native, samplegen::BuildAviImage(recipe, layout)));
    return plat::ToWindowsPath(native);
  }
  void Receive(u32 link, const std::vector<u8>& message) {
    server_->OnLinkReceive(link, message.data(), static_cast<u32>(message.size()));
  }
  // The next reply sent, copied; its send completed (whole) unless hold.
  std::vector<u8> Next(bool hold = false) {
    if (!transport_.WaitForPending(1, 10000ms)) return {};
    FakeTransport::Sent sent = transport_.TakePending();
    std::vector<u8> copy(sent.message, sent.message + sent.length);
    if (hold) {
      held_ = sent;
    } else {
      SendDescriptor desc{sent.message, sent.length, 0};
      server_->OnLinkSent(sent.link, &desc, sent.length);
    }
    return copy;
  }
  void CompleteHeld() {
    SendDescriptor desc{held_.message, held_.length, 0};
    server_->OnLinkSent(held_.link, &desc, held_.length);
  }
  bool Drained() {
    return WaitUntil([&] {
      return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent() &&
             server_->sent().Count() == 0;
    }, 10000ms);
  }
  // Opens with 0/8 (list form 2) and answers the handle (0 when refused).
  u32 Open(u32 link, const std::string& path, u8 camera = 0, AviOpenInfo* info = nullptr) {
    NetMsgPtr request = BuildMsgAvi8Req(camera, kAviKeyList32, 0, path);
    Receive(link, Bytes(request));
    const std::vector<u8> reply = Next();
    AviOpenInfo parsed;
    EXPECT_TRUE(ParseMsgAvi0Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), kAviKeyList32, &parsed));
    if (info != nullptr) *info = parsed;
    return parsed.handle;
  }
  std::vector<u8> ReadFrame(u32 link, u32 handle, i32 frame) {
    Receive(link, Fixed<MsgAvi2Req>(2, 1, [&](MsgAvi2Req* m) {
      m->want_time = 1;
      m->frame = static_cast<u32>(frame);
      m->handle = handle;
    }));
    return Next();
  }
  std::vector<u8> Play(u8 code, u32 handle, u8 direction, i16 start, u8 mode = 0) {
    NetMsgPtr request = BuildAviPlayReq(code, direction, 7, 0, mode, start, handle, 99, QD_Time());
    return Bytes(request);
  }
  static AviFrameAnswer Answer(const std::vector<u8>& reply) {
    AviFrameAnswer a;
    EXPECT_TRUE(ParseAviFrameAnswer(NetMsg(reply.data(), static_cast<u32>(reply.size())), &a));
    return a;
  }
  // Answers of a stream until its last one, completing each send.
  std::vector<u32> FramesUntilLast(size_t limit = 100000) {
    std::vector<u32> frames;
    while (frames.size() < limit) {
      const std::vector<u8> reply = Next();
      if (reply.empty()) break;
      const AviFrameAnswer a = Answer(reply);
      frames.push_back(a.frame);
      if (a.last) break;
    }
    return frames;
  }

  ServerEnv env_;
  FakeTransport transport_;
  AviHooks hooks_;
  std::unique_ptr<AviServer> server_;
  FakeTransport::Sent held_{};
};

// Recordings whose codec has key frames of its own (every MJPEG frame is one).
samplegen::AviRecipe Keyed() {
  samplegen::AviRecipe recipe;
  recipe.fourcc = MakeFourCC("XVID");
  return recipe;
}

TEST_F(AviHandlersTest, OpenAnswersTheFileAndReadsFramesWithTheirTimes) {
  samplegen::AviRecipe recipe = Keyed();
  samplegen::AviLayout layout;
  const std::string path = Write(recipe, 2, &layout);
  AviOpenInfo info;
  const u32 handle = Open(kLink, path, 0, &info);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(info.frame_rate, 30u);
  EXPECT_EQ(static_cast<i32>(info.format.width), 64);
  EXPECT_GE(info.frame_count, 30u);
  EXPECT_EQ(info.key_frames, (std::vector<u32>{0, 10, 20}));

  const AviFrameAnswer frame5 = Answer(ReadFrame(kLink, handle, 5));
  ASSERT_EQ(frame5.data_length, static_cast<i32>(layout.frame_sizes[5]));
  EXPECT_TRUE(frame5.has_time);
  EXPECT_EQ(frame5.time, QD_Time(layout.frame_times[5]));
  // Every read of the file was announced to the database manager and ended.
  EXPECT_GT(hooks_.begun.load(), 0);
  EXPECT_EQ(hooks_.begun.load(), hooks_.ended.load());

  // A frame outside the file gets the short failure answer, not silence.
  for (i32 frame : {-1, static_cast<i32>(info.frame_count), 1 << 30}) {
    const std::vector<u8> reply = ReadFrame(kLink, handle, frame);
    ASSERT_EQ(reply.size(), MsgAvi2Reply::kFixedSize) << frame;
    i32 d;
    std::memcpy(&d, reply.data() + 68, 4);
    EXPECT_EQ(d, -1) << frame;
  }
}

TEST_F(AviHandlersTest, TheCameraOfTheOpenedFileDecidesNotTheDeclaredOne) {
  const std::string cam3 = Write(samplegen::AviRecipe(), 3);
  // The link has cameras 1 and 2: a file of camera 3 is refused whatever it declares.
  for (u8 declared : {0, 1, 2, 200}) EXPECT_EQ(Open(kLink, cam3, declared), 0u) << int(declared);
  // Another spelling of the same path does not dodge the check.
  std::string slashes = cam3;
  for (char& c : slashes) if (c == '\\') c = '/';
  EXPECT_EQ(Open(kLink, slashes, 0), 0u);
  // A declared camera the link lacks refuses a file of a camera it has.
  const std::string cam2 = Write(samplegen::AviRecipe(), 2);
  EXPECT_EQ(Open(kLink, cam2, 5), 0u);
  EXPECT_NE(Open(kLink, cam2, 2), 0u);
  // An open that fails answers the 72-byte form with rate 30.
  Receive(kLink, Bytes(BuildMsgAvi8Req(0, kAviKeyList32, 0, cam2 + ".missing")));
  const std::vector<u8> reply = Next();
  ASSERT_EQ(reply.size(), MsgAvi0Reply::kNoFileSize);
  EXPECT_EQ(reply[66], 30);
}

TEST_F(AviHandlersTest, AHandleOfAnotherLinkIsRefusedAndCloseEndsIt) {
  const u32 handle = Open(kLink, Write(samplegen::AviRecipe()));
  ASSERT_NE(handle, 0u);
  Receive(kOtherLink, Fixed<MsgAvi2Req>(2, 1, [&](MsgAvi2Req* m) { m->handle = handle; }));
  Receive(kOtherLink, Play(7, handle, kAviForward, -1));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(transport_.PendingCount(), 0u);
  Receive(kLink, Fixed<MsgAvi1Req>(1, 0, [&](MsgAvi1Req* m) { m->handle = handle; }));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(server_->file_management().CountOf(kLink), 0u);
  Receive(kLink, Fixed<MsgAvi2Req>(2, 1, [&](MsgAvi2Req* m) { m->handle = handle; }));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(transport_.PendingCount(), 0u);
}

TEST_F(AviHandlersTest, PlaybackRunsForwardAndBackwardInBothModes) {
  samplegen::AviRecipe small;
  small.frames = 3;
  small.time_chunk = small.tz_chunk = false;
  const u32 three = Open(kLink, Write(small, 2, nullptr, "Event20090102030405001.Avi"));
  samplegen::AviRecipe keyed = Keyed();
  keyed.frames = 90;
  keyed.key_interval = 30;
  const u32 ninety = Open(kLink, Write(keyed));
  ASSERT_NE(three, 0u);
  ASSERT_NE(ninety, 0u);
  struct Case {
    u8 code;
    u32 handle;
    u8 direction;
    u8 mode;
    std::vector<u32> frames;
  } cases[] = {
      {7, three, kAviForward, 0, {0, 1, 2}},
      {7, three, kAviBackward, 0, {2, 1, 0}},
      {17, three, kAviForward, 0, {0, 1, 2}},
      {17, ninety, kAviForward, kAviModeKeyFrames, {0, 30, 60}},
      {17, ninety, kAviBackward, kAviModeKeyFrames, {60, 30}},  // key frame 0 is not sent backward
  };
  for (const Case& c : cases) {
    Receive(kLink, Play(c.code, c.handle, c.direction, -1, c.mode));
    EXPECT_EQ(FramesUntilLast(), c.frames) << int(c.code) << "/" << int(c.direction) << "/" << int(c.mode);
    ASSERT_TRUE(Drained());
  }
}

TEST_F(AviHandlersTest, ChangeSeekAndStopReachAPlaybackWhoseAnswerIsInFlight) {
  samplegen::AviRecipe recipe;
  recipe.frames = 60;
  const u32 handle = Open(kLink, Write(recipe));
  ASSERT_NE(handle, 0u);
  Receive(kLink, Play(7, handle, kAviForward, -1));
  EXPECT_EQ(Answer(Next(true)).frame, 0u);  // held: the playback is parked under it
  Receive(kLink, Fixed<MsgAvi10Req>(10, 0, [&](MsgAvi10Req* m) {
    m->direction = kAviBackward;
    m->next_frame = 20;
    m->handle = handle;
  }));
  ASSERT_TRUE(WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); }));
  CompleteHeld();
  EXPECT_EQ(Answer(Next()).frame, 20u);
  EXPECT_EQ(Answer(Next(true)).frame, 19u);
  // A seek forward to 40 whose time is not later than the latest time given.
  Receive(kLink, Fixed<MsgAvi14Req>(14, 0, [&](MsgAvi14Req* m) {
    m->target = 40;
    m->handle = handle;
    m->latest = QD_Time("20991231000000000");
  }));
  ASSERT_TRUE(WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); }));
  CompleteHeld();
  EXPECT_EQ(Answer(Next()).frame, 40u);
  // A seek behind the next frame leaves the playback as it is.
  EXPECT_EQ(Answer(Next(true)).frame, 41u);
  Receive(kLink, Fixed<MsgAvi14Req>(14, 0, [&](MsgAvi14Req* m) {
    m->target = 10;
    m->handle = handle;
    m->latest = QD_Time("20991231000000000");
  }));
  ASSERT_TRUE(WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); }));
  CompleteHeld();
  EXPECT_EQ(Answer(Next(true)).frame, 42u);
  // Stop: nothing follows the answer in flight.
  Receive(kLink, Fixed<MsgAvi9Req>(9, 0, [&](MsgAvi9Req* m) { m->handle = handle; }));
  ASSERT_TRUE(WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); }));
  CompleteHeld();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(transport_.PendingCount(), 0u);
}

TEST_F(AviHandlersTest, FrameListsMarkTheirLastAnswerAndCancelEndsThem) {
  samplegen::AviRecipe recipe;
  samplegen::AviLayout layout;
  const u32 handle = Open(kLink, Write(recipe, 2, &layout));
  ASSERT_NE(handle, 0u);
  const u32 frames[] = {5, 6, 7};
  for (u8 code : {3, 11, 16}) {
    Receive(kLink, Bytes(BuildAviFrameListReq(code, 1, 4, 0x12345, handle, 77, QD_Time(), frames, 3)));
    std::vector<std::vector<u8>> replies;
    std::vector<AviFrameAnswer> answers;
    for (int i = 0; i < 3; ++i) replies.push_back(Next());
    for (const auto& reply : replies) answers.push_back(Answer(reply));
    ASSERT_TRUE(Drained());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(answers[i].frame, frames[i]);
      EXPECT_EQ(answers[i].callback, 77u);
      EXPECT_EQ(answers[i].caller_low, 0x2345u);
      EXPECT_EQ(answers[i].last, i == 2) << int(code);
      EXPECT_EQ(static_cast<u32>(answers[i].data_length), layout.frame_sizes[frames[i]]);
      if (code != 16) {
        EXPECT_EQ(answers[i].checksum, CalcBufferChecksum(answers[i].data, answers[i].data_length));
      }
    }
    if (code != 3) {
      EXPECT_TRUE(answers[2].last_marked);
    }
  }
  // A cancel by handle while the list's answer is in flight ends the list.
  Receive(kLink, Bytes(BuildAviFrameListReq(11, 0, 0, 1, handle, 77, QD_Time(), frames, 3)));
  EXPECT_EQ(Answer(Next(true)).frame, 5u);
  Receive(kLink, Fixed<MsgAvi6Req>(6, 0, [&](MsgAvi6Req* m) { m->handle = handle; }));
  ASSERT_TRUE(WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); }));
  CompleteHeld();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(transport_.PendingCount(), 0u);
}

TEST_F(AviHandlersTest, FrameTimesTheFrameOfATimeAndFileInformation) {
  samplegen::AviRecipe recipe;
  samplegen::AviLayout layout;
  const std::string path = Write(recipe, 2, &layout);
  const u32 handle = Open(kLink, path);
  ASSERT_NE(handle, 0u);
  Receive(kLink, Fixed<MsgAvi4Req>(4, 1, [&](MsgAvi4Req* m) {
    m->frame = 0;
    m->handle = handle;
  }));
  MsgAvi4Reply times;
  std::vector<u8> reply = Next();
  ASSERT_TRUE(ReadAviFixed(NetMsg(reply.data(), static_cast<u32>(reply.size())), &times));
  EXPECT_TRUE(times.times[0].IsZero());
  EXPECT_TRUE(times.times[1].IsZero());
  EXPECT_EQ(times.times[3], QD_Time(layout.frame_times[1]));

  struct Case {
    std::string time;
    u8 nearest;
    i32 frame;
  } cases[] = {
      {layout.frame_times[7], 0, 7},
      {samplegen::AddMs(layout.frame_times[7], 30), 1, 8},
      {samplegen::AddMs(layout.frame_times[7], 30), 0, 7},
      {"20000101000000000", 1, -1},
  };
  for (const Case& c : cases) {
    Receive(kLink, Fixed<MsgAvi5Req>(5, 1, [&](MsgAvi5Req* m) {
      m->nearest = c.nearest;
      m->handle = handle;
      m->time = QD_Time(c.time);
    }));
    reply = Next();
    i32 frame;
    std::memcpy(&frame, reply.data() + 64, 4);
    EXPECT_EQ(frame, c.frame) << c.time;
    EXPECT_EQ(reply.size(), c.frame < 0 ? MsgAvi5Reply::kNotFoundSize : MsgAvi5Reply::kFixedSize);
  }

  Receive(kLink, Bytes(BuildMsgAvi12Req(13, path)));
  MsgAvi13Reply info;
  reply = Next();
  ASSERT_TRUE(ReadAviFixed(NetMsg(reply.data(), static_cast<u32>(reply.size())), &info));
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_EQ(info.compression, MakeFourCC("MJPG"));
  // The watermark check never passes for a file that carries no mark.
  Receive(kLink, Bytes(BuildMsgAvi12Req(12, path)));
  reply = Next();
  EXPECT_EQ(reply[64], 0);
}

TEST_F(AviHandlersTest, ARecordingOfMoreThan32767FramesPlaysToItsEnd) {
  samplegen::AviRecipe recipe = Keyed();
  recipe.frames = 40000;
  recipe.key_interval = 1000;
  recipe.width = 16;
  recipe.height = 16;
  recipe.time_texts = false;
  const u32 handle = Open(kLink, Write(recipe));
  ASSERT_NE(handle, 0u);
  // Forward from the highest start the wire can name, over the 16-bit edge.
  Receive(kLink, Play(7, handle, kAviForward, 32000));
  std::vector<u32> frames = FramesUntilLast();
  ASSERT_EQ(frames.size(), 8000u);
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], (32000 + i) & 0xFFFF) << i;
  ASSERT_TRUE(Drained());
  // Key frames forward over the edge end with the last key frame.
  Receive(kLink, Play(17, handle, kAviForward, 30000, kAviModeKeyFrames));
  frames = FramesUntilLast();
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(frames.back(), 39000u & 0xFFFF);
  ASSERT_TRUE(Drained());
  // Backward from the end steps down instead of repeating the last frame.
  Receive(kLink, Play(7, handle, kAviBackward, -1));
  for (u32 frame = 39999; frame > 39989; --frame) EXPECT_EQ(Answer(Next(frame == 39990)).frame, frame & 0xFFFF);
  Receive(kLink, Fixed<MsgAvi9Req>(9, 0, [&](MsgAvi9Req* m) { m->handle = handle; }));
  ASSERT_TRUE(WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); }));
  CompleteHeld();
  ASSERT_TRUE(Drained());
}

TEST_F(AviHandlersTest, ALinkHoldsABoundedNumberOfOpenRecordings) {
  const std::string path = Write(samplegen::AviRecipe());
  for (int i = 0; i < 64; ++i) ASSERT_NE(Open(kLink, path), 0u) << i;
  EXPECT_EQ(Open(kLink, path), 0u);
  EXPECT_NE(Open(kOtherLink, path), 0u);  // another link has its own share
  EXPECT_EQ(server_->file_management().CountOf(kLink), 64u);
}

TEST_F(AviHandlersTest, CutAndLyingRequestsGetNoWorkDone) {
  const std::string path = Write(samplegen::AviRecipe());
  const u32 handle = Open(kLink, path);
  ASSERT_NE(handle, 0u);
  // A frame list whose count runs past the message, a path longer than it says.
  std::vector<u8> list = Bytes(BuildAviFrameListReq(11, 0, 0, 0, handle, 1, QD_Time(), std::vector<u32>{1, 2}.data(), 2));
  list[70] = 0xFF;
  Receive(kLink, list);
  std::vector<u8> open = Bytes(BuildMsgAvi8Req(0, 2, 0, path));
  open[66] = 0xFF;
  open[67] = 0x00;
  Receive(kLink, open);
  const std::vector<u8> reply = Next();
  EXPECT_EQ(reply.size(), MsgAvi0Reply::kNoFileSize);
  ASSERT_TRUE(Drained());
  EXPECT_EQ(transport_.PendingCount(), 0u);
}

}  // namespace
