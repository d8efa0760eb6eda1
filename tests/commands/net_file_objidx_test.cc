// The object-index commands against a server on loopback: snapshots delivered
// remotely beside the same records read locally, the minute filter, the camera
// right, the file list of both sides, a cancel, and the peer version gate.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "commands/net_command_table.h"
#include "commands/net_file_objidx.h"
#include "companions/NetWeave/NetWeave.h"
#include "media/qd_obj_idx_file.h"
#include "platform/path_map.h"
#include "tests/server/server_test_util.h"
#include "tools/samplegen/objidx_writer.h"

namespace {

using namespace server_test;

class NoIpcHooks : public FakeHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};

// A server whose links count as logged in with the rights of cameras 1 and 2.
class OpenServer : public QDServer {
 public:
  explicit OpenServer(ServerHooks* hooks) : QDServer(0, nullptr, 0, Options(hooks)) {}
  // Shuts down while this class is still whole, so that an accept until then reaches the override
  // below.
  ~OpenServer() override { Shutdown(); }
  CLinkCallBack* OnAccept(u32 listen, u32 link, const char* peer) override {
    CLinkCallBack* callback = QDServer::OnAccept(listen, link, peer);
    ServerLockScope lock(this);
    if (ClientRecord* record = FindRecord(link)) {
      record->login_state = 1;
      // Camera n has bit n - 1: the value 3 sets bits 0 and 1 for cameras 1 and 2, and camera 3
      // would need bit 2.
      record->user.camera_mask0[0] = 0x0003;
    }
    last_link = link;
    return callback;
  }
  // The link accepted last, or 0 before the first one. It is atomic because a test reads it
  // without taking the server lock.
  std::atomic<u32> last_link{0};

 private:
  static QDServerOptions Options(ServerHooks* hooks) {
    QDServerOptions options;
    options.timing = FastTiming();
    options.hooks = hooks;
    return options;
  }
};

// One record with its own copies of name and image. The local reader leaves format and end at
// their defaults, so the tests check these two against fixed values.
struct Snapshot {
  std::string name;
  std::string image;
  u16 width = 0;
  u16 height = 0;
  u16 format = 0;
  bool end = false;
};

// Collects what reaches the callback object.
class Sink : public NetFileObjIdxSink {
 public:
  // Copies all it needs during the call, so a stored snapshot does not depend on the delivered
  // buffers.
  void OnObjIdxSnapshot(const ObjIdxSnapshot& s) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Snapshot got;
    got.name.assign(s.name);
    got.image.assign(reinterpret_cast<const char*>(s.image.data()), s.image.size());
    got.width = s.width;
    got.height = s.height;
    // The format is the two bytes at offset 2 of the raw record, copied with memcpy because they
    // may not be aligned.
    std::memcpy(&got.format, s.record + 2, 2);
    got.end = s.end;
    snapshots_.push_back(got);
    ended_ = ended_ || s.end;
    cv_.notify_all();
  }
  // The numbers arrive as packed 8-byte values and are copied out one at a time. listed_ is set
  // for a count of 0 too; otherwise a wait for an empty list would run into its timeout.
  void OnObjIdxList(const ObjIdxList& list) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (u32 i = 0; i < list.count; ++i) {
      i64 n;
      std::memcpy(&n, list.numbers.data() + 8 * i, 8);
      numbers_.push_back(n);
    }
    listed_ = true;
    cv_.notify_all();
  }
  bool WaitEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
  }
  // Lets a test go on once a delivery is known to be under way, without waiting for its end.
  bool WaitSnapshots(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return snapshots_.size() >= n; });
  }
  bool WaitList() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return listed_; });
  }
  // A copy, so that a test can look through it while the delivery goes on.
  std::vector<Snapshot> snapshots() {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshots_;
  }
  std::vector<i64> numbers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Snapshot> snapshots_;
  std::vector<i64> numbers_;
  bool ended_ = false;
  bool listed_ = false;
};

QD_Time Day(u16 year, u16 month, u16 day, u16 hour = 0, u16 minute = 0) {
  QD_Time t;
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  return t;
}

class NetFileObjIdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string save = env_.native_windows() + "snap";
    // The server and the local reader run in the same process and find the records through this
    // one setting.
    env_.WriteProgramFile("QenObjectIndex.ini", "[ObjectIndex]\nSavePath=" + plat::ToWindowsPath(save) + "\n");
    samplegen::ObjIdxDayRecipe recipe;
    recipe.camera = 1;
    recipe.day = "2009-01-02";
    // Two records of each of 3 kinds make 6 in a file, and the day's 3 files make 18.
    recipe.records_per_kind = 2;
    ASSERT_TRUE(samplegen::WriteObjectIndexDay(save, recipe));
    recipe.day = "2009-01-03";
    // The recipe is used again, so the camera and the record count carry over. This day gets a
    // single file.
    recipe.files = {"10-30.dat"};
    ASSERT_TRUE(samplegen::WriteObjectIndexDay(save, recipe));
    // Camera 3 gets real records, so that an empty answer for it comes from the missing right and
    // not from a missing file.
    recipe.camera = 3;  // a camera the link has no right to
    ASSERT_TRUE(samplegen::WriteObjectIndexDay(save, recipe));

    ASSERT_TRUE(WsInitialize(0));
    server_ = std::make_unique<OpenServer>(&hooks_);
    ASSERT_TRUE(server_->Start(0, 0, 0, 0));
    transport_ = StartIocpClient();
    ASSERT_NE(transport_, 0u);
    QDBasicClientTiming timing;
    timing.reply_timeout_ms = 1500;
    link_ = std::make_unique<QDBasicClient>(0, nullptr, server_->ListenPort(), "127.0.0.1", nullptr, timing);
    link_->StartLinkThread();
    ASSERT_TRUE(link_->OpenLink(transport_));
    link_->SetPeerInfo(kNetMsgVersion, 0);
    SetStreamedReplyDispatcher(&DispatchFileStreamReply);
  }
  void TearDown() override {
    // The link goes before its transport and the server. It may be null already, as the cancel
    // test drops it early, and the reset then does nothing.
    link_.reset();
    StopIocpClient(transport_);
    server_.reset();
    SetStreamedReplyDispatcher(nullptr);
    WsUninitialize();
  }

  // Sends the request and returns. A 1 says nothing about records, which come to the sink later,
  // so the sink has to outlive the delivery.
  u32 Fetch(u32 camera, u32 filter, const QD_Time& start, Sink* sink) {
    NetFileContext c = {link_.get(), 0, {0, 0}};
    NetFileFetchObjIdxParams p = {filter, camera, sink, &start};
    return QenNetFile_Command2(NETFILE_FETCH_OBJECT_INDEX, &c, &p);
  }
  // The same records read on this machine, as the server answers them.
  static std::vector<Snapshot> ReadLocally(u32 camera, u32 filter, const QD_Time& start) {
    std::vector<Snapshot> out;
    QD_ObjIdxFile reader;
    // A day that cannot be opened gives an empty list, which a test notices by its size.
    if (reader.Open(camera, filter, start) == 0) return out;
    // With true the reader steps to the next record, here without a buffer, and a negative result
    // ends the loop. The call with false below then fetches the image of that same record.
    while (reader.GetImage(true, 2, nullptr, 0) >= 0) {
      Snapshot s;
      std::string image(reader.MaxImageBytes(2), '\0');
      const i32 n = reader.GetImage(false, 2, image.data(), static_cast<i32>(image.size()));
      // The buffer has the largest possible size and is cut to the bytes really written. A
      // negative result counts as 0 and leaves an empty image.
      s.image = image.substr(0, static_cast<size_t>(std::max(n, 0)));
      // Called without a buffer, GetName gives the size needed; the second call fills the name in.
      s.name.resize(reader.GetName(nullptr, 0));
      reader.GetName(s.name.data(), static_cast<i32>(s.name.size()));
      s.width = static_cast<u16>(reader.GetWidth());
      s.height = static_cast<u16>(reader.GetHeight());
      out.push_back(s);
    }
    return out;
  }
  // Walks the server's handle table until EntryAt gives false and counts only object-index
  // readers, so handles of other types do not matter.
  u32 ObjIdxHandles() {
    u32 n = 0;
    FileManEntry entry;
    for (i32 i = 0; server_->file_management().EntryAt(i, &entry); ++i) n += entry.type == kFileManObjIdx ? 1 : 0;
    return n;
  }

  ServerEnv env_;
  // Declared before the server, which holds a pointer to it, and therefore destroyed after it.
  NoIpcHooks hooks_;
  std::unique_ptr<OpenServer> server_;
  u32 transport_ = 0;
  std::unique_ptr<QDBasicClient> link_;
};

