// The object-index request handlers through the server's worker: a link that has
// not logged in gets nothing, one record per answer with the read-ahead end, a
// failed send that ends the delivery and closes its reader, a cancel by time,
// and the closing of a link's readers when it goes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path_map.h"
#include "protocol/file_messages.h"
#include "tests/server/server_test_util.h"
#include "tools/samplegen/objidx_writer.h"

namespace {

using namespace server_test;

class Host : public IQCallBack_8500 {};
class NoIpcHooks : public FakeHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};

NetMsg View(const std::vector<u8>& m) { return NetMsg(m.data(), static_cast<u32>(m.size())); }

QD_Time Day() {
  QD_Time t;
  t.wYear = 2009;
  t.wMonth = 1;
  t.wDay = 2;
  return t;
}

class ObjIdxHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string save = env_.native_windows() + "snap";
    env_.WriteProgramFile("QenObjectIndex.ini", "[ObjectIndex]\nSavePath=" + plat::ToWindowsPath(save) + "\n");
    samplegen::ObjIdxDayRecipe recipe;  // camera 1: 3 files of 3 records
    ASSERT_TRUE(samplegen::WriteObjectIndexDay(save, recipe));
    QDServerOptions options;
    options.timing = FastTiming();
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(0, &host_, options);
    ASSERT_TRUE(server_->Start(0, 5552, 0, 0));
    for (u32 link : {1u, 2u}) ASSERT_NE(server_->OnAccept(FakeTransport::kListen, link, "10.0.0.1:4000"), nullptr);
    ASSERT_TRUE(server_->SetLogin(1, 1, true));  // link 2 stays logged out
  }
  void TearDown() override { server_.reset(); }

  void Receive(u32 link, const NetMsgPtr& msg) {
    ASSERT_NE(msg, nullptr);
    server_->OnLinkReceive(link, msg.get(), reinterpret_cast<const NetMsgHeader*>(msg.get())->size);
  }
  bool Drained() {
    return WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); });
  }
  // The next answer, its send completed; empty when nothing more was sent.
  std::vector<u8> Take() {
    if (!WaitUntil([&] { return transport_.PendingCount() > 0 || (Drained() && transport_.PendingCount() == 0); }))
      return {};
    if (transport_.PendingCount() == 0) return {};
    FakeTransport::Sent sent = transport_.TakePending();
    std::vector<u8> bytes(sent.message, sent.message + sent.length);
    SendDescriptor desc{sent.message, sent.length, 0};
    server_->OnLinkSent(sent.link, &desc, sent.length);
    return bytes;
  }
  u32 Readers() {
    u32 n = 0;
    FileManEntry entry;
    for (i32 i = 0; server_->file_management().EntryAt(i, &entry); ++i) n += entry.type == kFileManObjIdx ? 1 : 0;
    return n;
  }

  ServerEnv env_;
  FakeTransport transport_;
  NoIpcHooks hooks_;
  Host host_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(ObjIdxHandlersTest, ALinkThatHasNotLoggedInGetsNothing) {
  Receive(2, BuildMsgFile14Req(1, 0, 7, Day()));
  Receive(2, BuildMsgFile18Req(1, 7, Day()));
  EXPECT_TRUE(Drained());
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(Readers(), 0u);
}

TEST_F(ObjIdxHandlersTest, OneRecordPerAnswerTheLastSaysItIsTheLast) {
  Receive(1, BuildMsgFile14Req(1, 0, 7, Day()));
  std::vector<std::vector<u8>> answers;
  for (int i = 0; i < 20; ++i) {
    std::vector<u8> answer = Take();
    ASSERT_FALSE(answer.empty());
    answers.push_back(answer);
    ObjIdxSnapshot s;
    ASSERT_TRUE(ReadMsgFile14Reply(View(answers.back()), &s));
    EXPECT_EQ(s.callback, 7u);
    EXPECT_EQ(s.camera, 1);
    EXPECT_EQ(s.start, Day());
    EXPECT_EQ(answers.back().size(), 108u + s.image.size() + s.name.size());  // no room claimed that it lacks
    if (s.end) break;
  }
  EXPECT_EQ(answers.size(), 9u);
  EXPECT_EQ(Readers(), 0u);
  EXPECT_TRUE(Take().empty());
}

TEST_F(ObjIdxHandlersTest, AFailedSendEndsTheDeliveryAndClosesItsReader) {
  transport_.Script({kSendQueued, kSendRefused});
  Receive(1, BuildMsgFile14Req(1, 0, 7, Day()));
  ASSERT_FALSE(Take().empty());  // the first answer; the second cannot be sent
  EXPECT_TRUE(WaitUntil([&] { return Readers() == 0 && Drained(); }));
  EXPECT_TRUE(Take().empty());
}

TEST_F(ObjIdxHandlersTest, ACancelByTimeAndALinkThatGoesCloseTheReader) {
  Receive(1, BuildMsgFile14Req(1, 0, 7, Day()));
  ASSERT_TRUE(transport_.WaitForPending(1));
  ASSERT_EQ(Readers(), 1u);  // parked under its first answer, not yet sent
  Receive(1, BuildMsgFile15Req(Day()));
  EXPECT_TRUE(WaitUntil([&] { return Readers() == 0; }));
  Take();  // the answer that was on its way
  EXPECT_TRUE(Take().empty());

  Receive(1, BuildMsgFile14Req(1, 0, 7, Day()));
  ASSERT_TRUE(transport_.WaitForPending(1));
  ASSERT_EQ(Readers(), 1u);
  server_->OnLinkClosed(1);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<u32> closes = server_->handle_closes();
    return std::find(closes.begin(), closes.end(), 1u) != closes.end();
  }));
  // A gone link's readers are closed at the latest by the next delivery's start.
  ASSERT_TRUE(server_->SetLogin(2, 1, true));
  Receive(2, BuildMsgFile14Req(1, 0, 8, Day()));
  EXPECT_TRUE(WaitUntil([&] {
    return server_->file_management().CountOf(1) == 0 && server_->file_management().CountOf(2) == 1;
  }));
}

}  // namespace
