// The server's key exchange, login and storage login over a scripted transport
// with the real crypto module: key pairs per link, every credential form, the
// host's account checks, the replies, failure limits, hostile login messages and
// the log lines of failed and refused logins.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <span>

#include "companions/QdCrypto/QdCrypto.h"
#include "core/blowfish.h"
#include "core/scramble.h"
#include "platform/logger.h"
#include "protocol/session_messages.h"
#include "server/cvalid_key.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

constexpr u32 kListen = FakeTransport::kListen;
// Tests that need several links count up from here, for example kLink + 1 for the second peer.
constexpr u32 kLink = 41;

// Module hooks with the real crypto module and a scripted storage talker manager.
class CryptoHooks : public FakeHooks {
 public:
  // With crypto off the context is 0, which the server takes as having no crypto module: it then
  // answers a key exchange with a key length of 0.
  u32 CrypInit(u32 a, u32 b) override { return crypto ? QdCrypInit(a, b) : 0; }
  void CrypUninit(u32 context) override { QdCrypUninit(context); }
  // The base call comes along so that destroyed_keys still lists the handle for the tests, while
  // the second call releases the real key.
  void CryptDestroyKey(u32 key) override {
    FakeHooks::CryptDestroyKey(key);
    QdCryptDestroyKey(key);
  }
  // Runs on the server's worker or on a pool thread, hence the atomic counters. gen_calls counts
  // both kinds and worker_gen_calls just the first, so the difference is what the pool made.
  u32 CryptGenKey(u32 context, u32 flags) override {
    ++gen_calls;
    if (plat::GetCurrentThreadId() == worker_thread.load()) ++worker_gen_calls;
    return QdCryptGenKey(context, flags);
  }
  BOOL ExportPublicKey(u32 key, u32* length, u8* buffer) override {
    // Only the call that fills a buffer fails. The size query with a null buffer still succeeds,
    // which brings the server to the point where it has sized its reply but has no key bytes to
    // put in.
    if (fail_public_export && buffer != nullptr) return FALSE;
    return QdExportPublicKey(key, length, buffer);
  }
  BOOL ExportPrivateKey(u32 key, u32* length, u8* buffer) override {
    return QdExportPrivateKey(key, length, buffer);
  }
  QdCryptResult* DecryptByKey(u32 context, const u8* blob, u32 blob_length, const u8* data,
                              u32 length) override {
    return QdDecryptByKey(context, blob, blob_length, data, length);
  }
  void FreeCryptBuffer(QdCryptResult* buffer) override { QdFreeCryptBuffer(buffer); }
  // Records each call as host|port|user|extra|password|kind. A null host or extra is written as
  // (null), so the expectations can tell it from an empty string; user and password have to be
  // non-null here.
  i32 ConnectStorageTalker(const char* host, i32 port, const char* user, const char* extra,
                           const char* password, i32 kind, i32* id) override {
    std::lock_guard<std::mutex> lock(mutex);
    talker_calls.push_back(std::string(host != nullptr ? host : "(null)") + "|" + std::to_string(port) +
                           "|" + user + "|" + (extra != nullptr ? extra : "(null)") + "|" + password +
                           "|" + std::to_string(kind));
    // The id is written whatever the result is, so a failed call also leaves 7 behind. The tests
    // use this to see whether the server passes on an id that came with a failure.
    if (id != nullptr) *id = talker_id;
    return talker_result;
  }

  bool crypto = true;
  bool fail_public_export = false;
  std::atomic<int> gen_calls{0};
  std::atomic<int> worker_gen_calls{0};  // made on worker_thread (the server's worker)
  std::atomic<u32> worker_thread{0};
  // The value that every ConnectStorageTalker call returns. With 0 the login goes through; the
  // tests set 1, 2 and 3 for the different failures.
  i32 talker_result = 0;
  i32 talker_id = 7;
  std::vector<std::string> talker_calls;
};

// A host whose account checks answer per code and fill a rights word.
class AccountHost : public IQCallBack_8500 {
 public:
  void OnLogin(const char* peer, const char* user, BOOL failed) override {
    std::lock_guard<std::mutex> lock(mutex);
    notices.push_back(std::string(peer) + "/" + user + (failed ? "/failed" : "/ok"));
  }
  // The check of slot 6. It does not compare the password but only keeps it in seen_password, so
  // refuse_code alone decides whether a server made with account_api 0 is refused.
  uint16_t CheckAccount(uint32_t code, UserRecord204* record) override {
    std::lock_guard<std::mutex> lock(mutex);
    codes.push_back(code);
    seen_password = record->password;
    if (refuse_code == code) return 1;
    record->rights = rights;
    record->camera_mask0 = 0x0005;
    return 0;
  }
  // The check of slot 13. A refusal by code comes before the password comparison, and the rights
  // and masks are filled in only when both pass, so a refused user block leaves here without
  // rights.
  uint16_t CheckAccount2(uint32_t code, UserBlock* user, uint32_t size) override {
    // Called before the mutex is taken, so a callback that waits for another thread does not hold
    // up anyone who needs this host's lock.
    if (during_check) during_check();
    std::lock_guard<std::mutex> lock(mutex);
    codes.push_back(code);
    sizes.push_back(size);
    seen_password = user->password;
    if (refuse_code == code) return 1;
    if (std::string(user->password) != password) return 1;
    user->rights = rights;
    user->camera_mask0[0] = 0x0005;
    user->camera_mask1[3] = 0x8000;
    return 0;
  }
  std::mutex mutex;
  std::vector<u32> codes;
  std::vector<u32> sizes;
  std::vector<std::string> notices;
  std::string seen_password;
  std::string password = "pw";
  u32 refuse_code = 0;  // the code answered with a refusal (0 = none)
  u16 rights = 0x0100;
  // Runs on the thread that makes the account check, not on the test's thread. What it captures by
  // reference has to outlive the last login that can call it.
  std::function<void()> during_check;  // runs inside every CheckAccount2 (set before the login)
};

// An IQCallBack-only host: it has no slot 13.
class OldHost : public IQCallBack {
 public:
  // Accepts every user with the login bit set, so a refusal with this host can come only from the
  // server finding no slot 13, not from the account.
  uint16_t CheckAccount(uint32_t, UserRecord204* record) override {
    record->rights = 0x0100;
    return 0;
  }
};

// Gives the tests a view of a link's record. Each accessor takes the server lock, because the
// worker changes the same records while the test's thread looks at them.
class LoginServer : public QDServer {
 public:
  LoginServer(u32 storage, IQCallBack* host, u32 account_api, const QDServerOptions& options)
      : QDServer(storage, host, account_api, options) {}
  // Shuts down here, while the object is still a LoginServer; once the base destructor runs, this
  // class's part is already gone.
  ~LoginServer() override { Shutdown(); }
  // Returns a copy, so the caller can examine it after the lock is released. An unknown link gives
  // a default record rather than an error.
  ClientRecord Record(u32 link) {
    ServerLockScope lock(this);
    ClientRecord* record = FindRecord(link);
    ClientRecord copy = record != nullptr ? *record : ClientRecord();
    // The key handle and the private key belong to the server's record. The copy gives up its
    // references to them, so that they keep one owner.
    copy.ClearKeyFields();
    return copy;
  }
  // Marks the link as logged in without any login exchange, for cases where a refusal must not be
  // due to the link's login state. Returns false when the link has no record.
  bool SetLoginForTesting(u32 link) {
    ServerLockScope lock(this);
    ClientRecord* record = FindRecord(link);
    if (record == nullptr) return false;
    record->login_state = 1;
    return true;
  }
  // Wants both the handle and the exported private key, so a pair that was made but only half
  // stored counts as no key.
  bool HasKey(u32 link) {
    ServerLockScope lock(this);
    ClientRecord* record = FindRecord(link);
    return record != nullptr && record->key_handle != 0 && record->private_key != nullptr;
  }
};

