// The link pool and the client command family against a real server over
// loopback: links shared by server, road and credentials with their use
// counts, the transport let go with the last link, context words that are not
// live pooled links refused, several host threads downloading over shared
// links at once, links released or closed under running streams, and the
// pool emptied while another thread connects.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QDLQLClient.h"
#include "client/qd_client.h"
#include "client/qd_link_pool.h"
#include "commands/net_command_table.h"
#include "commands/net_file_commands.h"
#include "commands/net_file_fetch.h"
#include "companions/NetWeave/NetWeave.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "core/qd_lqlserver_app.h"
#include "platform/folders.h"
#include "platform/path_map.h"
#include "tests/fixtures/child_process.h"
#include "tests/server/real_crypto.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;
using namespace std::chrono_literals;

// Logs clients into a server started by the fixture and checks how the pool counts, shares and
// drops their links. Tests take links either straight from GetPooledClient, through Get, or
// through the numbered client commands, and both ways reach the same pool. AccountHost decides
// each login on the server side, and Download gathers what a file fetch delivers. The pool belongs
// to the process, not to the fixture, so TearDown empties it before the server goes.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "s3cret pass";

// The real crypto module on both sides, with no database manager.
class CryptoHooks : public server_test::RealCryptoHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};
using DirectCrypto = server_test::DirectClientCrypto;

// One account with the login right and every camera.
class AccountHost : public IQCallBack_8500 {
 public:
  // Answers 0 to accept and 1 to refuse. The size is checked before any field is read, and rights
  // and masks are written into the caller's block only after both names match, so the password
  // "wrong" leaves the block as it came.
  uint16_t CheckAccount2(uint32_t, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock)) return 1;
    if (std::string(user->user_name) != kUser || std::string(user->password) != kPassword) return 1;
    user->rights = 0x0100;
    for (auto& w : user->camera_mask0) w = 0xFFFF;
    for (auto& w : user->camera_mask1) w = 0xFFFF;
    return 0;
  }
};

class RecorderServer : public QDServer {
 public:
  RecorderServer(IQCallBack* host, const QDServerOptions& options) : QDServer(0, host, 1, options) {}
  // Shuts down here, while the derived object is still whole, and not first in the base
  // destructor.
  ~RecorderServer() override { Shutdown(); }
};

// Collects one download.
class Download : public NetFileFetchSink {
 public:
  // Pieces are appended in the order they arrive, so comparing bytes() with the file also checks
  // their order. The notify stays under the lock: a waiter cannot return and destroy the sink
  // while cv_ is still in use here.
  void OnFetchPiece(const FileFetchPiece& piece) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.append(reinterpret_cast<const char*>(piece.data.data()), piece.data.size());
    ++pieces_;
    ended_ = ended_ || piece.end;
    cv_.notify_all();
  }
  // True only says that a piece marked as the end came within the limit; whether the content is
  // right is for the caller to compare.
  bool WaitEnd(std::chrono::milliseconds limit = 30000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }
  bool WaitPieces(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 30000ms, [&] { return pieces_ >= n; });
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string bytes_;
  int pieces_ = 0;
  bool ended_ = false;
};

