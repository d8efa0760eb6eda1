// QDServer over a scripted transport: start and stop, the single-instance lock,
// limits from arguments and registry, the server name, camera rights, the
// recheck events and the bounded retries of SendToLink.
#include <climits>
#include <thread>

#include "tests/server/server_test_util.h"

#include "platform/host_system.h"
#include "server/start_report.h"

namespace {

using namespace server_test;

// Each test builds its servers through MakeServer, drives them by direct calls, and reads the
// effects back from the shared transport_ and hooks_. Servers hold pointers to both, so the
// fixture owns them and each test body owns its servers: the locals are destroyed before the
// fixture's members. Several servers in one test share the same transport and hooks, so recorded
// calls and counters add up across them. MakeServer only constructs; tests of limits, names,
// camera rights, idle and talkers never call Start.
class ServerStartTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestServer> MakeServer(u32 storage = 0, QDServerTiming timing = FastTiming(),
                                         IQCallBack* host = nullptr) {
    QDServerOptions options;
    options.timing = timing;
    options.transport = &transport_;
    options.hooks = &hooks_;
    return std::make_unique<TestServer>(storage, host, options);
  }

  ServerEnv env_;
  FakeTransport transport_;
  FakeHooks hooks_;
};

TEST_F(ServerStartTest, RecorderStartListensOnEveryInterfaceAndPreparesTheModules) {
  env_.WriteWindowsFile("QenErrorLog.ini", "[x]\n");
  auto server = MakeServer();
  ASSERT_TRUE(server->Start(0, 5552, 0, 0));
  const ListenOptions options = transport_.options();
  EXPECT_EQ(options.size, 16u);
  EXPECT_EQ(options.accept_depth, 1u);
  EXPECT_EQ(options.reuse_address, 1u);
  EXPECT_EQ(options.bind_loopback, 0u);
  EXPECT_EQ(options.os_hint, 0u);
  EXPECT_EQ(server->listen_handle(), FakeTransport::kListen);
  EXPECT_EQ(hooks_.loads, 1);
  EXPECT_EQ(hooks_.ipc_kind, 3u);
  EXPECT_EQ(hooks_.ipc_start_arg, 0u);
  EXPECT_EQ(server->crypto_context(), 0x5150u);
  // The delete fails because Start has already removed the file written at the top of the test.
  EXPECT_FALSE(plat::DeleteFile(g_strWindowsFolder + "QenErrorLog.ini"));  // already gone
}

// An IPC failure does not fail the start. The release is counted while the server is still
// running, so it comes from Start and not from Stop or the destructor.
TEST_F(ServerStartTest, AnIpcObjectThatDoesNotStartIsReleasedAtOnce) {
  hooks_.ipc_start_result = FALSE;
  auto server = MakeServer();
  ASSERT_TRUE(server->Start(0, 5552, 0, 0));
  EXPECT_EQ(hooks_.ipc_releases, 1);
}

TEST_F(ServerStartTest, StorageServerListensOnLoopbackAndSignalsReadiness) {
  // The event has to exist before the start, because the server signals it by name during Start.
  // The handle stays open so that the wait below sees that signal.
  const plat::Handle ready = plat::CreateEvent(false, false, "QenPlaydexServerForNVRWasReadyFromVendrik");
  ASSERT_FALSE(ready.IsNull());
  auto server = MakeServer(1);
  ASSERT_TRUE(server->Start(0, 5553, 0, 0));
  EXPECT_EQ(transport_.options().bind_loopback, 1u);
  EXPECT_EQ(plat::WaitForSingle(ready, 1000), plat::kWaitObject0);
  EXPECT_EQ(hooks_.ipc_kind, 0u);  // no database manager IPC in storage mode
}