// Each test sets its hooks, host and settings first, then calls MakeServer and Accept, and
// exchanges messages through Ask. The helpers above Ask build on each other: PublicKey fetches the
// link's key, Encipher applies it, LoginRequest wraps the result and EncipheredLogin does all of
// it in one call.
class LoginTest : public ::testing::Test {
 protected:
  // Settings that the server reads at its start must be written before this call. A test that
  // makes several servers resets server_ first: the new server is constructed before the
  // assignment destroys the old one, and the two would otherwise share the transport and the hooks
  // for a moment.
  void MakeServer(u32 storage = 0, u32 account_api = 1, IQCallBack* host = nullptr) {
    QDServerOptions options;
    options.timing = FastTiming();
    options.timing.key_pool_size = key_pool_size_;
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<LoginServer>(storage, host != nullptr ? host : &host_, account_api, options);
    ASSERT_TRUE(server_->Start(0, 5552, 0, 0));  // starts the worker
    // The id is known only once Start has run. No link exists yet, so no key exchange can reach
    // the worker before the hooks can recognise it.
    hooks_.worker_thread = server_->ThreadId();
  }
  void Accept(u32 link = kLink, const char* peer = "127.0.0.1:4000") {
    ASSERT_NE(server_->OnAccept(kListen, link, peer), nullptr);
  }
  // Sends a request and returns the reply (empty when none came).
  std::vector<u8> Ask(const u8* message, u32 length, u32 link = kLink,
                      std::chrono::milliseconds wait = 3000ms) {
    // The count is taken before the request goes in, so the wait below is for one message more and
    // is not satisfied by one that was already pending.
    const size_t before = transport_.PendingCount();
    server_->OnLinkReceive(link, message, length);
    // A timeout gives an empty vector. Tests that expect silence pass a short wait, since they
    // always sit through it in full.
    if (!transport_.WaitForPending(before + 1, wait)) return {};
    FakeTransport::Sent sent = transport_.TakePending();
    // The bytes are copied before OnLinkSent reports the message as sent, because the server may
    // release its buffer from then on.
    std::vector<u8> reply(sent.message, sent.message + sent.length);
    SendDescriptor desc{sent.message, sent.length, 0};
    // Plays the transport's part of reporting a finished send. The server drops a link only after
    // its last reply has gone out, so the tests of dropped links depend on this call.
    server_->OnLinkSent(sent.link, &desc, sent.length);
    return reply;
  }
  std::vector<u8> Ask(const NetMsgPtr& message, u32 link = kLink) {
    // The view covers the header only, which is enough to read the size field; that field then
    // gives the length of the whole message.
    const NetMsg view(message.get(), kNetMsgHeaderSize);
    return Ask(message.get(), view.Header()->size, link);
  }
  std::vector<u8> Ask(const std::vector<u8>& message, u32 link = kLink) {
    return Ask(message.data(), static_cast<u32>(message.size()), link);
  }
  // Performs a 4/3 exchange and returns the key blob. The result is empty both when no reply came
  // and when the reply could not be read, and callers check for that before they encipher with it.
  std::vector<u8> PublicKey(u32 link = kLink) {
    const std::vector<u8> reply = Ask(BuildMsgSession3Req(), link);
    std::span<const u8> key;
    if (reply.empty() || !ReadMsgSession3Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &key))
      return {};
    // The span points into the reply, which ends with this function, so the key is copied out.
    return std::vector<u8>(key.begin(), key.end());
  }
  // The credential enciphered with a public key blob.
  std::vector<u8> Encipher(const std::vector<u8>& key, const std::string& text) {
    const u32 context = QdCrypInit(1, 0);
    QdCryptResult* result = QdEncryptByKey(context, key.data(), static_cast<u32>(key.size()),
                                           reinterpret_cast<const u8*>(text.data()),
                                           static_cast<u32>(text.size()));
    std::vector<u8> out;
    if (result != nullptr) out.assign(result->data, result->data + result->length);
    QdFreeCryptBuffer(result);
    QdCrypUninit(context);
    return out;
  }
  // The credential is a string that may hold any bytes, cipher text with zero bytes included,
  // since its size is passed along and not measured. The defaults describe a present-day client
  // with no options.
  NetMsgPtr LoginRequest(u8 enciphered, u8 encoded, const std::string& credential, u8 option = 0,
                         u8 account_option = 0, u8 version = 0x35) {
    NetMsgPtr message = BuildMsgSession4Req(
        enciphered, encoded, option, account_option,
        std::span<const u8>(reinterpret_cast<const u8*>(credential.data()), credential.size()));
    // The first byte of the message is the client's version. It is overwritten after building, so
    // that a test can pose as an old client, as with 0x18.
    message.get()[0] = version;
    return message;
  }
  // A key exchange and an enciphered login of `credential` on the link.
  SessionLoginReply EncipheredLogin(const std::string& credential, u32 link = kLink, u8 account_option = 0) {
    const std::vector<u8> key = PublicKey(link);
    EXPECT_FALSE(key.empty());
    const std::vector<u8> blob = Encipher(key, credential);
    const std::string bytes(blob.begin(), blob.end());
    return Read(Ask(LoginRequest(1, 1, bytes, 0, account_option), link));
  }
  static SessionLoginReply Read(const std::vector<u8>& reply) {
    SessionLoginReply got;
    // A value no reply is expected to carry. Without it, a reply that never came would leave a
    // result that could pass for the ordinary refusal, 0.
    got.result = 0xEE;
    if (!reply.empty()) {
      EXPECT_TRUE(ReadMsgSession4Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &got));
    }
    return got;
  }
  // All the lines a test needs go into one call, since the call writes the whole file with its
  // single section.
  void Settings(const std::string& lines) { env_.WriteProgramFile("QenLan.ini", "[Security]\n" + lines); }

  ServerEnv env_;
  u32 key_pool_size_ = 0;  // QDServerTiming::kPoolFromSettings: as "QenLan.ini" says
  FakeTransport transport_;
  CryptoHooks hooks_;
  AccountHost host_;
  // Declared last and so destroyed first, while the transport, hooks and host that the server
  // points to are still alive.
  std::unique_ptr<LoginServer> server_;
};

// --- Key exchange -----------------------------------------------------------------

