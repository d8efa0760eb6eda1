// QDServer's key exchange (4/3), login (4/4) and storage-system login (4/13), and
// the host's account checks. The slow steps (key generation, deciphering, the
// host's check, the storage connect, sending) run without the server lock.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/app_folders.h"
#include "core/scramble.h"
#include "platform/logger.h"
#include "platform/profile.h"
#include "platform/wipe.h"
#include "protocol/session_messages.h"
#include "server/cvalid_key.h"
#include "server/login_log.h"
#include "server/qd_server.h"
#include "server/user_block_mapping.h"

namespace {

constexpr u32 kCredentialTextMax = kMaxPath - 1;  // bytes of credential text a login reads
constexpr i32 kDefaultMaxLoginFailures = 5;
constexpr u32 kServerNameBytes = 36;
constexpr u8 kAccountOption5 = 5;
constexpr u32 kCheckOrdinary = 11;     // account check codes, asked in this order
constexpr u32 kCheckConfirm = 3;
constexpr u32 kCheckOption5 = 5;
constexpr i32 kTalkerConnected = 0;
constexpr i32 kTalkerRefused = 2;
constexpr i32 kTalkerFailed = 3;
// Longest wait of a key exchange for the key its server's pool is making (a
// 2048-bit pair usually takes well under a second).
constexpr u32 kPoolWaitMs = 1500;

// "QenLan.ini" [Security] in the program folder, read for every login so that a
// change takes effect with the next one.
struct LoginSettings {
  bool allow_legacy = false;  // AllowLegacyLogin=1: plain and scrambled logins too
  u32 max_failures = kDefaultMaxLoginFailures;
};

LoginSettings ReadLoginSettings() {
  const std::string file = g_strProgramFolder + "QenLan.ini";
  LoginSettings settings;
  settings.allow_legacy = plat::GetProfileInt(file, "Security", "AllowLegacyLogin", 0) == 1;
  const i32 max = plat::GetProfileInt(file, "Security", "MaxLoginFailures", kDefaultMaxLoginFailures);
  settings.max_failures = max > 0 ? static_cast<u32>(max) : static_cast<u32>(kDefaultMaxLoginFailures);
  return settings;
}

// A credential text that is wiped when it goes. Its room is reserved once so
// that growing it leaves no copy behind.
class SecretText {
 public:
  SecretText() { text_.reserve(kCredentialTextMax + 1); }
  ~SecretText() { Clear(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // The bytes up to the first zero, at most kCredentialTextMax of them.
  void Assign(const void* data, size_t length) {
    Clear();
    const char* text = static_cast<const char*>(data);
    length = std::min<size_t>(length, kCredentialTextMax);
    text_.assign(text, strnlen(text, length));
  }
  void Assign(const std::string& text) { Assign(text.data(), text.size()); }
  void Clear() {
    plat::WipeMemory(text_.data(), text_.size());
    text_.clear();
  }
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// The credential deciphered with the link's private key into `text` (left
// empty when there is no key or the bytes do not decipher).
void DecipherCredential(ServerHooks* hooks, u32 context, const ClientRecord& record,
                        std::span<const u8> credential, SecretText* text) {
  if (record.private_key == nullptr || context == 0) return;
  QdCryptResult* plain = hooks->DecryptByKey(context, record.private_key, record.private_key_length,
                                             credential.data(), static_cast<u32>(credential.size()));
  if (plain == nullptr) return;
  text->Assign(plain->data, plain->length);
  hooks->FreeCryptBuffer(plain);
}

// A peer address on this machine: 127.0.0.0/8, "::1", or 127.0.0.0/8 mapped
// into IPv6 ("::ffff:127.0.0.1").
bool IsLoopbackPeer(const char* address) {
  if (std::strcmp(address, "::1") == 0) return true;
  if (std::strncmp(address, "::ffff:", 7) == 0) address += 7;
  unsigned parts[4] = {};
  int count = 0;
  unsigned value = 0;
  bool digits = false;
  for (const char* p = address;; ++p) {
    if (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      if (value > 255) return false;
      digits = true;
    } else if (*p == '.' || *p == '\0') {
      if (!digits || count == 4) return false;
      parts[count++] = value;
      value = 0;
      digits = false;
      if (*p == '\0') break;
    } else {
      return false;
    }
  }
  return count == 4 && parts[0] == 127;
}

// The two-call export of a key blob into `blob`. The blob keeps its size (zero
// filled) when the second call fails, so that a reply built from it carries no
// unfilled bytes; empty when not even the size could be learned.
using ExportCall = BOOL (ServerHooks::*)(u32 key, u32* length, u8* buffer);
bool ExportBlob(ServerHooks* hooks, ExportCall call, u32 key, std::vector<u8>* blob) {
  blob->clear();
  u32 length = 0;
  if (!(hooks->*call)(key, &length, nullptr) || length == 0 || length > kQdCryptMaxBlob) return false;
  blob->assign(length, 0);
  u32 filled = length;
  if ((hooks->*call)(key, &filled, blob->data()) && filled == length) return true;
  std::fill(blob->begin(), blob->end(), 0);
  return false;
}

void TerminateNames(UserBlock* block) {
  block->user_name[sizeof(block->user_name) - 1] = '\0';
  block->password[sizeof(block->password) - 1] = '\0';
}

}  // namespace

// --- 4/3 key exchange -------------------------------------------------------------
//
// One key pair per link: the first exchange of a link takes it from the server's
// key pool (or, when the pool is off or empty, makes it, outside the server
// lock) and keeps it in the link's record; a later exchange of the same
// link sends the same public key again instead of making another, so that no
// link can keep the worker busy making keys.

u32 QDServer::OnKeyExchange(u32 link, NetMsg& request) {
  ClientRecord copy;
  {
    ServerLockScope lock(this);
    if (!lock.locked()) return kRequestDone;
    ClientRecord* record = FindRecord(link);
    if (record == nullptr) return kRequestDone;
    copy = *record;
    copy.ClearKeyFields();  // the copy owns nothing
  }
  const u32 result = DoKeyExchange(link, request, &copy);
  plat::WipeMemory(&copy.user, sizeof(copy.user));
  return result;
}

u32 QDServer::DoKeyExchange(u32 link, NetMsg& request, ClientRecord* record) {
  if (record == nullptr || request.Header() == nullptr) return kRequestDone;
  const NetMsgHeader header = *request.Header();
  std::vector<u8> public_key;
  bool exported = false;
  bool has_pair = false;
  std::shared_ptr<KeyPool> pool;
  {
    ServerLockScope lock(this);
    if (!lock.locked()) return kRequestDone;
    ClientRecord* live = FindRecord(link);
    if (live == nullptr) return kRequestDone;
    if (live->key_handle != 0 && live->private_key != nullptr) {
      has_pair = true;
      exported = ExportBlob(hooks_, &ServerHooks::ExportPublicKey, live->key_handle, &public_key);
    } else {
      pool = key_pool_;
    }
  }
  if (!has_pair && crypto_context_ != 0) {
    // A ready pair from the pool (or the one it is making, which is further
    // on than a new one would be); made here when the pool is off, empty and
    // idle, or its key is late.
    u32 key = pool != nullptr ? pool->Take(kPoolWaitMs) : 0;
    pool.reset();
    if (key == 0) key = hooks_->CryptGenKey(crypto_context_, kQdCryptFlagsDefault);
    std::vector<u8> private_key;
    if (key != 0) {
      exported = ExportBlob(hooks_, &ServerHooks::ExportPublicKey, key, &public_key) &&
                 ExportBlob(hooks_, &ServerHooks::ExportPrivateKey, key, &private_key);
    }
    bool installed = false;
    bool gone = false;
    if (key != 0 && exported) {
      ServerLockScope lock(this);
      ClientRecord* live = lock.locked() ? FindRecord(link) : nullptr;
      if (live == nullptr) {
        gone = true;
      } else if (u8* blob = new (std::nothrow) u8[private_key.size()]) {
        ReleaseKeyMaterial(live);
        std::memcpy(blob, private_key.data(), private_key.size());
        live->private_key = blob;
        live->private_key_length = static_cast<u32>(private_key.size());
        live->key_handle = key;
        installed = true;
      }
    }
    plat::WipeMemory(private_key.data(), private_key.size());
    if (key != 0 && !installed) hooks_->CryptDestroyKey(key);
    if (gone) return kRequestDone;
    if (!installed) exported = false;
  }
  if (!exported) std::fill(public_key.begin(), public_key.end(), 0);
  NetMsgPtr reply = public_key.empty()
                        ? BuildMsgSession3Reply(header, nullptr, 0)
                        : BuildMsgSession3Reply(header, public_key.data(),
                                                static_cast<u32>(public_key.size()), exported);
  if (reply != nullptr) SendToLink(link, reply.release());
  return kRequestDone;
}

// --- 4/4 login --------------------------------------------------------------------

u32 QDServer::OnLogin(u32 link, NetMsg& request) {
  ClientRecord copy;
  std::vector<u8> blob;
  {
    ServerLockScope lock(this);
    if (!lock.locked()) return kRequestDone;
    ClientRecord* record = FindRecord(link);
    if (record == nullptr) return kRequestDone;
    copy = *record;
    copy.ClearKeyFields();
    try {
      if (record->private_key != nullptr && record->private_key_length != 0)
        blob.assign(record->private_key, record->private_key + record->private_key_length);
    } catch (const std::bad_alloc&) {
      blob.clear();  // the enciphered form then reads as empty
    }
  }
  if (!blob.empty()) {
    copy.private_key = blob.data();
    copy.private_key_length = static_cast<u32>(blob.size());
  }
  const u32 result = DoLogin(link, request, &copy);
  copy.ClearKeyFields();
  plat::WipeMemory(blob.data(), blob.size());
  plat::WipeMemory(&copy.user, sizeof(copy.user));
  return result;
}

u32 QDServer::DoLogin(u32 link, NetMsg& request, ClientRecord* record) {
  if (record == nullptr || request.Header() == nullptr) return kRequestDone;
  const NetMsgHeader header = *request.Header();
  const LoginSettings settings = ReadLoginSettings();
  u32 context = 0;
  {
    ServerLockScope lock(this);
    context = crypto_context_;
  }

  // 1. The credential text, in the form the request says.
  SecretText text;
  const char* refusal = "credential not readable";  // why an empty text is refused
  SessionLoginRequest login;
  const bool readable = ReadMsgSession4Req(request, &login);
  // A client too old for this login learns so whatever its credential form, as
  // long as it sent one (checked before any decoding: nothing of it is used).
  const bool too_old = readable && !login.credential.empty() && login.version < kSessionVersionLogin;
  if (readable && !too_old) {
    const std::span<const u8> credential = login.credential;
    if (login.version >= kSessionVersionUserKey && login.IsUserKey()) {
      // The user key is a credential too: enciphered like a password, its
      // readable form only with AllowLegacyLogin=1.
      SecretText key_text;
      if (login.enciphered != 0) {
        DecipherCredential(hooks_, context, *record, credential, &key_text);
      } else if (settings.allow_legacy) {
        key_text.Assign(credential.data(), credential.size());
      } else {
        refusal = "legacy user-key form not allowed";
      }
      CValidKey valid_key;
      if (key_text.empty()) {
        // nothing to look up: refused below
      } else if (valid_key.LoadKey()) {
        std::string user;
        std::string password;
        if (!valid_key.LookUpUser(key_text.text(), &user, &password)) {
          text.Assign(std::string(":"));
        } else if (user.empty() && password.empty()) {
          text.Assign(std::string("guest:"));
        } else {
          std::string joined = user + ":" + password;
          text.Assign(joined);
          plat::WipeString(&joined);
        }
        plat::WipeString(&password);
      } else {
        text.Assign(key_text.text());
      }
    } else if (login.enciphered != 0) {
      DecipherCredential(hooks_, context, *record, credential, &text);
    } else if (!settings.allow_legacy) {
      // Plain and scrambled credentials travel readable: refused unless allowed.
      refusal = "legacy credential form not allowed";
    } else if (login.encoded != 0) {
      std::string scrambled(reinterpret_cast<const char*>(credential.data()),
                            std::min<size_t>(credential.size(), kCredentialTextMax));
      std::string unscrambled = UnscrambleFromHex(scrambled);
      text.Assign(unscrambled);
      plat::WipeString(&scrambled);
      plat::WipeString(&unscrambled);
    } else {
      text.Assign(credential.data(), credential.size());
    }
  }

  // 2. and 3. Nothing to check, or a client too old for this login.
  const auto short_reply = [&](u8 result, const char* reason) {
    login_log::FailedLogin(*record, reason, {}, false);
    const bool drop = CountLoginFailure(link, settings.max_failures);
    NetMsgPtr reply = BuildMsgSession4ShortReply(header, result);
    if (reply != nullptr) SendToLink(link, reply.release());
    if (drop) DropFailedLink(link);
    return kRequestDone;
  };
  if (too_old) return short_reply(kLoginResultVersionTooOld, "client too old");
  if (!readable) return short_reply(kLoginResultRefused, "malformed login request");
  if (text.empty()) return short_reply(kLoginResultRefused, refusal);

  // 4. User name and password; longer ones than the user block holds are refused.
  std::string_view user_view;
  std::string_view password_view;
  if (!SplitLoginCredential(text.text(), &user_view, &password_view))
    return short_reply(kLoginResultRefused, "user name or password too long");
  const std::string user(user_view);
  std::string password(password_view);

  // 5. to 7. The check: the storage system on a storage-mode server, else the
  // host. A recorder-mode server never takes the storage system as the authority:
  // there the session bit is ignored and the host checks the account.
  u8 result = kLoginResultRefused;
  i32 session_id = -1;
  bool logged_in = false;
  bool ask_host = false;
  ClientRecord candidate;
  std::memcpy(candidate.peer_address, record->peer_address, sizeof(candidate.peer_address));
  if (storage_mode_ != 0) {
    const i32 connect = hooks_->ConnectStorageTalker(nullptr, 0, user.c_str(), nullptr,
                                                     password.c_str(), 1, &session_id);
    if (connect == kTalkerConnected) {
      result = kLoginResultAccepted;
      logged_in = true;
      FillStorageUserBlock(&candidate.user, user, password);
    } else {
      if (connect == kTalkerFailed) result = kLoginResultNoRecord;
      session_id = -1;
    }
  } else {
    ask_host = host_ != nullptr;
    result = Login(login.account_option, user.c_str(), password.c_str(), &candidate)
                 ? kLoginResultAccepted
                 : kLoginResultRefused;
    logged_in = result == kLoginResultAccepted && candidate.login_state != 0;
  }
  plat::WipeString(&password);
  plat::WipeMemory(candidate.user.password, sizeof(candidate.user.password));

  // The outcome into the live record. A login that fails leaves an earlier
  // login of the link as it was.
  UserBlock sent = candidate.user;
  bool record_gone = false;
  bool over_limit = false;
  u32 user_limit = 0;
  {
    ServerLockScope lock(this);
    ClientRecord* live = lock.locked() ? FindRecord(link) : nullptr;
    if (live == nullptr) {
      record_gone = true;
      if (storage_mode_ == 0) result = kLoginResultNoRecord;
    } else if (logged_in && !MayLogInLocked(*live)) {
      // The user limit counts logged-in links: the link learns "too many
      // users" and is dropped after the reply.
      over_limit = true;
      user_limit = max_users_;
      logged_in = false;
      result = kLoginResultNoRecord;
      std::memset(&sent, 0, sizeof(sent));
      if (storage_mode_ != 0 && session_id >= 0) hooks_->ReleaseTalker(session_id, TRUE);
      session_id = -1;
    } else if (logged_in) {
      live->user = candidate.user;
      live->login_state = 1;
      transport_->SetLinkMaxMessageBytes(listen_handle_, link, 0);  // the whole cap again
      if (storage_mode_ != 0 && session_id >= 0) {
        try {
          talkers_.push_back(TalkerLinkEntry{session_id, link});
        } catch (const std::bad_alloc&) {
          hooks_->ReleaseTalker(session_id, TRUE);
          session_id = -1;
        }
      }
    }
  }
  if (record_gone && logged_in) {
    if (storage_mode_ != 0 && session_id >= 0) hooks_->ReleaseTalker(session_id, TRUE);
    logged_in = false;
  }
  if (ask_host) {
    try {
      host_->OnLogin(candidate.peer_address, user.c_str(), logged_in ? FALSE : TRUE);
    } catch (...) {
      // the host's notice failing changes nothing of the login
    }
  }

  // 8. The full reply, the password field zero-filled.
  char server_name[kServerNameBytes] = {};
  GetServerName(server_name, static_cast<i32>(sizeof(server_name)));
  NetMsgPtr reply = BuildMsgSession4Reply(header, result, static_cast<i16>(session_id),
                                          server_name, sent);
  plat::WipeMemory(&sent, sizeof(sent));
  plat::WipeMemory(&candidate.user, sizeof(candidate.user));
  if (over_limit) {
    login_log::RefusedAtUserLimit(*record, user_limit, user);
  } else if (!logged_in && !record_gone) {
    const char* reason = storage_mode_ != 0                  ? "refused by the storage system"
                         : result == kLoginResultAccepted ? "account without the login right"
                                                          : "unknown user or wrong password";
    login_log::FailedLogin(*record, reason, user, true);
  }
  const bool drop = !over_limit && !logged_in && CountLoginFailure(link, settings.max_failures);
  if (reply != nullptr) SendToLink(link, reply.release());
  if (over_limit) {
    ServerLockScope lock(this);
    DisconnectLink(listen_handle_, link);
  } else if (drop) {
    DropFailedLink(link);
  }
  return kRequestDone;
}

bool QDServer::MayLogInLocked(const ClientRecord& record) const {
  if (record.login_state != 0) return true;  // already counted
  u32 logged_in = 0;
  for (const ClientRecord& other : records_)
    if (other.login_state != 0) ++logged_in;
  return logged_in < max_users_;
}

BOOL QDServer::Login(u8 account_option, const char* user, const char* password, ClientRecord* record) {
  if (host_ == nullptr || record == nullptr) return FALSE;
  ResetUserBlock(&record->user, user != nullptr ? user : "", password != nullptr ? password : "");
  if (account_api_ != 0) return CheckAccount2(account_option, &record->login_state, &record->user);
  return CheckAccount(account_option, &record->login_state, &record->user);
}

BOOL QDServer::CheckAccount2(u8 account_option, u32* login_state, UserBlock* block) {
  if (login_state == nullptr || block == nullptr) return FALSE;
  // Slot 13 came with IQCallBack2: an older host object cannot answer it.
  IQCallBack2* host = dynamic_cast<IQCallBack2*>(host_);
  if (host == nullptr) return FALSE;
  try {
    if (account_option != kAccountOption5) {
      if (host->CheckAccount2(kCheckOrdinary, block, sizeof(UserBlock)) != 0) return FALSE;
      TerminateNames(block);
      const u32 state = (block->rights & kUserRightLogin) != 0 ? 1 : 0;  // after the host filled it
      if (host->CheckAccount2(kCheckConfirm, block, sizeof(UserBlock)) != 0) return FALSE;
      TerminateNames(block);
      *login_state = state;
      return TRUE;
    }
    if (host->CheckAccount2(kCheckOption5, block, sizeof(UserBlock)) != 0) return FALSE;
    TerminateNames(block);
    *login_state = (block->rights & kUserRightOption5) != 0 ? 1 : 0;
    return TRUE;
  } catch (...) {
    return FALSE;  // a host that throws refuses
  }
}

BOOL QDServer::CheckAccount(u8 account_option, u32* login_state, UserBlock* block) {
  if (host_ == nullptr || login_state == nullptr || block == nullptr) return FALSE;
  UserRecord204 record;
  std::memset(&record, 0, sizeof(record));
  std::memcpy(record.user_name, block->user_name, sizeof(record.user_name));
  std::memcpy(record.password, block->password, sizeof(record.password));
  record.user_name[sizeof(record.user_name) - 1] = '\0';
  record.password[sizeof(record.password) - 1] = '\0';
  BOOL answered = FALSE;
  u32 state = 0;
  try {
    if (account_option != kAccountOption5) {
      if (host_->CheckAccount(kCheckOrdinary, &record) == 0) {
        state = (record.rights & kUserRightLogin) != 0 ? 1 : 0;
        answered = host_->CheckAccount(kCheckConfirm, &record) == 0 ? TRUE : FALSE;
      }
    } else if (host_->CheckAccount(kCheckOption5, &record) == 0) {
      state = (record.rights & kUserRightOption5) != 0 ? 1 : 0;
      answered = TRUE;
    }
  } catch (...) {
    answered = FALSE;
  }
  if (answered) {
    Record204IntoUserBlock(record, block);
    *login_state = state;
  } else {
    // The block keeps only the names.
    char user[sizeof(block->user_name)];
    char password[sizeof(block->password)];
    std::memcpy(user, block->user_name, sizeof(user));
    std::memcpy(password, block->password, sizeof(password));
    ResetUserBlock(block, std::string_view(user, strnlen(user, sizeof(user) - 1)),
                   std::string_view(password, strnlen(password, sizeof(password) - 1)));
    plat::WipeMemory(password, sizeof(password));
  }
  plat::WipeMemory(&record, sizeof(record));
  return answered;
}

void QDServer::CopyUserInfo(const UserBlock* block, UserRecord204* record) {
  if (block == nullptr || record == nullptr) return;
  UserBlockToRecord204(*block, record);
}

bool QDServer::CountLoginFailure(u32 link, u32 max_failures) {
  ServerLockScope lock(this);
  if (!lock.locked()) return false;
  ClientRecord* record = FindRecord(link);
  if (record == nullptr) return false;
  if (record->login_failures < 0xFFFFFFFFu) ++record->login_failures;
  NotePeerFailureLocked(record->peer_address, NowMs());
  return record->login_failures >= max_failures;
}

void QDServer::DropFailedLink(u32 link) {
  ServerLockScope lock(this);
  if (!lock.locked()) return;
  ClientRecord* record = FindRecord(link);
  if (record == nullptr) return;
  login_log::DroppedAfterFailures(*record);
  DisconnectLink(listen_handle_, link);  // the transport's close callback removes the record
}

// --- 4/13 storage-system login ----------------------------------------------------
//
// Served by a storage-mode server only (which listens on loopback), and only
// for a peer on this machine: it is how the local storage helper logs a user in.

u32 QDServer::OnNvrLogin(u32 link, NetMsg& request) {
  ClientRecord copy;
  {
    ServerLockScope lock(this);
    if (!lock.locked()) return kRequestDone;
    ClientRecord* record = FindRecord(link);
    if (record == nullptr) return kRequestDone;
    copy = *record;
    copy.ClearKeyFields();
  }
  const u32 result = DoNvrLogin(link, request, &copy);
  plat::WipeMemory(&copy.user, sizeof(copy.user));
  return result;
}

u32 QDServer::DoNvrLogin(u32 link, NetMsg& request, ClientRecord* record) {
  if (record == nullptr || request.Header() == nullptr) return kRequestDone;
  const NetMsgHeader header = *request.Header();
  const LoginSettings settings = ReadLoginSettings();
  u8 status = 5;
  const char* reason = "malformed storage login";  // why a status other than 0
  std::string user;                                 // the name, once one was read
  u32 user_limit = 0;                               // non-zero: refused at this limit
  i32 session_id = -1;
  SessionNvrLoginRequest nvr;
  const bool allowed = storage_mode_ != 0 && IsLoopbackPeer(record->peer_address);
  if (allowed && ReadMsgSession13Req(request, &nvr)) {
    std::string scrambled(nvr.credential);
    std::string text = UnscrambleFromHex(scrambled);
    plat::WipeString(&scrambled);
    std::string first, second, third;
    std::string_view first_view, second_view, third_view;
    if (SplitNvrCredential(text, &first_view, &second_view, &third_view)) {
      first.assign(first_view);
      second.assign(second_view);
      third.assign(third_view);
      user = first;
      reason = "storage login refused by the storage system";
      const std::string host(nvr.host);
      i32 id = -1;
      const i32 connect = hooks_->ConnectStorageTalker(host.c_str(), static_cast<i32>(nvr.port),
                                                       first.c_str(), third.c_str(), second.c_str(),
                                                       0, &id);
      if (connect == kTalkerConnected) {
        bool kept = false;
        {
          ServerLockScope lock(this);
          ClientRecord* live = lock.locked() ? FindRecord(link) : nullptr;
          if (live != nullptr && !MayLogInLocked(*live)) user_limit = max_users_;
          if (live != nullptr && MayLogInLocked(*live)) {
            try {
              if (id >= 0) talkers_.push_back(TalkerLinkEntry{id, link});
              // The record keeps the names and rights, never the password.
              FillStorageUserBlock(&live->user, first, "");
              live->login_state = 1;
              transport_->SetLinkMaxMessageBytes(listen_handle_, link, 0);
              kept = true;
            } catch (const std::bad_alloc&) {
              kept = false;
            }
          }
        }
        if (kept) {
          status = 0;
          session_id = id;
        } else {
          reason = "login could not be recorded";
          if (id >= 0) hooks_->ReleaseTalker(id, TRUE);
        }
      } else if (connect == kTalkerRefused) {
        status = 2;
        session_id = id;
      } else if (connect == kTalkerFailed) {
        status = 1;
        session_id = id;
      }
    }
    plat::WipeString(&text);
    plat::WipeString(&second);
  }
  if (!allowed) reason = "storage login not taken from this peer";
  if (user_limit != 0) {
    login_log::RefusedAtUserLimit(*record, user_limit, user);
  } else if (status != 0) {
    login_log::FailedLogin(*record, reason, user, !user.empty());
  }
  NetMsgPtr reply = BuildMsgSession13Reply(header, status, session_id);
  const bool drop = status != 0 && CountLoginFailure(link, settings.max_failures);
  if (reply != nullptr) SendToLink(link, reply.release());
  if (drop) DropFailedLink(link);
  return kRequestDone;
}
