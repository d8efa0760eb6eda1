// The log-database request handlers through the server's worker: the open only
// for a logged-in link, handles owned by their link, a System query whose
// streamed answers carry the same records as the database, and a link that
// closes while its query streams.
#include <gtest/gtest.h>

#include "media/qd_mdb_info.h"
#include "protocol/mdb_messages.h"
#include "server/qd_file_management.h"
#include "tests/server/server_test_util.h"
#include "tests/media/log_db_fixture.h"

namespace {

using namespace server_test;
using namespace logdb_fixture;

class Host : public IQCallBack_8500 {};
class NoIpcHooks : public FakeHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};

class MdbHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.WriteWindowsFile("QenMulti.ini", "[MDB]\nLocation=" + plat::ToWindowsPath(logs_.path()) + "\n");
    ASSERT_TRUE(Write(logs_.path(), 20240305, 0, SystemDay(2024, 3, 5, 2500)));
    QDServerOptions options;
    options.timing = FastTiming();
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(0, &host_, options);
    ASSERT_TRUE(server_->Start(0, 5553, 0, 0));
    for (u32 link : {1u, 2u, 3u}) ASSERT_NE(server_->OnAccept(FakeTransport::kListen, link, "10.0.0.1:4000"), nullptr);
    ASSERT_TRUE(server_->SetLogin(1, 1, true));
    ASSERT_TRUE(server_->SetLogin(2, 1, true));
  }
  void TearDown() override { server_.reset(); }

  void Receive(u32 link, const NetMsgPtr& msg) {
    ASSERT_NE(msg, nullptr);
    server_->OnLinkReceive(link, msg.get(), reinterpret_cast<const NetMsgHeader*>(msg.get())->size);
  }
  bool Drained() {
    return WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); });
  }
  // The next message sent (its send completed), empty when none comes within the bound.
  std::vector<u8> Take(std::chrono::milliseconds bound = 3000ms) {
    if (!WaitUntil([&] { return transport_.PendingCount() > 0; }, bound)) return {};
    FakeTransport::Sent sent = transport_.TakePending();
    std::vector<u8> bytes(sent.message, sent.message + sent.length);
    last_link_ = sent.link;
    SendDescriptor desc{sent.message, sent.length, 0};
    server_->OnLinkSent(sent.link, &desc, sent.length);
    return bytes;
  }
  u32 Open(u32 link, u32 callback) {
    Receive(link, BuildMsgMDB0Req(callback));
    std::vector<u8> reply = Take();
    u32 handle = 0xFFFFFFFF;
    EXPECT_TRUE(ReadMsgMDB0Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &handle));
    return handle;
  }
  MdbQueryParams Params() {
    MdbQueryParams p{};
    p.class_mask = 0x2;
    p.start = TimeOf(2024, 3, 5, 1);
    p.end = TimeOf(2024, 3, 5, 20);
    return p;
  }

  ServerEnv env_;
  fixtures::TempDir logs_;
  FakeTransport transport_;
  NoIpcHooks hooks_;
  Host host_;
  std::unique_ptr<TestServer> server_;
  u32 last_link_ = 0;
};

TEST_F(MdbHandlersTest, OpenNeedsALogin) {
  // Before the login the request never reaches the handler; nothing is opened.
  Receive(3, BuildMsgMDB0Req(5));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(server_->file_management().CountOf(3), 0u);
}

