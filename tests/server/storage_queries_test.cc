// The storage queries of remote clients on a storage-mode server, end to end to a
// qdlql-storage child: two links log in through the storage system (4/13), each
// asks in its own session, and a session id of the other link is refused.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "QDLQLServer.h"
#include "commands/net_command_table.h"
#include "commands/net_db_params.h"
#include "core/scramble.h"
#include "eventdb/event_item_list.h"
#include "protocol/db_messages.h"
#include "protocol/db_storage_messages.h"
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

  // A 5/17 open of channel 1 of host 1 ("north"); the reply, handle 0 when none.
  DbOpenReply OpenDb(u32 link, u8 kind, i8 session, u8 channel_kind = 0) {
    DbOpenRequest open;
    open.channel = 1;
    open.channel_kind = channel_kind;
    open.kind = kind;
    open.param_byte = 1;
    open.session = session;
    open.name = "north";
    NetMsgPtr m = BuildMsgDB17Req(open);
    m.get()[0] = kVersion;
    DbOpenReply reply;
    auto replies = Ask(link, m.get(), MsgDB17Req::kFixedSize);
    if (replies.size() == 1) ReadMsgDB17Reply(NetMsg(replies[0].data(), static_cast<u32>(replies[0].size())), &reply);
    return reply;
  }
  // The time names of a day's events from 5/2, or a marker when there was no reply.
  std::set<std::string> DayEvents(u32 link, u32 handle, u8 kind, u32 date) {
    NetMsgPtr m = BuildMsgDB2Req(date, handle, kind, 0);
    m.get()[0] = kVersion;
    auto replies = Ask(link, m.get(), reinterpret_cast<const NetMsgHeader*>(m.get())->size);
    if (replies.size() != 1) return {"no reply"};
    DbDayReply day;
    EXPECT_TRUE(ReadMsgDB2Reply(NetMsg(replies[0].data(), static_cast<u32>(replies[0].size())), &day));
    std::set<std::string> names;
    for (const DbDecodedTime& t : DecodeDbTimeCodes(date, day.channel, day.entries)) {
      names.insert(t.time_name + (t.list == 1 ? "/1" : ""));
    }
    return names;
  }
  static constexpr u8 kVersion = 60;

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