TEST_F(LoginTest, KeyExchangeGivesOnePairPerLinkAndRepeatsItsPublicKey) {
  // Has to be set before MakeServer, which copies it into the options; otherwise the size of 0
  // would override the file.
  key_pool_size_ = QDServerTiming::kPoolFromSettings;
  // Without a pool the worker makes each link's pair; with one it takes ready
  // pairs and the pool makes one new pair per take.
  for (const u32 pool : {0u, 2u}) {
    SCOPED_TRACE("KeyPoolSize=" + std::to_string(pool));
    Settings("KeyPoolSize=" + std::to_string(pool) + "\n");
    MakeServer();
    ASSERT_EQ(server_->KeyPoolSize(), pool);
    // Waits until the pool is full again, so that the generation counts below hold still. With a
    // pool size of 0 this is true at once.
    const auto settled = [&] { return WaitUntil([&] { return server_->KeyPoolReady() == pool; }, 10000ms); };
    ASSERT_TRUE(settled());
    // Taken after the first fill, because the hooks are shared by both rounds and the pool's own
    // two starting pairs must not count.
    const int before = hooks_.gen_calls.load();
    Accept();
    Accept(kLink + 1, "127.0.0.1:4001");
    const std::vector<u8> first = PublicKey();
    ASSERT_GT(first.size(), 200u) << "a DER public key of a 2048-bit pair";
    EXPECT_TRUE(server_->HasKey(kLink));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PublicKey(), first) << "the link keeps its pair";
    ASSERT_TRUE(settled());
    // The same number holds in both rounds for different reasons: without a pool the worker made
    // the link's pair, with one the pool made a replacement for the pair that was taken.
    EXPECT_EQ(hooks_.gen_calls.load() - before, 1) << "repeated exchanges make no new keys";
    const std::vector<u8> other = PublicKey(kLink + 1);
    EXPECT_NE(other, first) << "another link has a pair of its own";
    ASSERT_TRUE(settled());
    EXPECT_EQ(hooks_.gen_calls.load() - before, 2);
    // With a pool both pairs came ready-made and the worker made none. Without one it made a pair
    // for each of the two links.
    EXPECT_EQ(hooks_.worker_gen_calls.load(), pool == 0 ? 2 : 0);
    server_.reset();
    // Cleared only after the server is gone, when no worker can add to it any more.
    hooks_.worker_gen_calls = 0;
  }
}

// The time of a 4/3 round trip with the real crypto module, without a pool (the
// worker makes the pair) and with one (a ready pair), printed for comparison;
// and a pooled pair deciphers the login like a pair made on the worker.
TEST_F(LoginTest, KeyExchangeRoundTripWithAndWithoutThePool) {
  key_pool_size_ = QDServerTiming::kPoolFromSettings;
  constexpr u32 kLinks = 3;
  for (const u32 pool : {0u, 2u}) {
    SCOPED_TRACE("KeyPoolSize=" + std::to_string(pool));
    Settings("KeyPoolSize=" + std::to_string(pool) + "\n");
    MakeServer();
    std::vector<double> times_ms;
    for (u32 i = 0; i < kLinks; ++i) {
      const u32 link = kLink + i;
      Accept(link, "127.0.0.1:4002");
      // A new link arriving after the pool had time to refill.
      ASSERT_TRUE(WaitUntil([&] { return server_->KeyPoolReady() == pool; }, 10000ms));
      // The clock starts after the wait for a full pool, so in the pooled round the time covers
      // the taking of a ready pair and not the making of one.
      const auto start = std::chrono::steady_clock::now();
      const std::vector<u8> key = PublicKey(link);
      times_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      ASSERT_GT(key.size(), 200u);
    }
    EXPECT_EQ(hooks_.worker_gen_calls.load(), pool == 0 ? static_cast<int>(kLinks) : 0);
    // Logs in on the last link, kLink + 2, whose key was exchanged in the loop. EncipheredLogin
    // asks for the key again and gets the same pair, so this deciphers with a pair that came from
    // the pool in the second round.
    const SessionLoginReply got = EncipheredLogin("alice:pw", kLink + kLinks - 1);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(server_->Record(kLink + kLinks - 1).login_state, 1u);
    // Sorting makes the first, middle and last entries the minimum, median and maximum; with three
    // links the median is entry 1.
    std::sort(times_ms.begin(), times_ms.end());
    std::printf("4/3 round trip, KeyPoolSize=%u: min %.2f ms, median %.2f ms, max %.2f ms (%u links)\n",
                pool, times_ms.front(), times_ms[times_ms.size() / 2], times_ms.back(), kLinks);
    server_.reset();
    hooks_.worker_gen_calls = 0;
  }
}

TEST_F(LoginTest, KeyExchangeWithoutCryptoAnswersLengthZero) {
  hooks_.crypto = false;
  MakeServer();
  Accept();
  const std::vector<u8> reply = Ask(BuildMsgSession3Req());
  // The 64 byte header and the 4 byte key length, with no key bytes after them.
  ASSERT_EQ(reply.size(), 68u);
  EXPECT_EQ(reply[1], 4);
  EXPECT_EQ(reply[2], 3);
  // Starts at 1, so that the 0 expected below must have come from the reply.
  u32 length = 1;
  std::memcpy(&length, reply.data() + 64, 4);
  EXPECT_EQ(length, 0u);
}

TEST_F(LoginTest, FailedKeyExportSendsNoUnfilledBytesAndKeepsNoKey) {
  hooks_.fail_public_export = true;
  MakeServer();
  Accept();
  const std::vector<u8> reply = Ask(BuildMsgSession3Req());
  ASSERT_GT(reply.size(), 68u) << "the size stays 68 + k";
  u32 length = 1;
  std::memcpy(&length, reply.data() + 64, 4);
  EXPECT_EQ(length, 0u);
  // The reply was sized for a key before the export failed. The bytes that would have held the key
  // must reach the peer as zeros, not as whatever the buffer held before.
  EXPECT_TRUE(std::all_of(reply.begin() + 68, reply.end(), [](u8 b) { return b == 0; }));
  EXPECT_FALSE(server_->HasKey(kLink));
  EXPECT_EQ(hooks_.destroyed_keys.size(), 1u) << "the unusable key is destroyed";
}

// --- Enciphered login and the account checks ----------------------------------------