TEST_F(ServerStartTest, StopReleasesLinksModulesAndKeysOnce) {
  auto server = MakeServer();
  ASSERT_TRUE(server->Start(0, 5552, 0, 0));
  ASSERT_NE(server->OnAccept(FakeTransport::kListen, 11, "10.0.0.1:1000"), nullptr);
  ASSERT_NE(server->OnAccept(FakeTransport::kListen, 12, "10.0.0.2:1000"), nullptr);
  // Only link 11 gets a key, so the list of destroyed keys must hold exactly one entry although
  // two links are closed.
  ASSERT_TRUE(server->GiveKey(11, 0xAB));
  server->Stop(TRUE);
  // Comparing whole vectors checks order and count as well as content: link 11 goes before 12 and
  // neither is disconnected twice.
  EXPECT_EQ(transport_.disconnects(), (std::vector<u32>{11, 12}));
  EXPECT_EQ(transport_.closed_handles(), (std::vector<u32>{11, 12}));
  EXPECT_EQ(transport_.closed_listens(), (std::vector<u32>{FakeTransport::kListen}));
  EXPECT_EQ(hooks_.destroyed_keys, (std::vector<u32>{0xAB}));
  EXPECT_EQ(hooks_.uninit_context, 0x5150u);
  EXPECT_EQ(hooks_.unloads, 1);
  EXPECT_EQ(hooks_.release_all, 0) << "the process's other talkers stay";
  EXPECT_EQ(server->RecordCount(), 0u);
  const std::vector<u32> closes = server->handle_closes();
  EXPECT_NE(std::find(closes.begin(), closes.end(), 0u), closes.end());  // every link's handles
  // Stopped: new links are refused.
  EXPECT_EQ(server->OnAccept(FakeTransport::kListen, 13, "10.0.0.3:1000"), nullptr);
}

// The first server is still alive when the second starts. The instance lock must therefore be
// given up by the failed Start itself, not by the destructor.
TEST_F(ServerStartTest, ListenFailureFailsTheStartAndFreesTheInstanceLock) {
  transport_.set_refuse_listen(true);
  auto first = MakeServer();
  EXPECT_FALSE(first->Start(0, 5552, 0, 0));
  transport_.set_refuse_listen(false);
  auto second = MakeServer();
  EXPECT_TRUE(second->Start(0, 5552, 0, 0));
  EXPECT_FALSE(second->Start(0, 5552, 0, 0));  // already running
}

// The host's last-error query reads what the start of its own thread left.
TEST_F(ServerStartTest, AFailedStartLeavesItsReasonForTheStartingThread) {
  std::string text;
  auto bad_port = MakeServer();
  // 70000 does not fit a 16-bit port (65535 at most), so the start is refused as a bad argument,
  // and the text names the offending value.
  EXPECT_FALSE(bad_port->Start(0, 70000, 0, 0));
  EXPECT_EQ(LastStartError(&text), StartError::kBadArgument);
  EXPECT_NE(text.find("70000"), std::string::npos) << text;

  transport_.set_refuse_listen(true);
  auto refused = MakeServer();
  EXPECT_FALSE(refused->Start(0, 5552, 0, 0));
  EXPECT_EQ(LastStartError(&text), StartError::kListenFailed);
  EXPECT_NE(text.find("5552"), std::string::npos) << text;
  transport_.set_refuse_listen(false);

  auto first = MakeServer();
  ASSERT_TRUE(first->Start(0, 5552, 0, 0));
  // A successful start replaces the kListenFailed left by the attempt before it and clears the
  // text, so a stale reason is not reported.
  EXPECT_EQ(LastStartError(&text), StartError::kOk);
  EXPECT_EQ(text, "");
  auto second = MakeServer();
  // The port differs from the first server's, so the refusal comes from the instance lock and not
  // from the port. Both servers live in this process, which is why the reported pid is our own.
  EXPECT_FALSE(second->Start(0, 5554, 0, 0));
  EXPECT_EQ(LastStartError(&text), StartError::kInstanceHeld);
  EXPECT_NE(text.find("another recorder server already runs for this user (pid " + std::to_string(getpid()) + ")"),
            std::string::npos)
      << text;
  // Seeded with a value that is not expected, so kOk can only have come from the new thread's own
  // query. That thread has started nothing and must not see kInstanceHeld.
  StartError other_thread = StartError::kInternal;
  std::thread([&] { other_thread = LastStartError(nullptr); }).join();
  EXPECT_EQ(other_thread, StartError::kOk) << "another thread's start is not this one's";
}

