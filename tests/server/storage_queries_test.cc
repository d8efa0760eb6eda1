// The storage queries of remote clients on a storage-mode server, end to end to a
// qdlql-storage child: two links log in through the storage system (4/13), each
// asks in its own session, and a session id of the other link is refused.
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/scramble.h"
#include "protocol/db_messages.h"
#include "protocol/session_messages.h"
#include "server/storage_talkers.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/storage_system.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;
using fixtures::StorageSystem;

// FakeHooks with the library's own talker pool.
class PoolHooks : public FakeHooks {
 public:
  i32 ConnectStorageTalker(const char* host, i32 port, const char* user, const char* extra, const char* password,
                           i32 kind, i32* id) override {
    return GlobalTalkerMan().Connect(host, port, user, extra, password, kind, id);
  }
  void ReleaseTalker(i32 id, BOOL flag) override { GlobalTalkerMan().Release(id, flag != 0); }
};

class StorageQueriesTest : public ::testing::Test {
 protected:
  static constexpr u32 kA = 11, kB = 12;
  void SetUp() override {
    // The module is found in the program folder, as the library finds it.
    ASSERT_EQ(::symlink((fixtures::BinFolder() + "QenNetDbMgrDll.so").c_str(),
                        (env_.native_program() + "QenNetDbMgrDll.so").c_str()),
              0);
    QDServerOptions options;
    options.timing = FastTiming();
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(1, nullptr, options);
    ASSERT_TRUE(server_->Start(0, 5552, 0, 0));
    for (u32 link : {kA, kB}) ASSERT_NE(server_->OnAccept(FakeTransport::kListen, link, "127.0.0.1:4000"), nullptr);
  }
  void TearDown() override {
    server_.reset();
    GlobalTalkerMan().ReleaseAll();
  }
  std::vector<std::vector<u8>> Ask(u32 link, const u8* message, u32 size) {
    const size_t before = transport_.PendingCount();
    server_->OnLinkReceive(link, message, size);
    EXPECT_TRUE(WaitUntil(
        [&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); }, 60000ms));
    std::vector<std::vector<u8>> replies;
    while (transport_.PendingCount() > before) {
      FakeTransport::Sent sent = transport_.TakePending();
      replies.emplace_back(sent.message, sent.message + sent.length);
      NetMsgFree(sent.message);
    }
    return replies;
  }
  // The storage login of a link; its session id, or -1.
  i32 NvrLogin(u32 link, const std::string& credential) {
    NetMsgPtr m = BuildMsgSession13Req(storage_.port(), "127.0.0.1", ScrambleToHex(credential));
    auto replies = Ask(link, m.get(), reinterpret_cast<const NetMsgHeader*>(m.get())->size);
    if (replies.size() != 1) return -1;
    u8 status = 9;
    i32 id = -1;
    if (!ReadMsgSession13Reply(NetMsg(replies[0].data(), static_cast<u32>(replies[0].size())), &status, &id))
      return -1;
    return status == 0 ? id : -1;
  }
  static std::vector<u8> HostQuery(i32 session) {
    std::vector<u8> m(72, 0);
    NetMsgHeader h(kNetCatDb, 15, 72, kNetFlagWantReply);
    std::memcpy(m.data(), &h, sizeof(h));
    std::memcpy(&m[64], &session, 4);
    m[68] = 2;  // seconds
    return m;
  }
  static std::vector<u8> CameraQuery(i32 session, u8 host_number, const char* host) {
    std::vector<u8> m(112, 0);
    NetMsgHeader h(kNetCatDb, 16, 112, kNetFlagWantReply);
    std::memcpy(m.data(), &h, sizeof(h));
    m[65] = host_number;
    std::memcpy(&m[68], &session, 4);
    std::memcpy(&m[72], host, std::strlen(host));
    return m;
  }
  static std::vector<std::string> Texts(const std::vector<u8>& reply) {
    std::vector<u16> numbers;
    std::vector<std::string> texts;
    ReadMsgDB15Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &numbers, &texts);
    return texts;
  }

  fixtures::TempDir dir_;
  StorageSystem storage_{dir_};
  ServerEnv env_;
  FakeTransport transport_;
  PoolHooks hooks_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(StorageQueriesTest, EachLinkAsksInItsOwnSessionOnly) {
  const std::string credential = std::string(StorageSystem::kUser) + ":" + StorageSystem::kPassword;
  const i32 a = NvrLogin(kA, credential);
  ASSERT_GT(a, 0);
  EXPECT_EQ(NvrLogin(kB, std::string(StorageSystem::kUser) + ":wrong"), -1);
  ASSERT_TRUE(storage_.AddUser("second", "second-pass"));
  const i32 b = NvrLogin(kB, "second:second-pass");
  ASSERT_GT(b, 0);
  ASSERT_NE(a, b);

  auto q = HostQuery(a);
  auto replies = Ask(kA, q.data(), 72);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Texts(replies[0]), (std::vector<std::string>{"north", "north", "south", "south"}));
  // The other link's session id: no query, no answer.
  EXPECT_TRUE(Ask(kB, q.data(), 72).empty());
  auto cameras = CameraQuery(a, 1, "north");
  EXPECT_TRUE(Ask(kB, cameras.data(), 112).empty());
  // Its own session, and the default form: in its own session.
  for (i32 session : {b, -1}) {
    auto own = CameraQuery(session, 1, "north");
    replies = Ask(kB, own.data(), 112);
    ASSERT_EQ(replies.size(), 1u) << session;
    EXPECT_EQ(Texts(replies[0]), (std::vector<std::string>{"Camera 1", "Camera 2"}));
  }
  // A storage system that went away: the query ends with an empty answer.
  storage_.Kill();
  replies = Ask(kA, q.data(), 72);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(Texts(replies[0]).empty());
  // The link's talker goes with the link.
  server_->OnLinkClosed(kA);
  EXPECT_EQ(GlobalTalkerMan().Find(a), nullptr);
  EXPECT_NE(GlobalTalkerMan().Find(b), nullptr);
}

}  // namespace
