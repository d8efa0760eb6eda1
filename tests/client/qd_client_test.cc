// QDClient against a real QDServer over loopback TCP with the real crypto module
// and an account-checking host: logins and their refusals, the codec handshake,
// servers that stay silent, are too old or offer no key, hostile replies,
// sessions with the leave notice, reconnects and the time-out question.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "commands/free_array.h"
#include "companions/NetWeave/NetWeave.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "core/blowfish.h"
#include "protocol/session_messages.h"
#include "server/cvalid_key.h"
#include "tests/server/real_crypto.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;
using SteadyClock = std::chrono::steady_clock;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "s3cret pass";

u64 MsSince(SteadyClock::time_point start) {
  return static_cast<u64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

// The client's crypto straight from the module (linked into the test).
class DirectCrypto : public server_test::DirectClientCrypto {
 public:
  u32 Init(u32 role, u32 reserved) override { return available ? DirectClientCrypto::Init(role, reserved) : 0; }
  bool available = true;
};

// The server's module hooks with the real crypto module (or none) and a
// storage talker manager that connects every user.
class CryptoHooks : public server_test::RealCryptoHooks {
 public:
  u32 CrypInit(u32 a, u32 b) override { return crypto ? RealCryptoHooks::CrypInit(a, b) : 0; }
  i32 ConnectStorageTalker(const char*, i32, const char* user, const char*, const char* password, i32,
                           i32* id) override {
    ++talker_connects;
    if (std::string(user) != kUser || std::string(password) != kPassword) return 2;
    if (id != nullptr) *id = 7;
    return 0;
  }
  bool crypto = true;
  std::atomic<int> talker_connects{0};
};

// A host with one account: alice with the login right and cameras 1, 3 and 64.
class AccountHost : public IQCallBack_8500 {
 public:
  uint16_t CheckAccount2(uint32_t, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock)) return 1;
    if (std::string(user->user_name) != kUser || std::string(user->password) != kPassword) return 1;
    user->rights = rights;
    user->camera_mask0[0] = 0x0005;
    user->camera_mask0[3] = 0x8000;
    return 0;
  }
  std::atomic<u16> rights{0x0100};
};

// Told when a client link goes down by itself.
class LinkWatcher : public IQCallBack {
 public:
  void OnClientLinkDown(QDBasicClient*) override { ++downs; }
  std::atomic<int> downs{0};
};

// A host window that answers the time-out question with a fixed answer.
class AnsweringWindow : public QDClientTimeoutWindow {
 public:
  bool IsWindow() override { return true; }
  bool Ask(QDClient* client) override {
    ++questions;
    if (answer >= 0) client->AnswerTimeout(answer);
    return true;
  }
  int answer = 1;  // -1: never answers
  std::atomic<int> questions{0};
};