TEST_F(ServerStartTest, ChosenListenAddressesGoToTheTransportOfLaterStarts) {
  ASSERT_TRUE(SetListenAddresses("127.0.0.1,::1"));
  EXPECT_FALSE(SetListenAddresses("127.0.0.1,localhost")) << "names are not addresses";
  // The trailing comma leaves an empty entry, which refuses the whole list and not just that
  // entry.
  EXPECT_FALSE(SetListenAddresses("127.0.0.1,"));
  // Nine well-formed addresses: the list is refused for its length, not for its content.
  EXPECT_FALSE(SetListenAddresses("1.1.1.1,1.1.1.2,1.1.1.3,1.1.1.4,1.1.1.5,1.1.1.6,1.1.1.7,1.1.1.8,1.1.1.9"));
  EXPECT_EQ(ListenAddresses(), "127.0.0.1,::1") << "a refused choice keeps the previous one";
  auto storage = MakeServer(1);
  ASSERT_TRUE(storage->Start(0, 5553, 0, 0));
  EXPECT_EQ(transport_.addresses(), "127.0.0.1,::1");
  storage.reset();
  // The choice is kept outside the servers and outlives the one just deleted, so it has to be
  // reset explicitly before the recorder starts.
  ASSERT_TRUE(SetListenAddresses(""));
  auto recorder = MakeServer();
  ASSERT_TRUE(recorder->Start(0, 5552, 0, 0));
  EXPECT_EQ(transport_.addresses(), "") << "the default again";
}

TEST_F(ServerStartTest, OneRecorderServerPerUserFromAnyThread) {
  auto first = MakeServer();
  ASSERT_TRUE(first->Start(0, 5552, 0, 0));
  auto second = MakeServer();
  // A lock owned per thread and recursive would let this call through, since the same thread
  // already holds it for the first server.
  EXPECT_FALSE(second->Start(0, 5554, 0, 0));  // same thread: not recursive
  // Starts as TRUE so that the check below fails unless the thread really ran and was refused.
  BOOL from_thread = TRUE;
  std::thread([&] { from_thread = second->Start(0, 5554, 0, 0); }).join();
  EXPECT_FALSE(from_thread);
  // Stopped and deleted on another thread: the lock goes with it.
  std::thread([&] { first.reset(); }).join();
  EXPECT_TRUE(second->Start(0, 5554, 0, 0));
}

// For storage servers the port is part of the lock's identity: 4001 and 4002 coexist, and a second
// 4001 is refused. The recorder on 4001 has a lock of its own kind. The scripted transport accepts
// the same port twice, so only the locks can refuse a start here.
TEST_F(ServerStartTest, StorageServersAreSingleInstancePerPort) {
  auto a = MakeServer(1);
  auto b = MakeServer(1);
  auto c = MakeServer(1);
  EXPECT_TRUE(a->Start(0, 4001, 0, 0));
  EXPECT_TRUE(b->Start(0, 4002, 0, 0));
  EXPECT_FALSE(c->Start(0, 4001, 0, 0));
  auto recorder = MakeServer(0);
  EXPECT_TRUE(recorder->Start(0, 4001, 0, 0));  // another kind
}

TEST_F(ServerStartTest, RecheckEventsExistByNameWhileStarted) {
  auto server = MakeServer();
  ASSERT_TRUE(server->Start(0, 5552, 0, 0));
  const plat::Handle cam01 = plat::OpenEvent("QuendraDBPlayDexReCheckFromVendrik Cam01");
  const plat::Handle aud64 = plat::OpenEvent("QuendraDBPlayDexReCheckFromVendrik Aud64");
  ASSERT_FALSE(cam01.IsNull());
  ASSERT_FALSE(aud64.IsNull());
  EXPECT_TRUE(plat::OpenEvent("QuendraDBPlayDexReCheckFromVendrik Cam65").IsNull());
  // The flag picks the name series, false for Cam and true for Aud, and the number runs from 1 to
  // 64. So (false, 1) signals Cam01 and (true, 64) signals Aud64, while 0 and 65 are rejected.
  EXPECT_TRUE(server->SignalRecheckEvent(false, 1));
  EXPECT_EQ(plat::WaitForSingle(cam01, 1000), plat::kWaitObject0);
  EXPECT_EQ(plat::WaitForSingle(cam01, 0), plat::kWaitTimeout);  // auto-reset
  EXPECT_TRUE(server->SignalRecheckEvent(true, 64));
  EXPECT_EQ(plat::WaitForSingle(aud64, 1000), plat::kWaitObject0);
  EXPECT_FALSE(server->SignalRecheckEvent(false, 0));
  EXPECT_FALSE(server->SignalRecheckEvent(true, 65));
}