// Reads the day directly and fetches it over the link, then compares record by record. The order
// has to match too, since both lists are walked by the same index.
TEST_F(NetFileObjIdxTest, RemoteSnapshotsAreTheLocalRecords) {
  const QD_Time day = Day(2009, 1, 2);
  const std::vector<Snapshot> local = ReadLocally(1, 0, day);
  ASSERT_EQ(local.size(), 18u);  // 3 files of 2 records of each of 3 kinds
  Sink sink;
  ASSERT_EQ(Fetch(1, 0, day, &sink), 1u);
  ASSERT_TRUE(sink.WaitEnd());
  const std::vector<Snapshot> remote = sink.snapshots();
  ASSERT_EQ(remote.size(), local.size());
  for (size_t i = 0; i < local.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(remote[i].name, local[i].name);
    EXPECT_EQ(remote[i].image, local[i].image);
    EXPECT_EQ(remote[i].width, local[i].width);
    EXPECT_EQ(remote[i].height, local[i].height);
    // The same 2 that ReadLocally passes to GetImage; with another format the image bytes could
    // not be compared.
    EXPECT_EQ(remote[i].format, 2);
    // Only the last of the 18 snapshots, at index 17, may carry the end mark.
    EXPECT_EQ(remote[i].end, i + 1 == local.size());
  }
  // In time order: the 08-00 file first; raw frames arrive as 64 x 64 JPEG images.
  EXPECT_EQ(remote[0].name, "person 0");
  // A JPEG image starts with the byte 0xFF. The cast is needed because a signed char would give
  // -1.
  EXPECT_EQ(static_cast<u8>(remote[0].image[0]), 0xFF);
  EXPECT_EQ(remote[1].width, 96);
  EXPECT_EQ(remote[1].height, 48);
  EXPECT_TRUE(WaitUntil([&] { return ObjIdxHandles() == 0; }));
}

TEST_F(NetFileObjIdxTest, MinuteFilterRightsAndEmptyDays) {
  Sink minute;
  // Filter 1 narrows the day to the file of that minute, here 08-30, which holds 2 records of 3
  // kinds, so 6.
  ASSERT_EQ(Fetch(1, 1, Day(2009, 1, 2, 8, 30), &minute), 1u);
  ASSERT_TRUE(minute.WaitEnd());
  EXPECT_EQ(minute.snapshots().size(), 6u);
  // Four requests that have nothing to deliver. All get the same answer, a single snapshot with
  // the end mark and no image, so a waiting sink is released.
  const struct {
    const char* what;
    u32 camera;
    QD_Time start;
  } refused[] = {
      {"a camera without the right", 3, Day(2009, 1, 3)},
      {"camera 0", 0, Day(2009, 1, 3)},
      {"a camera past 64", 65, Day(2009, 1, 3)},
      {"a day without snapshots", 1, Day(2009, 1, 4)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Sink sink;
    ASSERT_EQ(Fetch(c.camera, 0, c.start, &sink), 1u);
    ASSERT_TRUE(sink.WaitEnd());
    const std::vector<Snapshot> got = sink.snapshots();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].end);
    EXPECT_TRUE(got[0].image.empty());
  }
  // Neither the minute delivery nor the four empty requests may leave a reader open.
  EXPECT_EQ(ObjIdxHandles(), 0u);
}