class RecorderServer : public QDServer {
 public:
  RecorderServer(u32 storage, IQCallBack* host, const QDServerOptions& options)
      : QDServer(storage, host, 1, options) {}
  ~RecorderServer() override { Shutdown(); }
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WsInitialize(0));
    transport_ = StartIocpClient();
    ASSERT_NE(transport_, 0u);
    env_.WriteWindowsFile("QenMulti.ini", "[General]\nLocation=Lab recorder\n");
  }
  void TearDown() override {
    data_.DeleteClient();
    server_.reset();
    StopIocpClient(transport_);
    WsUninitialize();
  }

  // A server over loopback; the session requests are counted on their way to
  // the real handlers. Tests may replace a handler before calling this.
  void StartServer(u32 storage = 0, u32 max_users = 0) {
    QDServerOptions options;
    options.timing = server_test::FastTiming();
    options.hooks = &hooks_;
    server_ = std::make_unique<RecorderServer>(storage, &host_, options);
    Count(3, MsgSession3Req::kFixedSize, &QDServer::OnKeyExchange, &key_requests_);
    Count(4, MsgSession4Req::kFixedSize, &QDServer::OnLogin, &login_requests_);
    Count(14, MsgSession14Req::kFixedSize, &QDServer::OnNvrRelease, &leave_notices_);
    for (auto& [code, handler] : overrides_) server_->SetRequestHandlerForTesting(4, code, handler);
    ASSERT_TRUE(server_->Start(0, 0, max_users, 0));
    port_ = server_->ListenPort();
    ASSERT_NE(port_, 0);
  }
  void Count(u8 code, u32 fixed, u32 (QDServer::*real)(u32, NetMsg&), std::atomic<int>* counter) {
    server_->SetRequestHandlerForTesting(
        4, code,
        [real, counter](QDServer& server, u32 link, NetMsg& request) {
          ++*counter;
          return (server.*real)(link, request);
        },
        fixed);
  }
  // Replaces the server's handler of 4/code (install before StartServer).
  void Override(u8 code, QDServer::TestHandler handler) { overrides_.emplace_back(code, std::move(handler)); }

  QDClientParams Params(const char* user = kUser, const char* password = kPassword, const char* extra = nullptr) {
    QDClientParams params;
    params.host = "127.0.0.1";
    params.port = port_;
    params.user = user;
    params.password = password;
    params.extra_id = extra;
    params.callback_owner = &watcher_;
    params.notify_window = window_;
    return params;
  }
  // Replies come within the time-out even on a loaded machine making keys under
  // the sanitizers; the tests of the time-out itself ask for a short one.
  QDClientOptions Options(u32 reply_timeout_ms = 5000) {
    QDClientOptions options;
    options.timing.reply_timeout_ms = reply_timeout_ms;
    options.timing.wait_slice_ms = 10;
    options.timing.busy_retry_ms = 5;
    options.timing.reply_taken_timeout_ms = 2000;
    options.timing.disconnect_wait_ms = 2000;
    options.client_transport = transport_;
    options.crypto = &crypto_;
    options.confirm_poll_ms = 5;
    options.answer_limit_ms = 300;
    options.keep_waiting_ms = 150;
    return options;
  }
  void LogIn(const QDClientParams& params) { data_ = QDClientData(params, Options()); }
  void Settings(const std::string& lines) { env_.WriteProgramFile("QenLan.ini", "[Security]\n" + lines); }

  ServerEnv env_;
  u32 transport_ = 0;
  CryptoHooks hooks_;
  AccountHost host_;
  DirectCrypto crypto_;
  LinkWatcher watcher_;
  QDClientTimeoutWindow* window_ = nullptr;
  std::unique_ptr<RecorderServer> server_;
  std::vector<std::pair<u8, QDServer::TestHandler>> overrides_;
  u16 port_ = 0;
  QDClientData data_;
  std::atomic<int> key_requests_{0}, login_requests_{0}, leave_notices_{0};
};

// A login reply (full form) with `result` and a block with `rights`.
u8* LoginReply(const NetMsg& request, u8 result, u16 rights, i16 session = -1) {
  UserBlock block = {};
  std::strcpy(block.user_name, kUser);
  block.rights = rights;
  return BuildMsgSession4Reply(*request.Header(), result, session, "scripted", block).release();
}

// --- Logging in ---------------------------------------------------------------------

TEST_F(ClientTest, LogsInWithTheRightsBlockAndLearnsThePeer) {
  StartServer();
  LogIn(Params());
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  ASSERT_EQ(data_.connected(), 1u);
  QDClient* client = data_.client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->GetPeerVersion(), kNetMsgVersion);
  EXPECT_EQ(client->GetServerKind(), 0);
  EXPECT_EQ(client->peer_name(), "Lab recorder");
  EXPECT_TRUE(client->HasNoMissingCodecs());
  const UserBlock block = client->user_block();
  EXPECT_STREQ(block.user_name, kUser);
  EXPECT_EQ(block.password[0], 0) << "the password never comes back";
  EXPECT_EQ(block.rights, 0x0100);
  EXPECT_EQ(block.camera_mask0[0], 0x0005);
  EXPECT_EQ(block.camera_mask0[3], 0x8000);
  EXPECT_EQ(client->session_id(), -1) << "no session asked for";
  EXPECT_EQ(key_requests_.load(), 1);
  EXPECT_EQ(login_requests_.load(), 1);
  // The link serves requests once logged in: a second Connect is a no-op.
  EXPECT_TRUE(client->Connect());
  EXPECT_EQ(key_requests_.load(), 1);
}

// A holder is moved, never copied: two copies of one pointer let one delete what
// the other still uses.
static_assert(!std::is_copy_constructible_v<QDClientData> && !std::is_copy_assignable_v<QDClientData>);
static_assert(std::is_move_constructible_v<QDClientData> && std::is_move_assignable_v<QDClientData>);