// --- Limits -----------------------------------------------------------------------

struct LimitCase {
  const char* name;
  u32 storage;
  int registry_users;  // -1 = no value
  int registry_minutes;
  // Zero means that the caller gave no limit; the same holds for max_minutes.
  u32 max_users;
  u32 max_minutes;
  u32 expect_users;
  u32 expect_idle_ms;
};

// Each limit is resolved on its own: a nonzero argument wins, then a nonzero registry value
// (recorder servers only), then the default of 16 users and 999 minutes. Minutes become
// milliseconds, so 2 gives 120,000 and 999 gives 59,940,000. 71,583 minutes are 4,294,980,000 ms,
// which would wrap to 12,704 ms in 32 bits and drop links after some 13 seconds; the result is
// held at INT32_MAX instead.
TEST_F(ServerStartTest, LimitsComeFromArgumentsRegistryOrDefaults) {
  const LimitCase cases[] = {
      {"defaults", 0, -1, -1, 0, 0, 16, 59940000},
      {"arguments", 0, -1, -1, 5, 2, 5, 120000},
      {"registry", 0, 7, 3, 0, 0, 7, 180000},
      {"arguments over registry", 0, 7, 3, 5, 2, 5, 120000},
      {"storage ignores registry", 1, 7, 3, 0, 0, 16, 59940000},
      {"zero registry values", 0, 0, 0, 0, 0, 16, 59940000},
      // 71,583 minutes overflow 32 bits as milliseconds: clamped, never wrapped.
      {"huge minutes", 0, -1, -1, 0, 71583, 16, INT32_MAX},
      {"huge registry minutes", 0, -1, 0x7FFFFFFF, 0, 0, 16, INT32_MAX},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    plat::RegistryKey key;
    ASSERT_TRUE(key.Create(plat::RegistryRoot::kCurrentUser, "Software\\Quendra\\Marshal Desk\\Network"));
    // The key outlives each pass of the loop, so values written by the previous case must go
    // first, or a case with -1 would read them.
    key.DeleteValue("MaxUserQL");
    key.DeleteValue("MaxIdleQL");
    // Zero is written as a real value, which keeps "present but zero" apart from "missing"; both
    // must end at the default.
    if (c.registry_users >= 0) key.SetDword("MaxUserQL", static_cast<u32>(c.registry_users));
    if (c.registry_minutes >= 0) key.SetDword("MaxIdleQL", static_cast<u32>(c.registry_minutes));
    auto server = MakeServer(c.storage);
    server->LoadLimits(c.max_users, c.max_minutes);
    EXPECT_EQ(server->max_users(), c.expect_users);
    EXPECT_EQ(server->max_idle_ms(), c.expect_idle_ms);
  }
}

TEST_F(ServerStartTest, ARegistryValueOfAnotherTypeCountsAsMissing) {
  plat::RegistryKey key;
  ASSERT_TRUE(key.Create(plat::RegistryRoot::kCurrentUser, "Software\\Quendra\\Marshal Desk\\Network"));
  // The text "40" is not converted to a number: a result of 40 would show that it was, and 16
  // shows the fallback.
  ASSERT_TRUE(key.SetString("MaxUserQL", "40"));
  auto server = MakeServer();
  server->LoadLimits(0, 0);
  EXPECT_EQ(server->max_users(), 16u);
}

TEST_F(ServerStartTest, LoginGraceComesFromTheSecuritySettings) {
  env_.WriteProgramFile("QenLan.ini", "[Security]\nLoginGraceSeconds=5\n");
  QDServerTiming timing = FastTiming();
  timing.login_grace_ms = QDServerTiming::kGraceFromSettings;
  auto server = MakeServer(0, timing);
  // The settings file was written before the server was constructed, yet the default still shows:
  // the setting is read by Start, not by the constructor.
  EXPECT_EQ(server->login_grace_ms(), 60000u);  // the default until started
  ASSERT_TRUE(server->Start(0, 5552, 0, 0));
  EXPECT_EQ(server->login_grace_ms(), 5000u);
}