TEST_F(LoginTest, EncipheredLoginGivesTheFullReplyWithoutThePassword) {
  env_.WriteWindowsFile("QenMulti.ini", "[General]\nLocation=Gate 3\n");
  MakeServer();
  Accept();
  const std::vector<u8> key = PublicKey();
  const std::vector<u8> blob = Encipher(key, "alice:pw");
  const std::vector<u8> reply = Ask(LoginRequest(1, 1, std::string(blob.begin(), blob.end())));
  // The fixed part of 104 bytes followed by the user block of 236 bytes; byte 65 carries that
  // block size.
  ASSERT_EQ(reply.size(), 340u);
  EXPECT_EQ(reply[64], 1);
  EXPECT_EQ(reply[65], 236);
  // The user block starts at 104 with 33 bytes for the name, so the password field covers bytes
  // 137 to 169.
  EXPECT_TRUE(std::all_of(reply.begin() + 104 + 33, reply.begin() + 104 + 66, [](u8 b) { return b == 0; }))
      << "the password field travels zero-filled";
  const SessionLoginReply got = Read(reply);
  // No storage talker takes part in this login, so the reply has no session id to give.
  EXPECT_EQ(got.session_id, -1);
  EXPECT_EQ(got.server_name, "Gate 3");
  EXPECT_STREQ(got.user_block.user_name, "alice");
  EXPECT_EQ(got.user_block.rights, 0x0100);
  EXPECT_EQ(got.user_block.camera_mask0[0], 0x0005);
  EXPECT_EQ(got.user_block.camera_mask1[3], 0x8000);

  const ClientRecord record = server_->Record(kLink);
  EXPECT_EQ(record.login_state, 1u);
  EXPECT_STREQ(record.user.user_name, "alice");
  EXPECT_EQ(record.user.password[0], '\0') << "the record keeps no password";
  // An ordinary login asks the host twice, first with code 11 and then with code 3, but tells it
  // of the outcome once.
  EXPECT_EQ(host_.codes, (std::vector<u32>{11, 3}));
  EXPECT_EQ(host_.sizes, (std::vector<u32>{236, 236}));
  EXPECT_EQ(host_.notices, (std::vector<std::string>{"127.0.0.1/alice/ok"}));
}