TEST_F(StorageQueriesTest, StorageDatabasesOpenInTheLinksOwnSessionAndMatchTheLocalOnes) {
  const std::string credential = std::string(StorageSystem::kUser) + ":" + StorageSystem::kPassword;
  const i32 a = NvrLogin(kA, credential);
  ASSERT_GT(a, 0);
  ASSERT_TRUE(storage_.AddUser("second", "second-pass"));
  const i32 b = NvrLogin(kB, "second:second-pass");
  ASSERT_GT(b, 0);

  // A recording-server database and a storage query of the same channel.
  const DbOpenReply rec = OpenDb(kA, kNetDbRecordingServer, -1);
  ASSERT_NE(rec.handle, 0u);
  ASSERT_EQ(rec.day_lists.size(), 1u);
  EXPECT_EQ(rec.day_lists[0], (std::vector<u32>{20090102, 20090103}));
  EXPECT_EQ(rec.name, "Camera 1");
  const DbOpenReply query = OpenDb(kA, kNetDbStorageQuery, static_cast<i8>(a));
  ASSERT_NE(query.handle, 0u);
  ASSERT_EQ(query.day_lists.size(), 1u);
  EXPECT_EQ(query.day_lists[0], rec.day_lists[0]);

  const std::set<std::string> day2 = {"20090102030405001", "20090102030505001", "20090102030605001"};
  const std::set<std::string> day3 = {"20090103101010001/1", "20090103101110001/1"};
  EXPECT_EQ(DayEvents(kA, rec.handle, kNetDbRecordingServer, 20090102), day2);
  EXPECT_EQ(DayEvents(kA, rec.handle, kNetDbRecordingServer, 20090103), day3);
  EXPECT_EQ(DayEvents(kA, query.handle, kNetDbStorageQuery, 20090102), day2);
  EXPECT_EQ(DayEvents(kA, query.handle, kNetDbStorageQuery, 20090103), day3);
  EXPECT_EQ(DayEvents(kA, query.handle, kNetDbStorageQuery, 20090104), std::set<std::string>{});

  // A media path by the event's time (the channel in the milliseconds): the
  // storage's path, not found here since the media are not on this machine.
  NetMsgPtr find = BuildMsgDB8Req(8, query.handle, QD_Time("20090102030505001"), kNetDbStorageQuery, 0);
  find.get()[0] = kVersion;
  auto found = Ask(kA, find.get(), MsgDB8Req::kFixedSize);
  ASSERT_EQ(found.size(), 1u);
  bool exists = true;
  std::string path;
  ASSERT_TRUE(ReadMsgDB8Reply(NetMsg(found[0].data(), static_cast<u32>(found[0].size())), &exists, &path));
  EXPECT_FALSE(exists);
  EXPECT_NE(path.find("Event20090102030505"), std::string::npos) << path;
  EXPECT_TRUE(Ask(kB, find.get(), MsgDB8Req::kFixedSize).empty());

  // The same channel opened here, through the pool, with the credentials.
  ::setenv("QDLQL_STORAGE_ADDRESS", ("127.0.0.1:" + std::to_string(storage_.port())).c_str(), 1);
  NetDbContext ctx{};
  ctx.kind = kNetDbRecordingServer;
  NetDbOpenParams open{};
  const char* user[] = {StorageSystem::kUser};
  const char* password[] = {StorageSystem::kPassword};
  open.folders = user;
  open.paths = password;
  open.param_byte = 1;
  open.name = "north";
  open.channel = 1;
  ASSERT_EQ(QenNetDB_Command2(NETDB_OPEN, &ctx, &open), 1u);
  for (u32 date : {20090102u, 20090103u}) {
    NetDbLoadDateParams load{};
    load.from_date = date;
    ASSERT_EQ(QenNetDB_Command2(NETDB_LOAD_DATE, &ctx, &load), 1u);
    std::set<std::string> local;
    for (int list : {0, 1}) {
      for (const EventItem2* item : *static_cast<EventItemArray*>(list == 0 ? load.list0 : load.list1)) {
        local.insert(item->time_name + (list == 1 ? "/1" : ""));
      }
    }
    EXPECT_EQ(local, date == 20090102 ? day2 : day3) << date;
  }
  EXPECT_EQ(QenNetDB_Command2(NETDB_COUNT_RECORDED_DAYS, &ctx, nullptr), 2u);
  EXPECT_EQ(QenNetDB_Command2(NETDB_CLOSE, &ctx, nullptr), 1u);
  ::unsetenv("QDLQL_STORAGE_ADDRESS");

  // The other link: neither A's session nor A's handles.
  EXPECT_EQ(OpenDb(kB, kNetDbStorageQuery, static_cast<i8>(a)).handle, 0u);
  EXPECT_EQ(DayEvents(kB, query.handle, kNetDbStorageQuery, 20090102), std::set<std::string>{"no reply"});
  EXPECT_EQ(DayEvents(kB, rec.handle, kNetDbRecordingServer, 20090102), std::set<std::string>{"no reply"});
  // Its own session opens the same channel.
  EXPECT_NE(OpenDb(kB, kNetDbStorageQuery, static_cast<i8>(b)).handle, 0u);

  // The storage servers, in the asking link's session only.
  NetMsgPtr servers = BuildMsgDB19Req(1, static_cast<i16>(a));
  EXPECT_TRUE(Ask(kB, servers.get(), MsgDB19Req::kFixedSize).empty());
  auto replies = Ask(kA, servers.get(), MsgDB19Req::kFixedSize);
  ASSERT_EQ(replies.size(), 1u);
  DbServerList list;
  ASSERT_TRUE(ReadMsgDB19Reply(NetMsg(replies[0].data(), static_cast<u32>(replies[0].size())), &list));
  EXPECT_EQ(list.addresses, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(list.names, (std::vector<std::string>{"qdlql-storage"}));
  EXPECT_EQ(list.values, (std::vector<u32>{storage_.port()}));

  // A closed recording-server handle is gone for good.
  NetMsgPtr close = BuildMsgDB1Req(rec.handle, kNetDbRecordingServer);
  close.get()[0] = kVersion;
  EXPECT_TRUE(Ask(kA, close.get(), MsgDB1Req::kFixedSize).empty());
  EXPECT_EQ(DayEvents(kA, rec.handle, kNetDbRecordingServer, 20090102), std::set<std::string>{"no reply"});
}

}  // namespace
