// QDClient's logins: the key exchange (4/3) and the enciphered login (4/4), the
// legacy plain and scrambled forms (only with AllowLegacyLogin=1), the web-camera
// user-key login and the storage-system login through the local helper (4/13).
#include <cstring>
#include <span>

#include "client/qd_client.h"
#include "client/qd_client_internal.h"
#include "core/scramble.h"
#include "platform/logger.h"
#include "protocol/session_messages.h"

using namespace qdclient_internal;

namespace {

constexpr u8 kAccountOption5 = 5;

// A credential text that is wiped when it goes.
class Secret {
 public:
  explicit Secret(std::string text) : text_(std::move(text)) {}
  ~Secret() { Wipe(&text_); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  const std::string& text() const { return text_; }
  std::span<const u8> bytes() const {
    return std::span<const u8>(reinterpret_cast<const u8*>(text_.data()), text_.size());
  }

 private:
  std::string text_;
};

void FillFullRightsBlock(UserBlock* block, const std::string& user, const std::string& password) {
  *block = UserBlock();
  CopyCut(block->user_name, kUserNameMax + 1, user);
  CopyCut(block->password, kUserNameMax + 1, password);
  for (int i = 0; i < 4; ++i) block->camera_mask0[i] = block->camera_mask1[i] = 0xFFFF;
  block->rights = 0xFFFD;
  block->rights84 = 0xFFFF;
}

}  // namespace

std::string QDClient::CredentialText() const {
  if (user_key_ != 0) return user_;
  if (local_target_ != 0 && !extra_id_.empty()) return user_ + ":" + password_ + ":" + extra_id_;
  return user_ + ":" + password_;
}

i32 QDClient::Login() {
  std::lock_guard<std::mutex> setup(setup_mutex_);
  return LoginLocked();
}

i32 QDClient::LoginLocked() {
  setup_depth_.fetch_add(1);
  struct Depth {
    std::atomic<int>* depth;
    ~Depth() { depth->fetch_sub(1); }
  } depth{&setup_depth_};
  SetNote("");
  Secret credential(CredentialText());

  if (local_target_ != 0) {
    i32 session = -1;
    const i32 status = LoginLocal(credential.text(), &session);
    if (status == kLoginOk) {
      Lock(kQdInfinite);
      session_id_ = session;
      FillFullRightsBlock(&user_block_, user_, password_);
      Unlock();
    }
    return status;
  }
  const bool want_session = !extra_id_.empty();
  return user_key_ != 0 ? UserKeyLogin(credential.text(), want_session)
                        : KeyExchangeLogin(credential.text(), want_session);
}

i32 QDClient::KeyExchangeLogin(const std::string& credential, bool want_session, bool user_key) {
  const ClientLoginSettings settings = ReadClientLoginSettings();
  // What a login may fall back to when there is no key (AllowLegacyLogin=1 only).
  const auto legacy = [&] {
    return user_key ? LegacyUserKeyLogin(credential, want_session) : PlainLogin(credential, want_session);
  };
  const i32 peer = GetPeerVersion();
  if (want_session && peer < kSessionVersionSessionId) {
    SetNote("the server's protocol version " + std::to_string(peer) + " is too old for a session login");
    return kLoginVersionTooOld;
  }
  if (peer < kSessionVersionLogin && !settings.allow_legacy) {
    SetNote("the server's protocol version " + std::to_string(peer) + " is too old for an enciphered login");
    return kLoginVersionTooOld;
  }
  const u32 context = crypto_->Init(1, 0);
  if (context == 0) {
    if (settings.allow_legacy) return legacy();
    SetNote("no cryptography module: the password is not sent readable");
    return kLoginRefused;
  }
  struct ContextScope {
    ClientCrypto* crypto;
    u32 context;
    ~ContextScope() { crypto->Uninit(context); }
  } scope{crypto_, context};

  std::vector<u8> reply;
  if (!Ask(BuildMsgSession3Req().release(), &reply)) {
    SetNote("the server did not answer the key exchange");
    return kLoginRefused;  // never retried in a weaker form
  }
  std::span<const u8> key;
  if (!ReadMsgSession3Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &key) ||
      key.size() > kQdCryptMaxBlob) {
    SetNote("the server's key exchange reply is malformed");
    return kLoginRefused;
  }
  if (key.empty()) {
    if (settings.allow_legacy) return legacy();
    SetNote("the server offers no key: the password is not sent readable");
    return kLoginRefused;
  }
  QdCryptResult* sealed =
      crypto_->Encrypt(context, key.data(), static_cast<u32>(key.size()),
                       reinterpret_cast<const u8*>(credential.data()), static_cast<u32>(credential.size()));
  if (sealed == nullptr || sealed->length == 0 || sealed->length > kSessionMaxCredentialBytes) {
    if (sealed != nullptr) crypto_->Free(sealed);
    if (settings.allow_legacy) return legacy();
    SetNote("the server's key cannot be used: the password is not sent readable");
    return kLoginRefused;
  }
  u8 option = want_session ? kLoginOptionSession : 0;
  if (user_key) option |= kLoginOptionUserKey;
  const i32 status = SendLogin(1, 1, option, sealed->data, sealed->length, want_session);
  crypto_->Free(sealed);
  return status;
}