class LinkPoolTest : public ::testing::Test {
 protected:
  // The modules are loaded before any login needs the crypto, and the transport library is up
  // before the server listens. The port is known only after Start, so it is read back for the
  // clients' parameters.
  void SetUp() override {
    app_ = std::make_unique<CQDLQLServerApp>();
    // The crypto module, for logins through the commands, from the build's program folder.
    plat::SetProgramFolderOverride(fixtures::BinFolder());
    app_->LoadModules();
    plat::SetProgramFolderOverride("");
    env_ = std::make_unique<ServerEnv>();
    ASSERT_TRUE(WsInitialize(0));
    QDServerOptions options;
    options.timing = FastTiming();
    options.hooks = &hooks_;
    server_ = std::make_unique<RecorderServer>(&host_, options);
    ASSERT_TRUE(server_->Start(0, 0, 0, 0));
    port_ = server_->ListenPort();
  }
  void TearDown() override {
    // Order matters: links close while the server still runs, then the server goes, then a client
    // transport that is still registered is stopped. WsUninitialize comes after all users of the
    // transport library.
    ReleaseAllPooledClients();
    server_.reset();
    if (const u32 t = app_->client_transport()) StopIocpClient(t);
    app_->SetClientTransport(0);
    WsUninitialize();
    env_.reset();
    app_->UnloadModules();
    app_.reset();
  }
  NetClientParams Params(const char* password = kPassword) {
    NetClientParams p{};
    p.port = port_;
    p.host = "127.0.0.1";
    p.user = kUser;
    p.password = password;
    return p;
  }
  QDClientOptions Options() {
    QDClientOptions o;
    o.timing.reply_timeout_ms = 10000;
    o.crypto = &crypto_;
    return o;
  }
  // A pooled link through the library's own pool entry point with the test's crypto.
  QDClient* Get(const QDClientParams& p, i32* status = nullptr) {
    QDClient* link = nullptr;
    const QDClientOptions o = Options();
    const i32 s = GetPooledClient(&link, p, &o);
    if (status != nullptr) *status = s;
    return link;
  }
  QDClientParams Request(const char* password = kPassword) {
    QDClientParams p;
    p.port = port_;
    p.host = "127.0.0.1";
    p.user = kUser;
    p.password = password;
    return p;
  }
  // Byte i is (i * 131 + 7) mod 256: 7, 138, 13 and so on, each value once in 256 bytes. The
  // content stays in data_ for comparison, so a second call replaces what the first one left
  // there.
  std::string PutFile(const std::string& name, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    data_ = data;
    return plat::ToWindowsPath(env_->WriteProgramFile(name, data));
  }

  std::unique_ptr<CQDLQLServerApp> app_;
  std::unique_ptr<ServerEnv> env_;
  // The server and the links receive these three by address, so they must outlive both; TearDown
  // drops links and server before the members are destroyed.
  CryptoHooks hooks_;
  AccountHost host_;
  DirectCrypto crypto_;
  std::unique_ptr<RecorderServer> server_;
  u16 port_ = 0;
  std::string data_;
};

TEST_F(LinkPoolTest, OneLinkPerServerAndCredentialsWithUseCounts) {
  i32 status = -1;
  QDClient* a = Get(Request(), &status);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(status, kLoginOk);
  const u32 transport = app_->client_transport();
  EXPECT_NE(transport, 0u);
  QDClient* b = Get(Request(), &status);
  EXPECT_EQ(b, a);
  // The second login created nothing: it raised the count of the same link from 1 to 2.
  EXPECT_EQ(PooledUseCount(a), 2u);

  // Another road, another extra id, a wrong password or force-new: never this link.
  QDClientParams helper = Request();
  // Everything else equals a's parameters, so a pool that ignored this field would hand out a with
  // kLoginOk instead of a failed connect.
  helper.local_target = 1;
  EXPECT_EQ(Get(helper, &status), nullptr);
  EXPECT_EQ(status, kLoginConnectFailed);
  // Refused although a is logged in as the same user: an existing link is no shortcut past the
  // password.
  QDClientParams wrong = Request("wrong");
  EXPECT_EQ(Get(wrong, &status), nullptr);
  EXPECT_EQ(status, kLoginRefused);
  QDClientParams fresh = Request();
  fresh.force_new = 1;
  QDClient* c = Get(fresh);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  // Just a and c: the two failed logins left no entry behind.
  EXPECT_EQ(PooledLinkCount(), 2u);

  // A release clears the word it is given, so each one works on a copy while a keeps the address.
  // The results count down the remaining uses, 2 to 1 to 0.
  QDClient* word = a;
  EXPECT_EQ(ReleasePooledClient(&word), 1u);
  EXPECT_EQ(word, nullptr);
  word = a;
  EXPECT_EQ(ReleasePooledClient(&word), 0u);
  // From here a is only a stale address, usable for lookups but not for calls on the object.
  EXPECT_EQ(PooledUseCount(a), 0u);
  word = a;
  EXPECT_EQ(ReleasePooledClient(&word), 0u);  // no longer pooled: nothing
  EXPECT_EQ(app_->client_transport(), transport);  // c still holds it
  word = c;
  EXPECT_EQ(ReleasePooledClient(&word), 0u);
  EXPECT_EQ(PooledLinkCount(), 0u);
  EXPECT_EQ(app_->client_transport(), 0u);  // the last link took the transport with it

  QDClient* again = Get(Request());  // the next login starts it again
  ASSERT_NE(again, nullptr);
  EXPECT_NE(app_->client_transport(), 0u);
}