TEST_F(NetFileObjIdxTest, FileListOfBothSides) {
  NetFileListObjIdxParams local{};
  local.camera = 1;
  NetFileContext here = {nullptr, 0, {0, 0}};
  ASSERT_EQ(QenNetFile_Command2(NETFILE_LIST_OBJECT_INDEX, &here, &local), 1u);
  // Copied before the array is released, since the local list hands its memory to the caller.
  std::vector<i64> want(local.numbers, local.numbers + local.count);
  // QenFreeArray takes the address of a void pointer, and the address of an i64 pointer does not
  // convert to that, hence the extra variable.
  void* numbers = local.numbers;
  QenFreeArray(kFreeArrayPlain, &numbers);
  // Sorted on both sides, so the test does not depend on the order in which files are found.
  std::sort(want.begin(), want.end());
  // Each number is a date and time written as digits: 200901020830 is 2009-01-02 at 08:30.
  ASSERT_EQ(want, (std::vector<i64>{200901020800, 200901020830, 200901020900, 200901031030}));

  Sink sink;
  NetFileContext c = {link_.get(), 0, {0, 0}};
  NetFileListObjIdxParams remote{};
  remote.camera = 1;
  remote.callback = &sink;
  // The time does not limit the list to its day: the file of January 3 is expected in the answer
  // as well.
  remote.time = Day(2009, 1, 2);
  ASSERT_EQ(QenNetFile_Command2(NETFILE_LIST_OBJECT_INDEX, &c, &remote), 1u);
  ASSERT_TRUE(sink.WaitList());
  std::vector<i64> got = sink.numbers();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  for (u32 camera : {3u, 0u, 2u}) {  // no right, no camera, no files
    SCOPED_TRACE(camera);
    Sink none;
    remote.camera = camera;
    remote.callback = &none;
    // The request succeeds in all three cases, and the empty list comes through the sink.
    ASSERT_EQ(QenNetFile_Command2(NETFILE_LIST_OBJECT_INDEX, &c, &remote), 1u);
    ASSERT_TRUE(none.WaitList());
    EXPECT_TRUE(none.numbers().empty());
  }
  NetFileListObjIdxParams missing{};
  missing.camera = 2;
  // The local side differs from the remote one here: without files the command itself gives 0, and
  // there is no array to release.
  EXPECT_EQ(QenNetFile_Command2(NETFILE_LIST_OBJECT_INDEX, &here, &missing), 0u);
  EXPECT_EQ(missing.count, 0u);
  EXPECT_EQ(missing.numbers, nullptr);
}

TEST_F(NetFileObjIdxTest, CancelStopsTheDeliveryAndClosesItsReader) {
  // Many records, so that the delivery is still running when the cancel comes.
  const std::string save = env_.native_windows() + "snap";
  samplegen::ObjIdxDayRecipe recipe;
  recipe.camera = 2;
  recipe.day = "2009-02-01";
  // 200 records of 3 kinds in 3 files make 1800, the number used below.
  recipe.records_per_kind = 200;
  ASSERT_TRUE(samplegen::WriteObjectIndexDay(save, recipe));
  const QD_Time start = Day(2009, 2, 1);
  Sink sink;
  ASSERT_EQ(Fetch(2, 0, start, &sink), 1u);
  // The first snapshot shows that the server has its reader open, so the cancel meets a running
  // delivery.
  ASSERT_TRUE(sink.WaitSnapshots(1));
  NetFileContext c = {link_.get(), 0, {0, 0}};
  // The cancel names the delivery by its start time alone, so it passes the same value that the
  // fetch used.
  NetFileCancelObjIdxParams cancel = {&start};
  ASSERT_EQ(QenNetFile_Command2(NETFILE_CANCEL_OBJECT_INDEX, &c, &cancel), 1u);
  ASSERT_TRUE(WaitUntil([&] { return ObjIdxHandles() == 0; }, std::chrono::milliseconds(20000)));
  // The delivery was cut: far from all of its records, and no last answer.
  const std::vector<Snapshot> got = sink.snapshots();
  EXPECT_LT(got.size(), 1800u);
  for (const Snapshot& s : got) EXPECT_FALSE(s.end);
  // An answer may still be on its way to the sink: the link goes before it does.
  link_.reset();
}