TEST_F(ClientTest, TheLinkThreadStartsWithTheFirstConnectAndAMovedHolderIsEmpty) {
  StartServer();
  {
    QDClient client(Params(), Options());
    EXPECT_EQ(client.ThreadId(), 0u) << "no thread while the object is being made";
    ASSERT_TRUE(client.Connect());
    EXPECT_NE(client.ThreadId(), 0u);
  }
  QDClientData first(Params(), Options());
  ASSERT_EQ(first.status(), kLoginOk) << first.note();
  QDClient* const client = first.client();
  data_ = std::move(first);
  EXPECT_EQ(data_.client(), client);
  EXPECT_EQ(first.client(), nullptr);
  EXPECT_EQ(first.connected(), 0u);
}

// The web-camera key text as "QenWebcamUserKey.ini" stores it: Blowfish of the
// built-in default key over 32 zero-padded bytes, in hexadecimal.
std::string WebCamCipherHex(const std::string& text) {
  BlowfishContext cipher;
  u8 key[16] = {};
  std::memcpy(key, kWebCamDefaultKey, std::strlen(kWebCamDefaultKey));
  cipher.SetKey(key, 16);
  u8 plain[32] = {};
  std::memcpy(plain, text.data(), std::min<size_t>(text.size(), 32));
  u8 out[32];
  cipher.EncryptEcb(plain, out, 32);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (u8 b : out) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// A user key is a credential: it goes after the key exchange, enciphered, and
// is accepted with AllowLegacyLogin=0 on both sides.
TEST_F(ClientTest, UserKeyLoginTravelsEnciphered) {
  const std::string file = env_.WriteProgramFile(
      "QenWebcamUserKey.ini", "[Key]\nCam-Key-1=" + WebCamCipherHex(kUser) + "_" + WebCamCipherHex(kPassword) + "\n");
  CValidKey::SetUserKeyFileForTesting(plat::ToWindowsPath(file));
  StartServer();
  QDClientParams params = Params("Cam-Key-1", nullptr);
  params.user_key = 1;
  LogIn(params);
  EXPECT_EQ(data_.status(), kLoginOk) << data_.note();
  EXPECT_EQ(key_requests_.load(), 1);
  EXPECT_EQ(login_requests_.load(), 1);
  CValidKey::SetUserKeyFileForTesting("");
}

struct RefusalCase {
  const char* name;
  const char* user;
  const char* password;
  u16 rights;
};

TEST_F(ClientTest, RefusedAccountsReportAuthorityFailure) {
  const RefusalCase cases[] = {
      {"wrong password", kUser, "nope", 0x0100},
      {"unknown user", "mallory", kPassword, 0x0100},
      {"empty password", kUser, "", 0x0100},
      // The check answers but the account has no login right: the server does
      // not log the link in, so neither does the client.
      {"no login right", kUser, kPassword, 0x0010},
  };
  StartServer();
  for (const RefusalCase& c : cases) {
    host_.rights = c.rights;
    LogIn(Params(c.user, c.password));
    EXPECT_EQ(data_.status(), kLoginRefused) << c.name;
    EXPECT_EQ(data_.client(), nullptr) << c.name;
    EXPECT_EQ(data_.connected(), 0u) << c.name;
    EXPECT_EQ(data_.note().find(kPassword), std::string::npos) << "no password in a message";
  }
}

TEST_F(ClientTest, UserLimitAnswerIsStatusThree) {
  Override(4, [](QDServer& server, u32 link, NetMsg& request) {
    server.SendToLink(link, LoginReply(request, kLoginResultNoRecord, 0));
    return kRequestDone;
  });
  StartServer();
  LogIn(Params());
  EXPECT_EQ(data_.status(), kLoginUserLimit);
  EXPECT_EQ(data_.client(), nullptr);
}

TEST_F(ClientTest, LinkOverTheServersLimitCannotConnect) {
  StartServer(0, 1);
  LogIn(Params());
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  QDClientData second(Params(), Options());
  EXPECT_EQ(second.status(), kLoginConnectFailed) << "the server closes a link over its limit at once";
  EXPECT_EQ(second.client(), nullptr);
}

TEST_F(ClientTest, SilentServerFailsToConnectWithinTheTimeOut) {
  Override(0, [](QDServer&, u32, NetMsg&) { return kRequestDone; });  // never answers
  StartServer();
  const auto start = SteadyClock::now();
  data_ = QDClientData(Params(), Options(800));
  EXPECT_EQ(data_.status(), kLoginConnectFailed);
  EXPECT_LT(MsSince(start), 800u + 1500u) << "bounded by the reply time-out";
  EXPECT_EQ(key_requests_.load(), 0) << "no login on a server that never answered";
  EXPECT_TRUE(WaitUntil([&] { return server_->RecordCount() == 0; })) << "the link was dropped";
}

TEST_F(ClientTest, NoServerAtThePortCannotConnect) {
  StartServer();
  const u16 port = port_;
  server_.reset();  // nothing listens there now
  port_ = port;
  LogIn(Params());
  EXPECT_EQ(data_.status(), kLoginConnectFailed);
  EXPECT_NE(data_.note().find("cannot connect"), std::string::npos) << data_.note();
}

// A handshake reply from a server of the given protocol version.
QDServer::TestHandler HandshakeOfVersion(u8 version) {
  return [version](QDServer& server, u32 link, NetMsg& request) {
    NetMsgPtr reply = BuildMsgSession0Reply(*request.Header(), "C:\\srv\\", 0, nullptr, 0);
    reply.get()[0] = version;
    server.SendToLink(link, reply.release());
    return kRequestDone;
  };
}

TEST_F(ClientTest, PeerTooOldForTheEncipheredLoginIsRefusedUnlessAllowed) {
  Override(0, HandshakeOfVersion(24));
  StartServer();
  LogIn(Params());
  EXPECT_EQ(data_.status(), kLoginVersionTooOld);
  EXPECT_EQ(key_requests_.load() + login_requests_.load(), 0) << "nothing of the login is sent";

  Settings("AllowLegacyLogin=1\n");
  LogIn(Params());
  EXPECT_EQ(data_.status(), kLoginOk) << data_.note();
}

TEST_F(ClientTest, SessionLoginToAServerBelowVersion32IsTooOld) {
  Override(0, HandshakeOfVersion(31));
  StartServer();
  LogIn(Params(kUser, kPassword, "extra"));
  EXPECT_EQ(data_.status(), kLoginVersionTooOld);
  EXPECT_EQ(login_requests_.load(), 0);
}

TEST_F(ClientTest, KeyExchangeWithoutAKeyIsRefusedUnlessTheLegacyFormIsAllowed) {
  hooks_.crypto = false;  // the server answers every key exchange with length 0
  StartServer();
  LogIn(Params());
  EXPECT_EQ(data_.status(), kLoginRefused);
  EXPECT_EQ(key_requests_.load(), 1);
  EXPECT_EQ(login_requests_.load(), 0) << "the password is never sent readable";
  EXPECT_NE(data_.note().find("no key"), std::string::npos) << data_.note();

  // The same setting file serves both ends here: the scrambled form is allowed.
  Settings("AllowLegacyLogin=1\n");
  LogIn(Params());
  EXPECT_EQ(data_.status(), kLoginOk) << data_.note();
  EXPECT_EQ(login_requests_.load(), 1);
}

TEST_F(ClientTest, NoCryptoHereSendsNoReadablePassword) {
  crypto_.available = false;
  StartServer();
  LogIn(Params());
  EXPECT_EQ(data_.status(), kLoginRefused);
  EXPECT_EQ(key_requests_.load() + login_requests_.load(), 0);
}

// --- Replies the client must check ---------------------------------------------------

struct HostileCase {
  const char* name;
  u8 code;
  QDServer::TestHandler handler;
  i32 status;
};

TEST_F(ClientTest, MalformedRepliesFailClearly) {
  const HostileCase cases[] = {
      {"handshake folder length past the end", 0,
       [](QDServer& server, u32 link, NetMsg& request) {
         NetMsgPtr reply = BuildMsgSession0Reply(*request.Header(), "C:\\x\\", 0, nullptr, 0);
         reply.get()[64] = 0xF0;  // folder length 240 in a 74-byte reply
         server.SendToLink(link, reply.release());
         return kRequestDone;
       },
       kLoginConnectFailed},
      {"handshake with codec sizes past the end", 0,
       [](QDServer& server, u32 link, NetMsg& request) {
         NetMsgPtr reply = BuildMsgSession0Reply(*request.Header(), "C:\\x\\", 0, nullptr, 0);
         reply.get()[67] = 9;  // nine codecs announced, none sent
         server.SendToLink(link, reply.release());
         return kRequestDone;
       },
       kLoginConnectFailed},
      {"key blob length past the end", 3,
       [](QDServer& server, u32 link, NetMsg& request) {
         const u8 key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         NetMsgPtr reply = BuildMsgSession3Reply(*request.Header(), key, sizeof(key));
         const u32 claimed = 5000;
         std::memcpy(reply.get() + 64, &claimed, 4);
         server.SendToLink(link, reply.release());
         return kRequestDone;
       },
       kLoginRefused},
      {"key blob that is not a key", 3,
       [](QDServer& server, u32 link, NetMsg& request) {
         const u8 key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         server.SendToLink(link, BuildMsgSession3Reply(*request.Header(), key, sizeof(key)).release());
         return kRequestDone;
       },
       kLoginRefused},
      {"login reply cut short of its user block", 4,
       [](QDServer& server, u32 link, NetMsg& request) {
         u8* reply = LoginReply(request, kLoginResultAccepted, 0x0100);
         reinterpret_cast<NetMsgHeader*>(reply)->size = 200;  // 340 announced in the block byte
         server.SendToLink(link, reply);
         return kRequestDone;
       },
       kLoginRefused},
  };
  for (const HostileCase& c : cases) {
    overrides_.clear();
    Override(c.code, c.handler);
    StartServer();
    LogIn(Params());
    EXPECT_EQ(data_.status(), c.status) << c.name;
    EXPECT_EQ(data_.client(), nullptr) << c.name;
    server_.reset();
  }
}

TEST_F(ClientTest, LoginReplyWithUnterminatedNameAndTheOldUserRecord) {
  Override(4, [](QDServer& server, u32 link, NetMsg& request) {
    // The older 308-byte form: a 204-byte record, and a name of 36 letters.
    u8* reply = NetMsgAlloc(308);
    NetMsgHeader header;
    header.InitFromRequest(*request.Header(), 308);
    std::memcpy(reply, &header, sizeof(header));
    reply[64] = kLoginResultAccepted;
    reply[65] = 204;
    const i16 session = -1;
    std::memcpy(reply + 66, &session, 2);
    std::memset(reply + 68, 'N', 36);
    UserRecord204 record = {};
    std::strcpy(record.user_name, kUser);
    record.camera_mask0 = 0x0003;
    record.rights = 0x0100;
    record.camera_mask1 = 0x0001;
    record.rights72 = 0x1234;
    record.rights74 = 0x5678;
    record.rights76[0] = 0x9A;
    std::memcpy(reply + 104, &record, sizeof(record));
    server.SendToLink(link, reply);
    return kRequestDone;
  });
  StartServer();
  LogIn(Params());
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  EXPECT_EQ(data_.client()->peer_name(), std::string(35, 'N')) << "cut to 35 and terminated";
  const UserBlock block = data_.client()->user_block();
  EXPECT_STREQ(block.user_name, kUser);
  EXPECT_EQ(block.camera_mask0[0], 0x0003);
  EXPECT_EQ(block.rights, 0x0100);
  EXPECT_EQ(block.camera_mask1[0], 0x0001);
  EXPECT_EQ(block.rights84, 0x1234);
  EXPECT_EQ(block.rights106, 0x5678);
  EXPECT_EQ(block.rights108[0], 0x9A);
}

TEST_F(ClientTest, MissingCodecsKeepTheLinkWithStatusFive) {
  Override(0, [](QDServer& server, u32 link, NetMsg& request) {
    const SessionCodecEntry entries[3] = {
        {1000, "C:\\srv\\QX264.DLL"}, {2000, "C:\\srv\\QenCodec.dll"}, {3000, "C:\\srv\\Q3.dll"}};
    server.SendToLink(link, BuildMsgSession0Reply(*request.Header(), "C:\\srv\\", 0, entries, 3).release());
    return kRequestDone;
  });
  StartServer();
  LogIn(Params());
  ASSERT_EQ(data_.status(), kLoginCodecMissing);
  ASSERT_EQ(data_.connected(), 1u);
  ASSERT_NE(data_.client(), nullptr);
  EXPECT_FALSE(data_.client()->HasNoMissingCodecs());
  u32 count = 0;
  u32* numbers = nullptr;
  char* text = nullptr;
  data_.client()->GetMissingCodecs(&count, &numbers, &text);
  ASSERT_EQ(count, 3u);
  ASSERT_NE(numbers, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(numbers[0], 1000u);
  EXPECT_EQ(numbers[2], 3000u);
  EXPECT_STREQ(text, "C:\\srv\\QX264.DLL");
  EXPECT_STREQ(text + std::strlen(text) + 1, "C:\\srv\\QenCodec.dll");
  NetArrayFree(numbers);
  NetArrayFree(text);
}

// --- Sessions, leaving and coming back -------------------------------------------------

TEST_F(ClientTest, SessionLoginLeavesWithTheNoticeTheServerSees) {
  StartServer(1);  // storage mode: the storage system is the authority and gives sessions
  LogIn(Params(kUser, kPassword, "extra"));
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  QDClient* client = data_.client();
  EXPECT_EQ(client->session_id(), 7);
  EXPECT_EQ(client->GetServerKind(), kSessionServerKindStorage);
  client->Disconnect(TRUE, FALSE);
  EXPECT_TRUE(client->IsDisconnected(kQdInfinite));
  EXPECT_EQ(client->session_id(), -1);
  // The server ends the session on the leave notice, or on the link's close when
  // it handles that first (a closed link's queued requests are dropped): the
  // session the notice named is released either way, once.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(hooks_.mutex);
    return !hooks_.released_talkers.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(hooks_.mutex);
    EXPECT_EQ(hooks_.released_talkers.front(), 7) << "the session the notice named";
  }
  EXPECT_LE(leave_notices_.load(), 1);
  EXPECT_EQ(watcher_.downs.load(), 0) << "a link we dropped ourselves is no news to the host";

  // Back up: one login, a new session; a second Reconnect while up does nothing.
  const int connects = hooks_.talker_connects.load();
  ASSERT_TRUE(client->Reconnect()) << client->note();
  EXPECT_EQ(hooks_.talker_connects.load(), connects + 1) << "logged in exactly once";
  EXPECT_EQ(client->session_id(), 7);
  const int notices = leave_notices_.load();
  EXPECT_TRUE(client->Reconnect());
  EXPECT_EQ(hooks_.talker_connects.load(), connects + 1);
  EXPECT_EQ(leave_notices_.load(), notices) << "a link that is up does not leave";
}

TEST_F(ClientTest, NoSessionNoLeaveNotice) {
  StartServer();
  LogIn(Params());
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  data_.client()->Disconnect(TRUE, FALSE);
  EXPECT_TRUE(data_.client()->IsDisconnected(kQdInfinite));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(leave_notices_.load(), 0);
}

TEST_F(ClientTest, ServerDropTellsTheHostAndReconnectLogsInAgain) {
  StartServer();
  LogIn(Params());
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  QDClient* client = data_.client();
  server_->Stop(TRUE);  // closes every link; a new start listens again below
  ASSERT_TRUE(WaitUntil([&] { return watcher_.downs.load() == 1; }));
  EXPECT_TRUE(client->IsDisconnected(kQdInfinite));
  EXPECT_FALSE(client->Reconnect()) << "nobody listens";
  ASSERT_TRUE(server_->Start(0, port_, 0, 0));
  const int logins = login_requests_.load();
  ASSERT_TRUE(client->Reconnect()) << client->note();
  EXPECT_EQ(login_requests_.load(), logins + 1);
  EXPECT_EQ(client->user_block().rights, 0x0100);
}

TEST_F(ClientTest, DeletingALiveLinkIsBoundedAndClean) {
  StartServer(1);
  LogIn(Params(kUser, kPassword, "extra"));
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  const auto start = SteadyClock::now();
  data_.DeleteClient();
  EXPECT_LT(MsSince(start), 2000u);
  // The leave notice may be dropped when the server handles the close first.
  EXPECT_TRUE(WaitUntil([&] { return server_->RecordCount() == 0; }));
  EXPECT_LE(leave_notices_.load(), 1);
}

// --- The time-out question ----------------------------------------------------------

TEST_F(ClientTest, TimeOutQuestionWithoutAWindowGivesUpAtOnce) {
  StartServer();
  LogIn(Params());
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  const auto start = SteadyClock::now();
  EXPECT_TRUE(data_.client()->ConfirmTimeout());
  EXPECT_LT(MsSince(start), 100u);
  EXPECT_EQ(data_.client()->wait_state(), 0u);
}

TEST_F(ClientTest, WindowSayingKeepWaitingIsAskedAgainOnlyLater) {
  AnsweringWindow window;
  window_ = &window;
  StartServer();
  LogIn(Params());
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  QDClient* client = data_.client();
  EXPECT_FALSE(client->ConfirmTimeout()) << "keep waiting";
  EXPECT_EQ(window.questions.load(), 1);
  EXPECT_FALSE(client->ConfirmTimeout()) << "within the keep-waiting period: not asked again";
  EXPECT_EQ(window.questions.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(client->ConfirmTimeout());
  EXPECT_EQ(window.questions.load(), 2) << "asked again after the period";

  window.answer = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(client->ConfirmTimeout());
  EXPECT_EQ(client->wait_state(), 0u);
}

TEST_F(ClientTest, WindowThatNeverAnswersIsBounded) {
  AnsweringWindow window;
  window.answer = -1;
  window_ = &window;
  StartServer();
  LogIn(Params());
  ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
  const auto start = SteadyClock::now();
  EXPECT_TRUE(data_.client()->ConfirmTimeout());
  const u64 took = MsSince(start);
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, 1500u);
}

// --- Details without a server ---------------------------------------------------------

TEST(ClientDetailsTest, TextsAreCutToTheBufferAndThePortAlwaysReported) {
  QDClientParams params;
  params.host = "192.168.100.200";  // 15 characters
  params.port = 5552;
  params.user = "operator";
  params.password = "pw";
  QDClient client(params);
  struct Case {
    i32 size;
    const char* expected;  // null: the buffer is not touched
  };
  const Case cases[] = {{10, "192.168.1"}, {16, "192.168.100.200"}, {64, "192.168.100.200"}, {1, ""},
                        {0, nullptr}, {-5, nullptr}};
  for (const Case& c : cases) {
    char buffer[64];
    std::memset(buffer, 'x', sizeof(buffer));
    u32 port = 0;
    client.GetIPAndPort(c.size, buffer, &port);
    EXPECT_EQ(port, 5552u) << c.size;
    if (c.expected == nullptr) {
      EXPECT_EQ(buffer[0], 'x') << c.size;
    } else {
      EXPECT_STREQ(buffer, c.expected) << c.size;
      EXPECT_EQ(buffer[std::strlen(c.expected) + 1], 'x') << "nothing written past the terminator";
    }
  }
  char user[4];
  char password[8] = "zzzzzzz";
  client.GetIDAndPWD(sizeof(user), user, 0, password);
  EXPECT_STREQ(user, "ope");
  EXPECT_STREQ(password, "zzzzzzz");
  EXPECT_TRUE(client.IsSameHost("192.168.100.200", 5552));
  EXPECT_FALSE(client.IsSameHost("192.168.100.200", 5553));
  EXPECT_TRUE(client.IsSameUserPassword("operator", "pw", 0));
  EXPECT_FALSE(client.IsSameUserPassword("operator", "PW", 0));
  EXPECT_EQ(QDClient::FromHandle(&client), &client);
  EXPECT_EQ(QDClient::FromHandle(&params), nullptr);
}

TEST(ClientDetailsTest, UserKeyLinksKeepNoPassword) {
  QDClientParams params;
  params.host = "10.0.0.1";
  params.user = "KEY-123";
  params.password = "ignored";
  params.user_key = 1;
  QDClient client(params);
  QDClientInfo info;
  client.GetInfo(&info);
  EXPECT_EQ(info.user_key, 1u);
  EXPECT_STREQ(info.user, "KEY-123");
  EXPECT_STREQ(info.password, "");
}

TEST(ClientDetailsTest, LocalRoadStatusesBeyondFourAreRefusals) {
  const std::pair<i32, i32> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 2}, {6, 2}, {-1, 2}, {255, 2}};
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeLocalLoginStatus(in), out) << in;
}

TEST(ClientDetailsTest, LocalTargetCannotConnectYet) {
  QDClientParams params;
  params.local_target = 1;
  params.user = "u";
  params.password = "p";
  QDClientData data(params);
  EXPECT_EQ(data.status(), kLoginConnectFailed);
  EXPECT_EQ(data.client(), nullptr);
  EXPECT_NE(data.note().find("storage helper"), std::string::npos) << data.note();
}

}  // namespace