TEST_F(LinkPoolTest, ClientCommandsRefuseWordsThatAreNotLivePooledLinks) {
  // The address of a plain int, which no command may use as a link. The refusal has to come from
  // checking the word, not from reading what it points to.
  int not_a_link = 42;
  NetClientContext context{&not_a_link};
  NetClientInfo info{};
  const std::vector<i32> codes = {2, 3, 4, 5, 12, 18, 19, 22, 23};
  for (i32 code : codes) EXPECT_EQ(QenNetClient_Command2(code, &context, &info), 0u) << code;
  // The exception: setting the owner answers 1 even for this word.
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_SET_OWNER, &context, nullptr), 1u);
  EXPECT_EQ(QenNetClient_Command2(25, &context, &info), 0u);
  EXPECT_EQ(QenNetClient_Command2(-1, &context, &info), 0u);
  EXPECT_EQ(QenNetClient_Command2(4, nullptr, &info), 0u);

  // A released link and a server made by code 15 are not links either.
  QDClient* link = Get(Request());
  ASSERT_NE(link, nullptr);
  context.link = link;
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_IS_READY, &context, nullptr), 1u);
  // The 0 is the number of uses left, not a failure; the word is cleared as well.
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_RELEASE_POOLED_LINK, &context, nullptr), 0u);
  EXPECT_EQ(context.link, nullptr);
  context.link = link;  // the host kept a stale copy of the word
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_IS_READY, &context, nullptr), 0u);
  NetClientServerParams made{1, fixtures::FreeLoopbackPort(), 3, 5, &host_};
  NetClientContext server_context{};
  ASSERT_EQ(QenNetClient_Command2(NETCLIENT_CREATE_SERVER, &server_context, &made), 1u);
  ASSERT_NE(server_context.link, nullptr);
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_GET_PEER_VERSION, &server_context, nullptr), 0u);
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_GET_LINK_INFO, &server_context, &info), 0u);
  // The word is untyped, so the cast must name the type that was really created. The test stops
  // this server itself.
  EXPECT_TRUE(StopLanServer(static_cast<QDServer*>(server_context.link)));
  NetClientContext none{};
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_CREATE_SERVER, &none, nullptr), 0u);
  EXPECT_EQ(none.link, nullptr);
}

TEST_F(LinkPoolTest, APooledLinkAnswersAboutItselfAndItsServer) {
  NetClientContext context{};
  NetClientParams p = Params();
  // The one-argument entry reads the block right after the link word.
  struct {
    NetClientContext context;
    NetClientParams params;
  } block{{nullptr}, p};
  // Here 0 means success, while the ready and link-info commands answer 1. The link comes back in
  // the context's word.
  ASSERT_EQ(QenNetClient_Command(NETCLIENT_GET_POOLED_LINK, &block.context), 0u);
  ASSERT_NE(block.context.link, nullptr);
  context.link = block.context.link;
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_IS_READY, &context, nullptr), 1u);
  EXPECT_GE(QenNetClient_Command2(NETCLIENT_GET_PEER_VERSION, &context, nullptr), 32u);
  NetClientInfo info{};
  ASSERT_EQ(QenNetClient_Command2(NETCLIENT_GET_LINK_INFO, &context, &info), 1u);
  EXPECT_STREQ(info.host, "127.0.0.1");
  EXPECT_EQ(info.port, port_);
  EXPECT_STREQ(info.user, kUser);
  NetClientServerTime now{};
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_GET_SERVER_TIME, &context, &now), 1u);
  EXPECT_GE(now.time.year, 2000);
  NetClientMissingCodecs codecs{};
  // With no codec missing the answer is 0 and the list pointer stays null.
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_GET_MISSING_CODECS, &context, &codecs), 0u);
  EXPECT_EQ(codecs.missing_codecs, nullptr);
  NetClientOwnerExParams owner{2, &host_};
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_SET_OWNER_EX, &context, &owner), 1u);
  EXPECT_EQ(static_cast<QDClient*>(context.link)->CallbackOwner(), &host_);
  // The link still has its one use; release-all drops it regardless, and the old word is then
  // refused.
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_RELEASE_ALL, &context, nullptr), 1u);
  EXPECT_EQ(PooledLinkCount(), 0u);
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_IS_READY, &context, nullptr), 0u);
}