TEST_F(MdbHandlersTest, SystemQueryStreamsTheDatabasesRecords) {
  const u32 handle = Open(1, 0xC0FFEE);
  ASSERT_NE(handle, 0u);
  // Another link's request on this handle is dropped.
  Receive(2, BuildMsgMDB2Req(3, handle, Params()));
  ASSERT_TRUE(Drained());
  EXPECT_TRUE(Take(300ms).empty());

  u32 ids[] = {2, 4};
  MdbQueryParams p = Params();
  p.ids = ids;
  p.id_count = 2;
  Receive(1, BuildMsgMDB2Req(3, handle, p));
  std::vector<std::string> expect;
  for (const mdb::SystemRecord& r : SystemDay(2024, 3, 5, 2500)) {
    QD_Time t;
    mdb::OleToTime(r.time, &t);
    const u32 c = r.event_code;
    if ((r.values[2] == 2 || r.values[2] == 4) && c >= 232 && c != 233 && t >= p.start && t <= p.end)
      expect.push_back(r.text);
  }
  std::vector<std::string> got;
  for (int i = 0; i < 100; ++i) {
    std::vector<u8> m = Take();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(last_link_, 1u);
    MdbListReply reply;
    ASSERT_TRUE(ReadMsgMDB2ListReply(NetMsg(m.data(), static_cast<u32>(m.size())), &reply));
    EXPECT_EQ(reply.handle, handle);
    EXPECT_EQ(reply.user_value, 1u);
    EXPECT_EQ(reply.client_callback, 0xC0FFEEu);
    for (std::string_view t : reply.texts) got.emplace_back(t);
    if (reply.value2 != 0) break;
  }
  EXPECT_EQ(got, expect);
  EXPECT_FALSE(expect.empty());
  // Closed by its link: the handle is gone.
  Receive(1, BuildMsgMDB1Req(handle));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(server_->file_management().CountOf(1), 0u);
}

TEST_F(MdbHandlersTest, PosQueryWithATextStreamsTheMatchingRecords) {
  ASSERT_TRUE(Write(logs_.path(), 20240305, 1, PosDay(2024, 3, 5, 1200)));
  const u32 handle = Open(1, 0xBEEF);
  ASSERT_NE(handle, 0u);
  const char* texts[] = {"Milk"};
  u32 ids[] = {2};
  MdbPosQueryParams p{};
  p.pos_value = 1;
  p.ids = ids;
  p.id_count = 1;
  p.texts = texts;
  p.text_count = 1;
  p.start = TimeOf(2024, 3, 5);
  p.end = TimeOf(2024, 3, 5, 23, 59, 59);
  Receive(1, BuildMsgMDB6Req(handle, p));
  std::vector<std::string> expect;
  for (const mdb::PosRecord& r : PosDay(2024, 3, 5, 1200))
    if (r.value == 1 && r.values[0] == 2 && std::string(r.text1).find("Milk") != std::string::npos)
      expect.push_back(r.text2);
  std::vector<std::string> got;
  for (int i = 0; i < 20; ++i) {
    std::vector<u8> m = Take();
    ASSERT_FALSE(m.empty());
    MdbPosListReply reply;
    ASSERT_TRUE(ReadMsgMDB6ListReply(NetMsg(m.data(), static_cast<u32>(m.size())), &reply));
    EXPECT_EQ(reply.handle, handle);
    EXPECT_EQ(reply.client_callback, 0xBEEFu);
    EXPECT_EQ(reply.pos_value_minus_1, 0);
    for (std::size_t k = 0; k < reply.texts1.size(); ++k) {
      EXPECT_EQ(reply.texts1[k], "Milk");
      EXPECT_EQ(reply.sources[k], 2u);
      got.emplace_back(reply.texts2[k]);
    }
    if (reply.value2 != 0) break;
  }
  EXPECT_FALSE(expect.empty());
  EXPECT_EQ(got, expect);
}

// The handle closed under the server lock (as the worker's clean-up of closed
// links does) while the reader's thread waits for that lock to forward.
TEST_F(MdbHandlersTest, HandleClosedUnderTheServerLockWhileItsQueryStreams) {
  ASSERT_TRUE(Write(logs_.path(), 20240306, 0, SystemDay(2024, 3, 6, 40000)));
  const u32 handle = Open(2, 1);
  ASSERT_NE(handle, 0u);
  MdbQueryParams p = Params();
  p.class_mask = 0;
  p.start = TimeOf(2024, 3, 6);
  p.end = TimeOf(2024, 3, 6, 23, 59, 59);
  Receive(2, BuildMsgMDB2Req(3, handle, p));
  // The first answer is out and not completed: the reader waits in its next forward.
  ASSERT_TRUE(WaitUntil([&] { return transport_.PendingCount() > 0; }));
  ASSERT_TRUE(server_->Lock(kQdInfinite));
  EXPECT_TRUE(server_->file_management().CloseMdb(2, handle));
  server_->Unlock();
  EXPECT_EQ(server_->file_management().CountOf(2), 0u);
  ASSERT_TRUE(Drained());
}

}  // namespace
