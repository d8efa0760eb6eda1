// The event-database requests as raw messages over a scripted transport: what
// each link's request is answered with, which requests get no reply (another
// link's handle, storage sessions the link does not own), the sizes the table
// lets through, and the close of one link's handle by another.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/db_messages.h"
#include "tests/server/server_test_util.h"
#include "tools/samplegen/event_db_writer.h"

namespace {

using namespace server_test;

class NoIpcHooks : public FakeHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};

class EventDbWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.WriteProgramFile("rec/.keep", "");
    env_.WriteWindowsFile("QenMulti.ini",
                          "[General]\nDOM=" + plat::ToWindowsPath(env_.native_program() + "rec") + "\n");
    samplegen::WriteEventDbFile(env_.native_program() + "rec/Cam1.db",
                                samplegen::MakeSampleEvents(20, "20090102100000000", 60, 30, 0, "d:\\rec\\"), {});
  }
  void MakeServer(u32 storage = 0) {
    QDServerOptions options;
    options.timing = FastTiming();
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(storage, &host_, options);
    ASSERT_TRUE(server_->Start(0, 5552, 0, 0));
    for (u32 link : {kA, kB}) {
      ASSERT_NE(server_->OnAccept(FakeTransport::kListen, link, "127.0.0.1:4000"), nullptr);
      ASSERT_TRUE(server_->SetLogin(link, 1, link == kA));
    }
  }
  // Sends the message from the link and returns the replies it caused.
  std::vector<std::vector<u8>> Ask(u32 link, const u8* message, u32 size) {
    const size_t before = transport_.PendingCount();
    server_->OnLinkReceive(link, message, size);
    EXPECT_TRUE(WaitUntil(
        [&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); }));
    std::vector<std::vector<u8>> replies;
    while (transport_.PendingCount() > before) {
      FakeTransport::Sent sent = transport_.TakePending();
      EXPECT_EQ(sent.link, link);
      replies.emplace_back(sent.message, sent.message + sent.length);
      NetMsgFree(sent.message);
    }
    return replies;
  }
  std::vector<std::vector<u8>> Ask(u32 link, const NetMsgPtr& m) {
    return Ask(link, m.get(), reinterpret_cast<const NetMsgHeader*>(m.get())->size);
  }
  // A request of the code and size with bytes written at offsets.
  static std::vector<u8> Raw(u8 code, u32 size, std::initializer_list<std::pair<u32, u32>> words = {}) {
    std::vector<u8> m(size, 0);
    NetMsgHeader h(kNetCatDb, code, size, kNetFlagWantReply);
    std::memcpy(m.data(), &h, sizeof(h));
    for (auto [offset, value] : words) std::memcpy(&m[offset], &value, 4);
    return m;
  }
  u32 OpenCamera1(u32 link) {
    DbOpenRequest open;
    open.channel = 1;
    auto replies = Ask(link, BuildMsgDB17Req(open));
    if (replies.size() != 1) return 0;
    DbOpenReply reply;
    EXPECT_TRUE(ReadMsgDB17Reply(NetMsg(replies[0].data(), static_cast<u32>(replies[0].size())), &reply));
    return reply.handle;
  }

  static constexpr u32 kA = 5;  // every camera
  static constexpr u32 kB = 6;  // logged in, no camera
  ServerEnv env_;
  FakeTransport transport_;
  NoIpcHooks hooks_;
  IQCallBack_8500 host_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(EventDbWireTest, HandlesAreTheLinksOwn) {
  MakeServer();
  const u32 handle = OpenCamera1(kA);
  ASSERT_NE(handle, 0u);
  const std::vector<u8> days = Raw(11, 76, {{64, 20090101}, {68, handle}});
  EXPECT_TRUE(Ask(kB, days.data(), 76).empty()) << "another link's handle: no reply";
  auto replies = Ask(kA, days.data(), 76);
  ASSERT_EQ(replies.size(), 1u);
  std::vector<u32> list;
  ASSERT_TRUE(ReadMsgDB11Reply(NetMsg(replies[0].data(), static_cast<u32>(replies[0].size())), &list));
  EXPECT_EQ(list, std::vector<u32>{20090102});
  // 5/20 answers another link's handle with "not found".
  const std::vector<u8> facts = Raw(20, 92, {{72, handle}});
  replies = Ask(kB, facts.data(), 92);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0][64], 0);
  // Another link's close closes nothing; the owner's does.
  const std::vector<u8> close = Raw(1, 72, {{64, handle}});
  EXPECT_TRUE(Ask(kB, close.data(), 72).empty());
  EXPECT_EQ(server_->file_management().Count(), 1u);
  EXPECT_TRUE(Ask(kA, close.data(), 72).empty());
  EXPECT_EQ(server_->file_management().Count(), 0u);
  EXPECT_TRUE(Ask(kA, days.data(), 76).empty()) << "a closed handle is unknown";
}