i32 QDClient::PlainLogin(const std::string& credential, bool want_session) {
  const i32 peer = GetPeerVersion();
  if (want_session && peer < kSessionVersionSessionId) {
    SetNote("the server's protocol version " + std::to_string(peer) + " is too old for a session login");
    return kLoginVersionTooOld;
  }
  plat::DebugLog("QDClient: legacy login form to %s (AllowLegacyLogin)", host_text().c_str());
  const u8 option = want_session ? kLoginOptionSession : 0;
  if (peer < kSessionVersionOldScramble) {
    return SendLogin(0, 0, option, reinterpret_cast<const u8*>(credential.data()),
                     static_cast<u32>(credential.size()), want_session);
  }
  Secret scrambled(ScrambleToHex(credential));
  return SendLogin(0, 1, option, scrambled.bytes().data(), static_cast<u32>(scrambled.text().size()),
                   want_session);
}

i32 QDClient::UserKeyLogin(const std::string& credential, bool want_session) {
  const i32 peer = GetPeerVersion();
  if (peer < kSessionVersionUserKey || (want_session && peer < kSessionVersionSessionId)) {
    SetNote("the server's protocol version " + std::to_string(peer) + " is too old for this login");
    return kLoginVersionTooOld;
  }
  return KeyExchangeLogin(credential, want_session, /*user_key=*/true);
}

i32 QDClient::LegacyUserKeyLogin(const std::string& credential, bool want_session) {
  plat::DebugLog("QDClient: legacy user-key login form to %s (AllowLegacyLogin)", host_text().c_str());
  const u8 option = want_session ? (kLoginOptionUserKey | kLoginOptionSession) : kLoginOptionUserKey;
  return SendLogin(0, 1, option, reinterpret_cast<const u8*>(credential.data()),
                   static_cast<u32>(credential.size()), want_session);
}

i32 QDClient::SendLogin(u8 enciphered, u8 encoded, u8 option, const u8* bytes, u32 length, bool want_session) {
  const u8 account_option = static_cast<u8>(user_id_ & 0xFF);
  NetMsgPtr request =
      BuildMsgSession4Req(enciphered, encoded, option, account_option, std::span<const u8>(bytes, length));
  if (!request) {
    SetNote("the login request cannot be built");
    return kLoginRefused;
  }
  std::vector<u8> reply;
  const bool answered = Ask(request.release(), &reply);
  struct ReplyWipe {
    std::vector<u8>* reply;
    ~ReplyWipe() {
      if (!reply->empty()) WipeBlock(reply->data(), reply->size());
    }
  } reply_wipe{&reply};
  if (!answered) {
    SetNote("the server did not answer the login");
    return kLoginRefused;
  }
  // The 36-byte server name may come without its terminator: it is cut to 35.
  constexpr size_t kNameAt = offsetof(MsgSession4Reply, server_name);
  constexpr size_t kNameWidth = sizeof(MsgSession4Reply::server_name);
  if (reply.size() >= kNameAt + kNameWidth &&
      std::memchr(reply.data() + kNameAt, 0, kNameWidth) == nullptr) {
    reply[kNameAt + kNameWidth - 1] = 0;
  }
  SessionLoginReply answer;
  if (!ReadMsgSession4Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &answer)) {
    SetNote("the server's login reply is malformed");
    return kLoginRefused;
  }
  struct BlockWipe {
    UserBlock* block;
    ~BlockWipe() { WipeBlock(block, sizeof(*block)); }
  } block_wipe{&answer.user_block};

  switch (answer.result) {
    case kLoginResultAccepted:
      break;
    case kLoginResultNoRecord:
      SetNote("the server has too many users");
      return kLoginUserLimit;
    case kLoginResultVersionTooOld:
      SetNote("the server finds this client too old");
      return kLoginVersionTooOld;
    case 4:
      return kLoginCodecMissing;
    default:
      SetNote("the server refused the user or password");
      return kLoginRefused;
  }
  // Result 1 says only that the account check answered; the login right is the
  // rights bit of the block the check filled.
  const u16 right = account_option == kAccountOption5 ? kUserRightOption5 : kUserRightLogin;
  if (!answer.has_user_block || (answer.user_block.rights & right) == 0) {
    SetNote("the server refused the user or password");
    return kLoginRefused;
  }
  Lock(kQdInfinite);
  if (want_session) session_id_ = answer.session_id >= 0 ? answer.session_id : -1;
  user_block_ = answer.user_block;
  WipeBlock(user_block_.password, sizeof(user_block_.password));
  Unlock();
  SetPeerName(std::string(answer.server_name));
  return kLoginOk;
}

i32 QDClient::LoginLocal(const std::string& credential, i32* session_id) {
  if (GetPeerVersion() < kSessionVersionUserKey) {
    SetNote("the storage helper is too old");
    return kLoginVersionTooOld;
  }
  Secret scrambled(ScrambleToHex(credential));
  Lock(kQdInfinite);
  const std::string host = server_host_;
  const u32 port = server_port_;
  Unlock();
  NetMsgPtr request = BuildMsgSession13Req(port, host, scrambled.text());
  if (!request) return kLoginConnectFailed;
  std::vector<u8> reply;
  if (!Ask(request.release(), &reply)) {
    SetNote("the storage helper did not answer the login");
    return kLoginRefused;
  }
  u8 status = 0;
  i32 id = -1;
  if (!ReadMsgSession13Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &status, &id)) {
    SetNote("the storage helper's login reply is malformed");
    return kLoginRefused;
  }
  if (status == 0 && session_id != nullptr) *session_id = id >= 0 ? id : -1;
  const i32 normalised = NormalizeLocalLoginStatus(status);
  if (normalised != kLoginOk) SetNote(LoginStatusMessage(normalised));
  return normalised;
}