// --- Name and rights ------------------------------------------------------------

TEST_F(ServerStartTest, ServerNameIsTheConfiguredLocationElseTheComputerName) {
  auto server = MakeServer();
  char name[64];
  // The filler makes any write visible, so the call with size 0 can be shown to leave the buffer
  // alone.
  std::memset(name, 'x', sizeof(name));
  server->GetServerName(name, 0);
  EXPECT_EQ(name[0], 'x');  // no room: untouched
  server->GetServerName(name, sizeof(name));
  EXPECT_EQ(std::string(name), plat::GetComputerName());
  // The same server has already returned the computer name, so this also shows that the location
  // is looked up again on each call and not cached.
  env_.WriteWindowsFile("QenMulti.ini", "[General]\nLocation=Depot Seven\n");
  server->GetServerName(name, sizeof(name));
  EXPECT_STREQ(name, "Depot Seven");
  // The size includes the terminator: four bytes hold "Dep" and the closing zero.
  server->GetServerName(name, 4);
  EXPECT_STREQ(name, "Dep");
}

// Camera c is bit (c - 1) % 16 of word (c - 1) / 16, and the selector picks camera_mask0 or
// camera_mask1. Camera 17 gives word 1, bit 0 (0x0001); camera 64 gives word 3, bit 15 (0x8000).
// Numbers outside 1 to 64 must be refused before any indexing, since 65 would need a fifth word
// and 0 or -1 a negative position.
TEST_F(ServerStartTest, CameraRightsFollowTheMaskBits) {
  auto server = MakeServer();
  UserBlock user{};
  user.camera_mask0[0] = 0x0001;  // camera 1
  user.camera_mask0[1] = 0x0001;  // camera 17
  user.camera_mask1[3] = 0x8000;  // camera 64
  struct {
    u32 selector;
    i32 camera;
    BOOL expect;
  } cases[] = {{0, 1, TRUE},  {0, 2, FALSE},  {0, 17, TRUE}, {1, 17, FALSE}, {1, 64, TRUE},
               {0, 64, FALSE}, {1, 65, FALSE}, {0, 0, FALSE}, {0, -1, FALSE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    EXPECT_EQ(server->HasCameraRight(&user, c.selector, c.camera), c.expect);
  }
  EXPECT_FALSE(server->HasCameraRight(nullptr, 0, 1));
}

TEST_F(ServerStartTest, LinkRightsNeedALoggedInLink) {
  auto server = MakeServer();
  ASSERT_TRUE(server->Start(0, 5552, 0, 0));
  ASSERT_NE(server->OnAccept(FakeTransport::kListen, 5, "192.168.1.20:3344"), nullptr);
  ClientRecord copy;
  // The result is 0 because the link is not logged in, but the record is still copied out, with
  // the port cut from the peer address.
  EXPECT_EQ(server->GetLinkRights(5, 0, 0, &copy), 0u);
  EXPECT_STREQ(copy.peer_address, "192.168.1.20");
  EXPECT_EQ(server->GetLinkRights(99, 0, 0, nullptr), 0u);  // no record
  ASSERT_TRUE(server->GiveKey(5, 0x31));
  // Sets all camera bits with the login state at 0, so the refusal that follows can only come from
  // the missing login.
  ASSERT_TRUE(server->SetLogin(5, 0, /*all_cameras=*/true));
  EXPECT_EQ(server->GetLinkRights(5, 0, 1, &copy), 0u);  // every camera bit, not logged in
  EXPECT_EQ(copy.private_key, nullptr);  // a copy owns no key material
  ASSERT_TRUE(server->SetLogin(5, 1, true));
  // Camera 0 asks just for a logged-in link here, whereas HasCameraRight refuses camera 0.
  EXPECT_EQ(server->GetLinkRights(5, 0, 0, nullptr), 1u);
  EXPECT_EQ(server->GetLinkRights(5, 1, 64, nullptr), 1u);
}

TEST_F(ServerStartTest, IdleIsResetByEverySendButTheTwoListReplies) {
  auto server = MakeServer();
  struct {
    u8 category;
    u8 code;
    i32 expect_idle;
  } cases[] = {{5, 9, 500}, {5, 11, 500}, {5, 10, 0}, {4, 7, 0}, {0, 9, 0}};
  for (const auto& c : cases) {
    ClientRecord record(1);
    record.idle_ms = 500;
    const std::vector<u8> sent = Request(c.category, c.code);
    server->ResetIdleAfterSend(sent.data(), static_cast<u32>(sent.size()), &record);
    EXPECT_EQ(record.idle_ms, c.expect_idle) << int(c.category) << "/" << int(c.code);
  }
}

TEST_F(ServerStartTest, TalkerEntriesOfALinkAreReleasedLastToFirst) {
  auto server = MakeServer();
  std::vector<TalkerLinkEntry> entries = {{5, 1}, {-1, 1}, {7, 2}, {9, 1}, {5, 1}};
  // Entries are pairs of talker id and link. Both the first and the last match id 5 on link 1; a
  // single call removes one of them, searching from the end.
  server->PurgeTalkersOfLink(&entries, 1, 5);  // the last entry of link 1 with id 5
  EXPECT_EQ(hooks_.released_talkers, (std::vector<i32>{5}));
  ASSERT_EQ(entries.size(), 4u);
  // As an argument, -1 selects all entries of the link. Going backwards over {5,1}, {-1,1}, {7,2},
  // {9,1} releases 9, drops the -1 entry without a release, then releases 5.
  server->PurgeTalkersOfLink(&entries, 1, -1);  // all of link 1; no release for -1
  EXPECT_EQ(hooks_.released_talkers, (std::vector<i32>{5, 9, 5}));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].link, 2u);
}