// The result byte says whether the host accepted the account, while the login state also needs a
// right: 0x0100 for an ordinary login, and for option 5 the cases show 0x0010 to be enough. An
// accepted account without its bit therefore gets result 1 but stays logged out, and the host is
// told of a failure.
TEST_F(LoginTest, AccountCheckCodesRightsAndNotices) {
  struct Case {
    const char* name;
    u32 account_api;
    u8 account_option;
    u32 refuse_code;
    u16 rights;
    u8 result;
    u32 state;
    std::vector<u32> codes;
  };
  // The codes column also shows where the server stops. A refusal of code 11 ends the check at
  // once, so code 3 is never asked, whereas option 5 asks code 5 alone.
  const Case cases[] = {
      {"slot 13 ordinary", 1, 0, 0, 0x0100, 1, 1, {11, 3}},
      {"slot 13 ordinary without the bit", 1, 0, 0, 0x0010, 1, 0, {11, 3}},
      {"slot 13 option 5", 1, 5, 0, 0x0010, 1, 1, {5}},
      {"slot 13 option 5 without the bit", 1, 5, 0, 0x0000, 1, 0, {5}},
      {"slot 13 refuses code 11", 1, 0, 11, 0x0100, 0, 0, {11}},
      {"slot 13 refuses code 3", 1, 0, 3, 0x0100, 0, 0, {11, 3}},
      {"slot 6 ordinary", 0, 0, 0, 0x0100, 1, 1, {11, 3}},
      {"slot 6 option 5", 0, 5, 0, 0x0010, 1, 1, {5}},
      {"slot 6 refuses", 0, 0, 3, 0x0100, 0, 0, {11, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountHost host;
    host.refuse_code = c.refuse_code;
    host.rights = c.rights;
    server_.reset();
    MakeServer(0, c.account_api, &host);
    Accept();
    const SessionLoginReply got = EncipheredLogin("bob:pw", kLink, c.account_option);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(server_->Record(kLink).login_state, c.state);
    EXPECT_EQ(host.codes, c.codes);
    EXPECT_EQ(host.seen_password, "pw") << "the host sees the password";
    ASSERT_EQ(host.notices.size(), 1u);
    EXPECT_EQ(host.notices[0], std::string("127.0.0.1/bob/") + (c.state != 0 ? "ok" : "failed"));
    // Slot 6 fills the smaller record, not the user block. This shows that its camera mask is
    // carried over into the block that the client gets.
    if (c.account_api == 0 && c.result == 1) {
      EXPECT_EQ(got.user_block.camera_mask0[0], 0x0005);
    }
    // The host is local to this round of the loop, so the server that points to it must go first.
    server_.reset();  // before its host goes
  }
}

TEST_F(LoginTest, HostWithoutSlot13IsRefusedByAnAccountApiServer) {
  OldHost old;
  MakeServer(0, 1, &old);
  Accept();
  EXPECT_EQ(EncipheredLogin("bob:pw").result, 0);
  EXPECT_EQ(server_->Record(kLink).login_state, 0u);
}

// A second attempt must be judged apart from the link's record. If the server wrote the new name
// or cleared the rights before the host had agreed, the link would lose alice's login or carry it
// under another name.
TEST_F(LoginTest, FailedSecondLoginKeepsTheEarlierLogin) {
  MakeServer();
  Accept();
  ASSERT_EQ(EncipheredLogin("alice:pw").result, 1);
  const SessionLoginReply second = EncipheredLogin("mallory:wrong");
  EXPECT_EQ(second.result, 0);
  EXPECT_STREQ(second.user_block.user_name, "mallory") << "the reply tells of the attempt";
  EXPECT_EQ(second.user_block.rights, 0);
  const ClientRecord record = server_->Record(kLink);
  EXPECT_EQ(record.login_state, 1u);
  EXPECT_STREQ(record.user.user_name, "alice");
  EXPECT_EQ(record.user.rights, 0x0100);
}

// --- Credential forms ---------------------------------------------------------------

TEST_F(LoginTest, PlainAndScrambledFormsOnlyWhenLegacyLoginIsAllowed) {
  struct Case {
    const char* settings;
    u8 encoded;
    u8 result;
    u32 size;
  };
  const Case cases[] = {
      {"", 0, 0, 104},
      {"", 1, 0, 104},
      {"AllowLegacyLogin=0\n", 1, 0, 104},
      {"AllowLegacyLogin=1\n", 0, 1, 340},
      {"AllowLegacyLogin=1\n", 1, 1, 340},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " encoded " + std::to_string(c.encoded));
    Settings(c.settings);
    server_.reset();
    // Cleared after the old server is gone and before the next one starts, so that the codes seen
    // below belong to this case alone.
    host_.codes.clear();
    MakeServer();
    Accept();
    // The encoded flag has to agree with the form of the text: scrambled hex when it is 1, the
    // bare credential when it is 0.
    const std::string credential = c.encoded ? ScrambleToHex("carol:pw") : "carol:pw";
    const std::vector<u8> reply = Ask(LoginRequest(0, c.encoded, credential));
    ASSERT_EQ(reply.size(), c.size);
    EXPECT_EQ(reply[64], c.result);
    EXPECT_EQ(host_.codes.empty(), c.result == 0) << "a refused form never reaches the host";
  }
}

TEST_F(LoginTest, OldClientsGetTheShortReply) {
  MakeServer();
  Accept();
  // Version 0x18 gets result 3 when it brings a credential, and 0 when the credential is empty.
  // Neither reply carries a user block, and neither attempt reaches the host.
  std::vector<u8> reply = Ask(LoginRequest(0, 0, "carol:pw", 0, 0, 0x18));
  ASSERT_EQ(reply.size(), 104u);
  EXPECT_EQ(reply[64], 3);
  EXPECT_EQ(reply[65], 0);
  reply = Ask(LoginRequest(0, 0, "", 0, 0, 0x18));
  ASSERT_EQ(reply.size(), 104u);
  EXPECT_EQ(reply[64], 0);
  EXPECT_TRUE(host_.codes.empty());
}

// A name without a colon is treated like a name with an empty password after it. The host's
// password is set to empty here so that both forms can succeed.
TEST_F(LoginTest, ColonRulesOfTheCredential) {
  Settings("AllowLegacyLogin=1\n");
  host_.password = "";
  MakeServer();
  Accept();
  for (const char* credential : {"dave:", "dave"}) {
    SCOPED_TRACE(credential);
    // Set to a value that no credential here contains, so the empty password found below proves
    // that the host was asked in this round.
    host_.seen_password = "?";
    const SessionLoginReply got = Read(Ask(LoginRequest(0, 0, credential)));
    EXPECT_EQ(got.result, 1);
    EXPECT_STREQ(got.user_block.user_name, "dave");
    EXPECT_EQ(host_.seen_password, "");
  }
}

// --- Failures and hostile messages ---------------------------------------------------

TEST_F(LoginTest, HostileLoginMessagesGetTheFailureReplyAndKeepTheLogin) {
  MakeServer();
  Accept();
  ASSERT_EQ(EncipheredLogin("alice:pw").result, 1);
  const std::vector<u8> key = PublicKey();

  // A blob enciphered under another pair.
  const u32 context = QdCrypInit(0, 0);
  // A second pair that the server knows nothing of. Only its public half is kept, and that is all
  // Encipher needs.
  const u32 other = QdCryptGenKey(context, kQdCryptFlagsDefault);
  u32 length = 0;
  QdExportPublicKey(other, &length, nullptr);
  std::vector<u8> other_key(length);
  QdExportPublicKey(other, &length, other_key.data());
  QdCrypUninit(context);
  const std::vector<u8> foreign = Encipher(other_key, "alice:pw");

  // An 80 byte message whose length field claims a credential of 1000 bytes. A server that
  // believed the field would read far past the end of what was received.
  std::vector<u8> past_end = Request(4, 4, 80);
  past_end[64] = 1;
  const u32 too_long = 1000;
  std::memcpy(past_end.data() + 68, &too_long, 4);

  // The name and password fields hold 32 characters and a closing zero, so 33 characters are the
  // first length that does not fit. These two blobs decipher properly and must be refused for
  // their length.
  const std::vector<u8> long_name = Encipher(key, std::string(33, 'n') + ":pw");
  const std::vector<u8> long_password = Encipher(key, "alice:" + std::string(33, 'p'));
  // As long as a cipher text of a 2048-bit key, 256 bytes, so it is not its size that gives it
  // away.
  const std::vector<u8> garbage(256, 0x5A);

  struct Case {
    const char* name;
    std::vector<u8> message;
  };
  const auto login = [&](const std::vector<u8>& blob) {
    NetMsgPtr m = LoginRequest(1, 1, std::string(blob.begin(), blob.end()));
    const u32 size = NetMsg(m.get(), kNetMsgHeaderSize).Header()->size;
    return std::vector<u8>(m.get(), m.get() + size);
  };
  const Case cases[] = {
      {"another key", login(foreign)},
      {"not a cipher text", login(garbage)},
      {"length past the end", past_end},
      {"name over 32", login(long_name)},
      {"password over 32", login(long_password)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All the cases use the one link that logged in as alice, so each round also shows that the
    // failures before it left her login alone.
    const std::vector<u8> reply = Ask(c.message);
    ASSERT_EQ(reply.size(), 104u);
    EXPECT_EQ(reply[64], 0);
    const ClientRecord record = server_->Record(kLink);
    EXPECT_EQ(record.login_state, 1u);
    EXPECT_STREQ(record.user.user_name, "alice");
  }
  // A body shorter than the login's fixed part is dropped at receipt: no reply.
  const std::vector<u8> short_body = Request(4, 4, 70);
  // Waits for only 200 ms, since no reply is expected and the full wait would be spent every time.
  EXPECT_TRUE(Ask(short_body.data(), 70, kLink, 200ms).empty());
  EXPECT_EQ(server_->Record(kLink).login_state, 1u);
}

TEST_F(LoginTest, TooManyFailedLoginsDropTheLink) {
  Settings("MaxLoginFailures=3\n");
  MakeServer();
  Accept();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(EncipheredLogin("eve:guess").result, 0);
  // Two failures are one short of the limit of 3, so the link must still stand here. The next one
  // reaches the limit and still gets its ordinary refusal before the link is dropped.
  EXPECT_TRUE(transport_.disconnects().empty());
  EXPECT_EQ(EncipheredLogin("eve:guess").result, 0);
  // The link is dropped after its reply went out: wait for it a little.
  for (int i = 0; i < 200 && transport_.disconnects().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(transport_.disconnects(), (std::vector<u32>{kLink}));
}

TEST_F(LoginTest, RecordGoneBeforeTheLoginAnswersNothing) {
  MakeServer();
  Accept();
  // The close removes the record before the login arrives, so there is no link left to answer on.
  server_->OnLinkClosed(kLink);
  const NetMsgPtr login = LoginRequest(1, 1, "x");
  EXPECT_TRUE(Ask(login.get(), NetMsg(login.get(), kNetMsgHeaderSize).Header()->size, kLink, 200ms).empty());
}

// --- Storage mode ------------------------------------------------------------------

TEST_F(LoginTest, StorageModeLogsInThroughTheStorageSystemOnly) {
  MakeServer(1);
  Accept();
  const SessionLoginReply got = EncipheredLogin("nvruser:secret");
  EXPECT_EQ(got.result, 1);
  // The id of the storage talker, which is the hooks' talker_id. In this mode it serves as the
  // session id, where a recorder-mode login gets -1.
  EXPECT_EQ(got.session_id, 7);
  // The host has no say here, so the rights do not come from it: the server fills in every bit but
  // 0x0002 and opens the camera masks.
  EXPECT_EQ(got.user_block.rights, 0xFFFD);
  EXPECT_EQ(got.user_block.rights84, 0xFFFF);
  EXPECT_EQ(got.user_block.camera_mask1[3], 0xFFFF);
  // A login passes no host, port or extra part and uses kind 1. The three-part login further below
  // names its host and port and uses kind 0.
  EXPECT_EQ(hooks_.talker_calls, (std::vector<std::string>{"(null)|0|nvruser|(null)|secret|1"}));
  EXPECT_TRUE(host_.codes.empty()) << "the host is not asked";
  EXPECT_TRUE(host_.notices.empty()) << "nor told";
  EXPECT_EQ(server_->Record(kLink).login_state, 1u);
  server_->OnLinkClosed(kLink);
  EXPECT_EQ(hooks_.released_talkers, (std::vector<i32>{7})) << "the link's talker goes with it";
}

TEST_F(LoginTest, StoppingAServerReleasesOnlyItsOwnTalkers) {
  MakeServer(1);
  Accept();
  ASSERT_EQ(EncipheredLogin("nvruser:secret").result, 1);
  server_->Stop(TRUE);
  // Stop must give back the talker of the link that was still open, by its own id. Releasing them
  // all would also end the sessions of other servers in the same process.
  EXPECT_EQ(hooks_.released_talkers, (std::vector<i32>{7}));
  EXPECT_EQ(hooks_.release_all, 0) << "other servers' talkers stay in the pool";
}

TEST_F(LoginTest, StorageModeTalkerResults) {
  struct Case {
    i32 talker;
    u8 result;
  };
  // Talker result 3 reaches the client as 2, while 1 and 2 both become the plain refusal 0.
  for (const Case c : {Case{2, 0}, Case{3, 2}, Case{1, 0}}) {
    SCOPED_TRACE(c.talker);
    hooks_.talker_result = c.talker;
    server_.reset();
    MakeServer(1);
    Accept();
    const SessionLoginReply got = EncipheredLogin("nvruser:secret");
    EXPECT_EQ(got.result, c.result);
    // The hooks write 7 into the id even when they fail, so -1 shows that the server does not pass
    // on an id from a failed call.
    EXPECT_EQ(got.session_id, -1);
    EXPECT_EQ(server_->Record(kLink).login_state, 0u);
  }
}

// The request carries option 2 and a wrong password. In recorder mode the option must not bring in
// the storage system, which would have accepted the user, since the hooks' talker result is 0
// here.
TEST_F(LoginTest, RecorderModeNeverTakesTheStorageSystemAsAuthority) {
  MakeServer(0);
  Accept();
  const std::vector<u8> key = PublicKey();
  const std::vector<u8> blob = Encipher(key, "bob:wrong");
  const SessionLoginReply got = Read(Ask(LoginRequest(1, 1, std::string(blob.begin(), blob.end()), 2)));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.session_id, -1);
  EXPECT_TRUE(hooks_.talker_calls.empty());
  // The wrong password is refused at the first code, so code 3 is not asked.
  EXPECT_EQ(host_.codes, (std::vector<u32>{11})) << "the host is the authority";
}

// The text is split as user, password and extra, but the recorded call lists extra before
// password, so "a:b:c" shows up as a|c|b. A lone part is taken as the password, with the user left
// empty.
TEST_F(LoginTest, NvrLoginSplitsItsThreePartsOnALocalStorageServer) {
  MakeServer(1);
  Accept();
  struct Case {
    const char* text;
    const char* call;
  };
  const Case cases[] = {
      {"a:b:c", "nas1|3260|a|c|b|0"},
      {"a:b", "nas1|3260|a||b|0"},
      {"b", "nas1|3260|||b|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hooks_.talker_calls.clear();
    const std::vector<u8> reply = Ask(BuildMsgSession13Req(3260, "nas1", ScrambleToHex(c.text)));
    // Starts at a value that no case expects, so a status that was not filled in cannot pass for
    // success.
    u8 status = 9;
    i32 id = 0;
    ASSERT_TRUE(ReadMsgSession13Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &status, &id));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(hooks_.talker_calls, (std::vector<std::string>{c.call}));
  }
  EXPECT_EQ(server_->Record(kLink).login_state, 1u);
  // The record keeps no password: neither the rights' callers nor the host's
  // close notice see one.
  EXPECT_STREQ(server_->Record(kLink).user.password, "");
  ClientRecord out;
  server_->GetLinkRights(kLink, 0, 0, &out);
  EXPECT_STREQ(out.user.password, "");
}

// The host's account check (a password hash may take long) runs without the
// server lock: another thread gets the lock while the check runs.
TEST_F(LoginTest, TheHostsCheckRunsOffTheServerLock) {
  MakeServer();
  Accept();
  std::atomic<int> free_during_check{0};
  std::atomic<int> checks{0};
  host_.during_check = [&] {
    ++checks;
    // The attempt runs on a thread of its own, because a thread that might already hold the lock
    // could prove nothing by asking for it again. If the check ran under the lock, this attempt
    // would wait out its 3000 ms and report that it did not get it.
    auto other = std::async(std::launch::async, [&] {
      ServerLockScope lock(server_.get(), 3000);
      return lock.locked();
    });
    // get() waits for the attempt to end, so the check is still running for the whole of the time
    // that the other thread tries.
    if (other.get()) ++free_during_check;
  };
  EXPECT_EQ(EncipheredLogin("alice:pw").result, 1);
  // The callback refers to this test's local counters, so it is removed before they go.
  host_.during_check = nullptr;
  EXPECT_GT(checks.load(), 0);
  // Every check must have left the lock free. An ordinary login makes more than one, so a single
  // free check would not be enough.
  EXPECT_EQ(free_during_check.load(), checks.load());
}

TEST_F(LoginTest, TheUserLimitCountsLoggedInLinksAtTheLogin) {
  MakeServer();
  // One user at most. Both links are accepted because nobody has logged in yet, and the limit then
  // bites at the second login instead of at the accept.
  server_->LoadLimits(1, 0);
  Accept(kLink, "10.0.0.1:1");
  Accept(kLink + 1, "10.0.0.2:1");  // both may log in: not yet counted
  ASSERT_EQ(EncipheredLogin("alice:pw", kLink).result, 1);
  const SessionLoginReply second = EncipheredLogin("alice:pw", kLink + 1);
  EXPECT_EQ(second.result, kLoginResultNoRecord) << "the client reads it as too many users";
  EXPECT_EQ(server_->Record(kLink + 1).login_state, 0u);
  // The link is dropped after its reply has gone out.
  EXPECT_TRUE(WaitUntil([&] {
    const auto d = transport_.disconnects();
    return std::find(d.begin(), d.end(), kLink + 1) != d.end();
  }));
  // The first link is the one that uses up the limit, so it must not be dropped in place of the
  // second.
  const auto d = transport_.disconnects();
  EXPECT_EQ(std::count(d.begin(), d.end(), kLink), 0);
}

TEST_F(LoginTest, APeerThatKeepsFailingIsTurnedAwayForAWhile) {
  // The limit per link is set far out of reach, so that only the count per peer can refuse the
  // later link.
  Settings("MaxPeerLoginFailures=3\nMaxLoginFailures=100\n");
  MakeServer();
  for (u32 i = 0; i < 3; ++i) {
    // Each failure comes on a link of its own, so no single link fails more than once. The three
    // add up only because they are counted by address, and the refused link below comes from
    // another port of the same address.
    Accept(kLink + i, "10.0.0.8:1");
    EXPECT_EQ(EncipheredLogin("alice:wrong", kLink + i).result, 0);
  }
  EXPECT_EQ(server_->OnAccept(kListen, kLink + 10, "10.0.0.8:2"), nullptr);
  EXPECT_NE(server_->OnAccept(kListen, kLink + 11, "10.0.0.9:2"), nullptr) << "other peers go on";
}

TEST_F(LoginTest, NvrLoginStatusesAndRefusals) {
  struct Case {
    const char* name;
    u32 storage;
    const char* peer;
    i32 talker;
    std::string text;
    u8 status;
    i32 id;
    bool called;
  };
  // Where called is false, the server must refuse before it turns to the storage system. A refusal
  // of its own is status 5 with id -1, the same answer as for the missing library; the other
  // talker failures keep the id that the talker gave.
  const Case cases[] = {
      {"refused by the storage system", 1, "127.0.0.1:5", 2, "a:b", 2, 7, true},
      {"talker failure", 1, "127.0.0.1:5", 3, "a:b", 1, 7, true},
      {"library missing", 1, "127.0.0.1:5", 1, "a:b", 5, -1, true},
      {"recorder-mode server", 0, "127.0.0.1:5", 0, "a:b", 5, -1, false},
      {"peer not on this machine", 1, "10.0.0.9:5", 0, "a:b", 5, -1, false},
      {"IPv6 loopback", 1, "::1:5", 2, "a:b", 2, 7, true},
      {"IPv4 loopback mapped into IPv6", 1, "::ffff:127.0.0.1:5", 2, "a:b", 2, 7, true},
      {"IPv6 peer not on this machine", 1, "2001:db8::1:5", 0, "a:b", 5, -1, false},
      {"IPv6 peer ending like loopback", 1, "fe80::1:5", 0, "a:b", 5, -1, false},
      {"part over 35", 1, "127.0.0.1:5", 0, "a:" + std::string(36, 'x'), 5, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks_.talker_result = c.talker;
    hooks_.talker_calls.clear();
    server_.reset();
    MakeServer(c.storage);
    // The port follows the last colon, so "::1:5" is the address ::1 with port 5. The IPv6 cases
    // depend on that split being made from the right.
    Accept(kLink, c.peer);
    if (c.storage == 0) {
      // Logs the link in by hand, so that the refusal of this case is due to the server's mode and
      // not to a link without a login.
      ASSERT_TRUE(server_->SetLoginForTesting(kLink));
    }
    const std::vector<u8> reply = Ask(BuildMsgSession13Req(3260, "nas1", ScrambleToHex(c.text)));
    u8 status = 9;
    i32 id = 0;
    ASSERT_TRUE(ReadMsgSession13Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &status, &id));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(!hooks_.talker_calls.empty(), c.called);
  }
}

// --- User-key login ------------------------------------------------------------------

std::string CipherHex(const std::string& text) {
  BlowfishContext cipher;
  u8 key[16] = {};
  // The default key fills the front of the 16 bytes and zeros the rest, so it may be at most 16
  // characters long.
  std::memcpy(key, kWebCamDefaultKey, std::strlen(kWebCamDefaultKey));
  cipher.SetKey(key, 16);
  u8 plain[32] = {};
  std::memcpy(plain, text.data(), std::min<size_t>(text.size(), 32));
  u8 out[32];
  cipher.EncryptEcb(plain, out, 32);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (u8 b : out) {
    // The high half comes first, so a byte of 0x5A is written as 5 and then A.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

TEST_F(LoginTest, UserKeyLoginLooksTheKeyUp) {
  // An entry holds the enciphered user name and password with an underscore between them. GuestKey
  // has nothing on either side, and its login is answered under the name guest but refused.
  const std::string file = env_.WriteProgramFile(
      "QenWebcamUserKey.ini", "[Key]\nK3y-Cam1=" + CipherHex("viewer") + "_" + CipherHex("pw") + "\nGuestKey=_\n");
  CValidKey::SetUserKeyFileForTesting(plat::ToWindowsPath(file));
  MakeServer();
  Accept();
  struct Case {
    const char* key;
    u8 result;
    const char* user;
  };
  // The lower-case spelling of a valid key must fail, so keys are compared with their case. A key
  // that is not found leaves the user name empty in the reply.
  const Case cases[] = {
      {"K3y-Cam1", 1, "viewer"},
      {"k3y-cam1", 0, ""},  // matched as it stands
      {"GuestKey", 0, "guest"},
      {"unknown", 0, ""},
  };
  const std::vector<u8> key = PublicKey();
  ASSERT_FALSE(key.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    host_.seen_password = "?";
    const std::vector<u8> blob = Encipher(key, c.key);
    const SessionLoginReply got =
        Read(Ask(LoginRequest(1, 1, std::string(blob.begin(), blob.end()), kLoginOptionUserKey)));
    EXPECT_EQ(got.result, c.result);
    EXPECT_STREQ(got.user_block.user_name, c.user);
  }
  // The file path is set for the whole process and not for this server, so it is put back before
  // another test runs.
  CValidKey::SetUserKeyFileForTesting("");
}

// The user key is a credential: its readable form is legacy, refused unless
// AllowLegacyLogin=1.
TEST_F(LoginTest, ReadableUserKeyIsALegacyForm) {
  const std::string file =
      env_.WriteProgramFile("QenWebcamUserKey.ini", "[Key]\nK3y-Cam1=" + CipherHex("viewer") + "_" + CipherHex("pw") + "\n");
  CValidKey::SetUserKeyFileForTesting(plat::ToWindowsPath(file));
  MakeServer();
  Accept();
  for (const char* settings : {"AllowLegacyLogin=0\n", "AllowLegacyLogin=1\n"}) {
    SCOPED_TRACE(settings);
    // Written while the server is running, with no restart in between, so this also relies on the
    // setting being read anew for a login.
    Settings(settings);
    const bool legacy = std::string(settings).find("=1") != std::string::npos;
    // Sent as a scrambled form by its flags, neither of which marks it as enciphered, so the key
    // is readable on the way and falls under the legacy rule.
    const SessionLoginReply got = Read(Ask(LoginRequest(0, 1, "K3y-Cam1", kLoginOptionUserKey)));
    EXPECT_EQ(got.result, legacy ? 1 : 0);
    EXPECT_STREQ(got.user_block.user_name, legacy ? "viewer" : "");
  }
  CValidKey::SetUserKeyFileForTesting("");
}

// --- Log lines of logins ------------------------------------------------------------

// The log's lines while it lives, taken through the host's handler.
class LogCapture {
 public:
  LogCapture() { plat::SetLogHandler(&Take, this); }
  ~LogCapture() { plat::SetLogHandler(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // The lines that contain `part`, with their levels.
  std::vector<std::pair<int, std::string>> With(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<int, std::string>> out;
    for (const auto& line : lines_)
      if (line.second.find(part) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  // Called on whichever thread writes the log line, often the server's worker, so the append needs
  // the lock. The line is copied into a string, as the pointer is not kept.
  static void Take(void* self, int level, const char* line) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->mutex_);
    capture->lines_.emplace_back(level, line);
  }
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;  // guarded by mutex_
};

// The failregex of the shipped fail2ban filter as a std::regex: fail2ban's
// prefix of a daemon line stands for "[host ]program[pid]: ", <HOST> for the
// address, captured.
std::regex BanFilterRegex() {
  std::ifstream in(std::string(QDLQL_SOURCE_DIR) + "/resources/fail2ban/qdlql.conf");
  std::string line;
  std::string failregex;
  while (std::getline(in, line))
    if (line.rfind("failregex = ", 0) == 0) failregex = line.substr(12);
  EXPECT_FALSE(failregex.empty()) << "no failregex in the filter";
  // Replaces the first occurrence only, and records a failure when the placeholder is not there,
  // since a filter without it would be tested against the wrong expression.
  const auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = failregex.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) failregex.replace(at, from.size(), to);
  };
  // Covers both forms that BannedHost builds: "qdlql-host[812]: " from a file, and "recorder
  // qdlql-host[812]: " from the journal with the host name in front.
  replace("%(__prefix_line)s", "(?:\\S+ )?\\S+\\[\\d+\\]: ");
  // This has to be the first capturing group, because BannedHost reads the address from group 1.
  // That is why the prefix above uses a group that does not capture.
  replace("<HOST>", "(\\S+)");
  return std::regex(failregex);
}

// The address the filter finds in a line as it stands in a log file (fail2ban
// cuts the time off first) and as the journal backend shows it; "" for none.
std::string BannedHost(const std::string& text) {
  // Read and compiled once, at the first call, and shared by all later ones.
  static const std::regex filter = BanFilterRegex();
  plat::LogLineStyle style;
  style.program = "qdlql-host";
  style.pid = 812;
  std::string file_line = plat::FormatLogLine(plat::LogLevel::kWarning, text, style, 1767000908123LL);
  // Cuts everything up to the first space, which works because the time itself is written without
  // one.
  file_line = file_line.substr(file_line.find(' ') + 1);  // the time, cut as fail2ban does
  file_line.pop_back();                                  // the line end
  const std::string journal_line = "recorder qdlql-host[812]: warning: " + text;
  std::smatch file_match;
  std::smatch journal_match;
  const bool in_file = std::regex_search(file_line, file_match, filter);
  const bool in_journal = std::regex_search(journal_line, journal_match, filter);
  // The two forms must agree, or a ban would depend on which log source the filter is set to read.
  EXPECT_EQ(in_file, in_journal) << text;
  if (!in_file || !in_journal) return "";
  EXPECT_EQ(file_match[1].str(), journal_match[1].str());
  return file_match[1].str();
}

// Every failed login is one warning line with the peer's address and port
// first, the reason, and the peer's user name quoted and escaped, so that a
// name cannot forge a line or move the address the ban filter reads.
TEST_F(LoginTest, EachFailedLoginIsOneLineTheBanFilterMatches) {
  struct Case {
    const char* name;
    std::function<void()> login;
    std::string line;
  };
  // The forged name is 31 characters long, so it passes the limit of 32 and reaches the log. Its
  // line break must come out as the two characters \n, which keeps the false address inside the
  // quotes. Lines for refusals before the name is known, such as the legacy form and the old
  // client, carry no user at all.
  const Case cases[] = {
      {"wrong password", [this] { EncipheredLogin("eve:guess"); },
       "login failed from 127.0.0.1 port 4000: unknown user or wrong password; user \"eve\""},
      {"a name that tries to forge a line",
       [this] { EncipheredLogin("\nlogin failed from 6.6.6.6 port:guess"); },
       "login failed from 127.0.0.1 port 4000: unknown user or wrong password; "
       "user \"\\nlogin failed from 6.6.6.6 port\""},
      {"a name that is not UTF-8 and quotes", [this] { EncipheredLogin("\xff\"\x1b[2J:guess"); },
       "login failed from 127.0.0.1 port 4000: unknown user or wrong password; user \"\\xff\\\"\\x1b[2J\""},
      {"an account the host accepts without the login right",
       [this] {
         // The login returns only after its reply has arrived, so the host's check is over by the
         // time the right is restored for the next case.
         host_.rights = 0;
         EncipheredLogin("alice:pw");
         host_.rights = 0x0100;
       },
       "login failed from 127.0.0.1 port 4000: account without the login right; user \"alice\""},
      {"readable credential without AllowLegacyLogin",
       [this] { Ask(LoginRequest(0, 0, "carol:pw")); },
       "login failed from 127.0.0.1 port 4000: legacy credential form not allowed"},
      {"old client", [this] { Ask(LoginRequest(0, 0, "carol:pw", 0, 0, 0x18)); },
       "login failed from 127.0.0.1 port 4000: client too old"},
      {"name too long", [this] { EncipheredLogin(std::string(40, 'a') + ":pw"); },
       "login failed from 127.0.0.1 port 4000: user name or password too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that failures do not add up to a limit and change what is
    // logged.
    server_.reset();
    MakeServer();
    Accept();
    // Started after the accept and ended before the next server is made, so it holds the lines of
    // one login only.
    LogCapture log;
    c.login();
    // The lines are read as soon as the reply is back, so the failure has to be logged before the
    // reply goes out.
    const auto lines = log.With("login failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, QDLQL_LOG_WARNING);
    EXPECT_EQ(lines[0].second, c.line);
    EXPECT_EQ(BannedHost(lines[0].second), "127.0.0.1");
  }
  // A login that succeeds writes no failure.
  server_.reset();
  MakeServer();
  Accept();
  LogCapture log;
  ASSERT_EQ(EncipheredLogin("alice:pw").result, 1);
  EXPECT_TRUE(log.With("login failed").empty());
}

// Refusals at the user limit are logged as such and are not failures the ban
// filter counts; a link dropped for its failures says so with its address.
TEST_F(LoginTest, RefusalsAtTheUserLimitAndDroppedLinksAreLoggedAsSuch) {
  Settings("MaxLoginFailures=2\n");
  MakeServer();
  // With one user allowed, the second link is accepted before anyone logs in and is refused at its
  // login. The third arrives when the limit is already used up and is refused at the accept.
  server_->LoadLimits(1, 0);
  LogCapture log;
  Accept(kLink, "10.0.0.1:1001");
  Accept(kLink + 1, "10.0.0.2:1002");
  ASSERT_EQ(EncipheredLogin("alice:pw", kLink).result, 1);
  EXPECT_EQ(EncipheredLogin("bob:pw", kLink + 1).result, kLoginResultNoRecord);
  EXPECT_EQ(server_->OnAccept(kListen, kLink + 2, "10.0.0.3:1003"), nullptr);

  auto lines = log.With("user limit");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(QDLQL_LOG_NOTICE,
                                     std::string("login refused from 10.0.0.2 port 1002: user limit of 1 reached; "
                                                 "user \"bob\"")));
  EXPECT_EQ(lines[1], std::make_pair(QDLQL_LOG_NOTICE,
                                     std::string("link from 10.0.0.3 port 1003 refused: user limit of 1 reached")));
  // A full server says nothing bad about the peer, so the filter must find no address in these
  // lines; otherwise ordinary users would be banned for arriving late.
  for (const auto& line : lines) EXPECT_EQ(BannedHost(line.second), "") << line.second;
  EXPECT_TRUE(log.With("login failed").empty());

  // Raised to make room for another link, since alice is still logged in and would have it refused
  // at the accept.
  server_->LoadLimits(4, 0);
  Accept(kLink + 3, "10.0.0.4:1004");
  EncipheredLogin("eve:guess", kLink + 3);
  EncipheredLogin("eve:guess", kLink + 3);
  // The link is dropped only after its last reply has gone out, so this line can come later than
  // the return of the second login.
  EXPECT_TRUE(WaitUntil([&] { return !log.With("dropped").empty(); }));
  lines = log.With("dropped");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(QDLQL_LOG_WARNING,
                                     std::string("link from 10.0.0.4 port 1004 dropped after 2 failed logins")));
  // The line about the drop comes on top of the two failure lines and replaces neither, so the
  // filter still counts both attempts.
  EXPECT_EQ(log.With("login failed from 10.0.0.4 port 1004").size(), 2u);
}

}  // namespace