TEST_F(EventDbWireTest, RefusedOpensAnswerTheirZeroForms) {
  MakeServer();
  // 5/0 for camera 1 from a link without its right: 124 bytes, all zero.
  const NetMsgPtr old_open = BuildMsgDB0Req(0, 1, 0);
  auto replies = Ask(kB, old_open);
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(replies[0].size(), 124u);
  for (u32 i = 64; i < 124; ++i) EXPECT_EQ(replies[0][i], 0) << i;
  // The same from the link with the right opens, with the days from 125.
  replies = Ask(kA, old_open);
  ASSERT_EQ(replies.size(), 1u);
  DbOpenReply reply;
  ASSERT_TRUE(ReadMsgDB0Reply(NetMsg(replies[0].data(), static_cast<u32>(replies[0].size())), &reply));
  EXPECT_NE(reply.handle, 0u);
  EXPECT_EQ(reply.day_lists[0], std::vector<u32>{20090102});
  // Kind 99 with a session the link does not own, and kind 150 here: 133 bytes, handle 0.
  for (u8 kind : {u8{99}, u8{150}, u8{100}}) {
    DbOpenRequest open;
    open.channel = 1;
    open.kind = kind;
    open.session = 0;
    replies = Ask(kA, BuildMsgDB17Req(open));
    ASSERT_EQ(replies.size(), 1u) << int(kind);
    EXPECT_EQ(replies[0].size(), 133u) << int(kind);
  }
}

TEST_F(EventDbWireTest, StorageModeOpensNoRecordFile) {
  MakeServer(1);
  const NetMsgPtr old_open = BuildMsgDB0Req(0, 1, 0);
  const auto replies = Ask(kA, old_open);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].size(), 124u);
  EXPECT_EQ(server_->file_management().Count(), 0u);
}

TEST_F(EventDbWireTest, StorageQueriesNeedASessionOfTheLink) {
  MakeServer();
  for (i32 session : {-1, 0, 7}) {
    std::vector<u8> host_info = Raw(15, 72, {{64, static_cast<u32>(session)}, {68, 5}});
    EXPECT_TRUE(Ask(kA, host_info.data(), 72).empty()) << session;
    std::vector<u8> cameras = Raw(16, 112, {{68, static_cast<u32>(session)}});
    EXPECT_TRUE(Ask(kA, cameras.data(), 112).empty()) << session;
    std::vector<u8> servers = Raw(19, 72);
    const i16 low = static_cast<i16>(session);
    std::memcpy(&servers[66], &low, 2);
    EXPECT_TRUE(Ask(kA, servers.data(), 72).empty()) << session;
  }
}

TEST_F(EventDbWireTest, SizesOutsideTheTableAreDroppedAtReceipt) {
  MakeServer();
  DbOpenRequest open;
  open.channel = 1;
  NetMsgPtr m = BuildMsgDB17Req(open);
  std::vector<u8> longer(m.get(), m.get() + 112);
  longer.resize(129, 0);
  const u32 size = 129;
  std::memcpy(&longer[8], &size, 4);
  EXPECT_TRUE(Ask(kA, longer.data(), 129).empty()) << "5/17 is at most 128 bytes";
  std::vector<u8> short_day = Raw(2, 75);
  EXPECT_TRUE(Ask(kA, short_day.data(), 75).empty());
  // A day request with a date that is not one is answered without events.
  const u32 handle = OpenCamera1(kA);
  ASSERT_NE(handle, 0u);
  const std::vector<u8> bad_day = Raw(2, 76, {{64, 20090132}, {68, handle}});
  const auto replies = Ask(kA, bad_day.data(), 76);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].size(), 68u);
}

}  // namespace