// --- SendToLink ---------------------------------------------------------------------

struct SendCase {
  const char* name;
  std::vector<i32> script;
  i32 then;           // result after the script
  bool known_link;    // the link has a record
  BOOL expect;
  // A range, because cases that retry for a time window make a number of calls that depends on
  // scheduling; equal bounds demand an exact count.
  u32 min_calls;
  u32 max_calls;
};

TEST_F(ServerStartTest, SendToLinkRetriesWithinBounds) {
  std::vector<i32> alternating;
  // Far more entries than the 600 calls allowed, so the send must be ended by its own bounds and
  // not by the script running out.
  for (int i = 0; i < 20000; ++i) alternating.push_back(i % 2 == 0 ? kSendNoLink : kSendBusy);
  const SendCase cases[] = {
      {"queued", {}, kSendQueued, true, TRUE, 1, 1},
      {"busy then queued", {kSendBusy, kSendBusy}, kSendQueued, true, TRUE, 3, 3},
      {"ten busy in a row", {}, kSendBusy, true, FALSE, 10, 10},
      {"gone link without a record", {}, kSendNoLink, false, FALSE, 1, 1},
      {"known link gone for the window", {}, kSendNoLink, true, FALSE, 2, 600},
      {"refused message", {}, kSendRefused, true, FALSE, 1, 1},
      // Alternating results restart each other's counts; the bounds still end it.
      {"alternating gone and busy", alternating, kSendNoLink, true, FALSE, 3, 600},
  };
  auto server = MakeServer();
  ASSERT_TRUE(server->Start(0, 5552, 0, 0));
  // Only link 3 gets a record; cases with known_link false send to link 4, where a missing link is
  // final after one call instead of being retried.
  ASSERT_NE(server->OnAccept(FakeTransport::kListen, 3, "10.0.0.3:1"), nullptr);
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The transport's counter runs on through all cases, so each case is judged by the difference.
    const u32 before = transport_.send_calls();
    transport_.Script(c.script, c.then);
    const auto start = std::chrono::steady_clock::now();
    // Each case needs a message of its own: it is handed over to SendToLink and not touched here
    // afterwards, whether or not the send succeeded.
    u8* message = NetMsgAlloc(80);
    const NetMsgHeader header(4, 12, 80, 0);
    std::memcpy(message, &header, sizeof(header));
    const BOOL sent = server->SendToLink(c.known_link ? 3 : 4, message);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sent, c.expect);
    const u32 calls = transport_.send_calls() - before;
    EXPECT_GE(calls, c.min_calls);
    EXPECT_LE(calls, c.max_calls);
    EXPECT_LT(took, 2s);
  }
}

}  // namespace