TEST_F(NetFileObjIdxTest, AnotherLinksReaderIsNeverUsed) {
  const std::string save = env_.native_windows() + "snap";
  samplegen::ObjIdxDayRecipe recipe;
  recipe.camera = 2;
  recipe.day = "2009-02-01";
  recipe.records_per_kind = 200;
  ASSERT_TRUE(samplegen::WriteObjectIndexDay(save, recipe));
  const QD_Time start = Day(2009, 2, 1);
  Sink first;
  ASSERT_EQ(Fetch(2, 0, start, &first), 1u);
  ASSERT_TRUE(first.WaitSnapshots(1));
  u32 handle = 0;
  FileManEntry entry;
  // The handle is never given to the client, so the test takes it from the server's own table
  // while the long delivery still runs.
  for (i32 i = 0; server_->file_management().EntryAt(i, &entry); ++i)
    if (entry.type == kFileManObjIdx) handle = entry.handle;
  ASSERT_NE(handle, 0u);
  // A second link names that reader in a request of its own.
  QDBasicClientTiming timing;
  QDBasicClient other(0, nullptr, server_->ListenPort(), "127.0.0.1", nullptr, timing);
  other.StartLinkThread();
  ASSERT_TRUE(other.OpenLink(transport_));
  other.SetPeerInfo(kNetMsgVersion, 0);
  Sink second;
  // Registered by hand because this request does not go through the fetch command, and the answer
  // finds its sink by the token.
  const u32 token = other.RegisterCallback(&second);
  ASSERT_NE(token, 0u);
  NetMsgPtr forged = BuildMsgFile14Req(2, 0, token, start);
  // Writes the foreign handle over the field of the finished message, since the builder has no
  // argument for it.
  std::memcpy(forged.get() + offsetof(MsgFile14Req, handle), &handle, 4);
  // The message is released to SendAndWait, so the test must not touch it afterwards.
  ASSERT_EQ(other.SendAndWait(forged.release()), kClientSendDone);
  ASSERT_TRUE(second.WaitEnd());
  const std::vector<Snapshot> got = second.snapshots();
  // The answer is the one an empty request gets: a single end snapshot without an image, and
  // nothing from the first link's records.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].image.empty());
  // The first link's delivery goes on to its end.
  ASSERT_TRUE(first.WaitEnd());
  // All 1800 records arrive, so the second request neither closed the reader nor took a record
  // from it.
  EXPECT_EQ(first.snapshots().size(), 1800u);
}

TEST_F(NetFileObjIdxTest, ALinkHoldingManyHandlesStartsNoFurtherDelivery) {
  // The link number is stored on the server's side of the accept, which may come after the client
  // has seen its link open.
  ASSERT_TRUE(WaitUntil([&] { return server_->last_link.load() != 0; }));
  const u32 link = server_->last_link.load();
  std::vector<u32> held;
  // Fills the table until this link holds 256 handles, counting any it already had.
  while (server_->file_management().CountOf(link) < 256)  // handles of a kind that closes nothing
    held.push_back(server_->file_management().Add(link, 0, kFileManDbOther));
  Sink refused;
  ASSERT_EQ(Fetch(1, 0, Day(2009, 1, 2), &refused), 1u);
  ASSERT_TRUE(refused.WaitEnd());
  ASSERT_EQ(refused.snapshots().size(), 1u);
  EXPECT_TRUE(refused.snapshots()[0].image.empty());
  // One handle less, 255, is enough: the same request is then served in full. The two fetches thus
  // fix the limit from both sides.
  server_->file_management().Close(link, held.back(), kFileManDbOther);
  Sink taken;
  ASSERT_EQ(Fetch(1, 0, Day(2009, 1, 2), &taken), 1u);
  ASSERT_TRUE(taken.WaitEnd());
  EXPECT_EQ(taken.snapshots().size(), 18u);
}

TEST_F(NetFileObjIdxTest, OlderPeersAreNotAsked) {
  Sink sink;
  // One version below the first that knows the object index, so neither the fetch nor the cancel
  // is sent and both give 0.
  link_->SetPeerInfo(kFileVersionObjectIndex - 1, 0);
  EXPECT_EQ(Fetch(1, 0, Day(2009, 1, 2), &sink), 0u);
  NetFileContext c = {link_.get(), 0, {0, 0}};
  NetFileCancelObjIdxParams cancel = {nullptr};
  EXPECT_EQ(QenNetFile_Command2(NETFILE_CANCEL_OBJECT_INDEX, &c, &cancel), 0u);
  // This version is new enough for deliveries but one short of the list, so the two commands are
  // seen to have separate limits.
  link_->SetPeerInfo(kFileVersionObjectIndexList - 1, 0);
  NetFileListObjIdxParams list{};
  list.camera = 1;
  list.callback = &sink;
  EXPECT_EQ(QenNetFile_Command2(NETFILE_LIST_OBJECT_INDEX, &c, &list), 0u);
  EXPECT_EQ(Fetch(1, 0, Day(2009, 1, 2), &sink), 1u);  // the delivery exists from 25
  // Waits for the end, so that the delivery is finished before the sink goes out of scope.
  EXPECT_TRUE(sink.WaitEnd());
  // A local context has no delivery side.
  NetFileContext here = {nullptr, 0, {0, 0}};
  NetFileFetchObjIdxParams p = {0, 1, &sink, nullptr};
  EXPECT_EQ(QenNetFile_Command2(NETFILE_FETCH_OBJECT_INDEX, &here, &p), 0u);
}

}  // namespace