TEST_F(LinkPoolTest, HostThreadsShareLinksWhileTheirDownloadsRun) {
  const std::string path = PutFile("shared.bin", 300000);
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<Download>> downloads;
  // All sinks exist before the first thread starts, so the vector never grows while threads index
  // it, and they outlive the join.
  for (int i = 0; i < kThreads; ++i) downloads.push_back(std::make_unique<Download>());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Whether a thread opens a link or joins an existing one depends on timing; either way it
      // owes exactly one release.
      QDClient* link = Get(Request());
      // A failed login only leaves ok short of kThreads, which the check after the joins reports.
      if (link == nullptr) return;
      NetFileContext c = {link, 0, {0, 0}};
      // The first number runs from 100 to 105, distinct per thread because several downloads can
      // run on one link.
      NetFileFetchParams fetch = {static_cast<u32>(100 + i), 0, path.c_str(), downloads[i].get(), 0, 0, 0};
      if (QenNetFile_Command2(NETFILE_FETCH, &c, &fetch) == 1 && downloads[i]->WaitEnd() &&
          downloads[i]->bytes() == data_)
        ++ok;
      // Released only after the wait for the end, so a thread does not give up its use under its
      // own running download.
      ReleasePooledClient(&link);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads);
  // Zero shows that every use taken was given back.
  EXPECT_EQ(PooledLinkCount(), 0u);
}

TEST_F(LinkPoolTest, ALinkClosedDuringAStreamEndsItsRegistrations) {
  // 4 << 20 is 4,194,304 bytes, long enough for the close to fall inside the stream.
  const std::string path = PutFile("long.bin", 4 << 20);
  QDClient* link = Get(Request());
  ASSERT_NE(link, nullptr);
  auto sink = std::make_unique<Download>();
  NetFileContext c = {link, 0, {0, 0}};
  NetFileFetchParams fetch = {7, 0, path.c_str(), sink.get(), 0, 0, 0};
  ASSERT_EQ(QenNetFile_Command2(NETFILE_FETCH, &c, &fetch), 1u);
  // Without a first piece the close could come before the stream had begun, and the test would
  // prove nothing.
  ASSERT_TRUE(sink->WaitPieces(1));
  // The server drops the link under the stream: every registration ends, and
  // the sink may go at once.
  link->Disconnect(TRUE, TRUE);
  // At most 500 rounds with a 10 ms sleep each. Running out does not fail by itself; the checks
  // after it do.
  for (int i = 0; i < 500 && link->IsDisconnected(10) == 0; ++i) std::this_thread::sleep_for(10ms);
  // The registration must be gone before the sink is destroyed, or a late piece would call into
  // freed memory.
  EXPECT_EQ(link->LookupCallback(fetch.cookie), nullptr);
  const size_t seen = sink->bytes().size();
  sink.reset();
  // Fewer bytes than the file proves that the stream was cut and had not simply finished.
  EXPECT_LT(seen, data_.size());
  // A reconnect brings the pooled link back for the next user.
  NetClientContext context{link};
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_RECONNECT, &context, nullptr), 1u);
  EXPECT_EQ(QenNetClient_Command2(NETCLIENT_IS_READY, &context, nullptr), 1u);
}

TEST_F(LinkPoolTest, ThePoolEmptiedWhileAnotherThreadConnects) {
  // The two threads interleave differently each time, hence several rounds. Each ends with both
  // links released, so the next starts from an empty pool.
  for (int round = 0; round < 4; ++round) {
    QDClient* first = Get(Request());
    ASSERT_NE(first, nullptr);
    std::atomic<bool> go{false};
    QDClient* second = nullptr;
    i32 status = -1;
    std::thread connect([&] {
      while (!go.load()) std::this_thread::yield();
      QDClientParams p = Request();
      // Without this the login could join the first link, and no new connection would race the
      // release.
      p.force_new = 1;
      second = Get(p, &status);
    });
    go = true;
    ReleasePooledClient(&first);  // may empty the pool while the other connects
    // second and status are plain variables written by the thread; the join makes them readable
    // here.
    connect.join();
    ASSERT_NE(second, nullptr) << round;
    EXPECT_EQ(status, kLoginOk);
    // The new link works: its transport was not stopped under it.
    NetClientContext context{second};
    EXPECT_EQ(QenNetClient_Command2(NETCLIENT_IS_READY, &context, nullptr), 1u);
    NetClientServerTime now{};
    EXPECT_EQ(QenNetClient_Command2(NETCLIENT_GET_SERVER_TIME, &context, &now), 1u);
    ReleasePooledClient(&second);
  }
}

}  // namespace
