// Builders and checked readers of the handshake, key exchange, login, keep-alive,
// server-fact and camera-list messages of category 4. The file lists, log-record
// appends and their numbering are in session_lists.cc.
#include "protocol/session_messages.h"

#include <cstring>

#include "protocol/session_internal.h"

using session_internal::FieldText;
using session_internal::NewConstructorReply;
using session_internal::NewReplyRule;
using session_internal::NewRequest;
using session_internal::ReadFixed;

bool CheckSessionRequest(const NetMsg& msg) {
  if (msg.Category() != kNetCatSession || msg.Code() >= kNetMsgCodeCount) return false;
  const SessionMsgInfo* info = FindSessionMsgInfo(msg.Code());
  return info != nullptr && msg.Has(0, info->fixed_size);
}

void InitSessionConstructorReply(NetMsgHeader* header, u8 code, u32 size,
                                 const NetMsgHeader& request) {
  *header = NetMsgHeader(kNetCatSession, code, size, kNetFlagNoReply);
  header->thread_id = request.thread_id;
  header->event = request.event;
}

// --- 4/0 ------------------------------------------------------------------------------

NetMsgPtr BuildMsgSession0Req(const u8* codec_table, u16 entry_count) {
  NetMsgPtr owner;
  const u32 extra = codec_table != nullptr ? kCodecTableWireSize : 0;
  MsgSession0Req* msg = NewRequest<MsgSession0Req>(&owner, extra);
  if (msg == nullptr) return nullptr;
  if (codec_table != nullptr) {
    msg->table_flag = 1;
    msg->entry_count = entry_count;
    std::memcpy(owner.get() + MsgSession0Req::kFixedSize, codec_table, kCodecTableWireSize);
  }
  return owner;
}

bool ReadMsgSession0Req(const NetMsg& msg, SessionHandshakeRequest* out) {
  MsgSession0Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  SessionHandshakeRequest got;
  got.version = msg.Version();
  // The codec table came with version 25; older senders' bytes mean nothing.
  if (got.version >= kSessionVersionLogin && fixed.table_flag != 0) {
    got.has_table = true;
    got.entry_count = fixed.entry_count;
    const u32 wanted = fixed.entry_count < kCodecTableEntries ? fixed.entry_count : kCodecTableEntries;
    for (u32 i = 0; i < wanted; ++i) {
      if (!msg.ReadI32(MsgSession0Req::kFixedSize + 4 * i, &got.versions[i])) break;
      got.version_count = i + 1;
    }
  }
  *out = got;
  return true;
}

NetMsgPtr BuildMsgSession0Reply(const NetMsgHeader& request, std::string_view folder,
                                u8 server_kind, const SessionCodecEntry* entries, u32 count) {
  if (entries == nullptr) count = 0;
  if (folder.size() > 0xFFFF || count > 0xFF) return nullptr;
  u64 extra = folder.size() + 1 + 4ull * count;
  for (u32 i = 0; i < count; ++i) {
    if (entries[i].path.find('\0') != std::string_view::npos) return nullptr;
    extra += entries[i].path.size() + 1;
  }
  if (extra > kNetMsgAllocLimit - MsgSession0Reply::kFixedSize) return nullptr;
  NetMsgPtr owner;
  MsgSession0Reply* msg = NewReplyRule<MsgSession0Reply>(&owner, request, static_cast<u32>(extra));
  if (msg == nullptr) return nullptr;
  msg->folder_length = static_cast<u16>(folder.size());
  msg->server_kind = server_kind;
  msg->newer_count = static_cast<u8>(count);
  u8* at = owner.get() + MsgSession0Reply::kFixedSize;
  if (!folder.empty()) std::memcpy(at, folder.data(), folder.size());
  at += folder.size() + 1;  // the buffer is zeroed: the terminator is there
  for (u32 i = 0; i < count; ++i, at += 4) std::memcpy(at, &entries[i].file_size, 4);
  for (u32 i = 0; i < count; ++i) {
    if (!entries[i].path.empty()) std::memcpy(at, entries[i].path.data(), entries[i].path.size());
    at += entries[i].path.size() + 1;
  }
  return owner;
}

u32 SessionHandshakeReply::Size(u32 i) const {
  u32 value = 0;
  if (sizes != nullptr && i < newer_count) std::memcpy(&value, sizes + 4 * i, 4);
  return value;
}

bool ReadMsgSession0Reply(const NetMsg& msg, SessionHandshakeReply* out) {
  MsgSession0Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  const u32 folder_at = MsgSession0Reply::kFixedSize;
  if (!msg.Has(folder_at, fixed.folder_length + 1u)) return false;  // text and its zero
  const u32 sizes_at = folder_at + fixed.folder_length + 1;
  const u32 m = fixed.newer_count;
  if (!msg.Has(sizes_at, 4 * m)) return false;
  const u32 paths_at = sizes_at + 4 * m;
  SessionHandshakeReply got;
  got.peer_version = msg.Version();
  got.server_kind = fixed.server_kind;
  got.folder = std::string_view(reinterpret_cast<const char*>(msg.Data()) + folder_at,
                                fixed.folder_length);
  got.newer_count = m;
  got.sizes = m > 0 ? msg.Data() + sizes_at : nullptr;
  got.path_block = std::span<const u8>(msg.Data() + paths_at, msg.Extent() - paths_at);
  if (!session_internal::SplitTexts(got.path_block, m, &got.paths)) return false;
  *out = std::move(got);
  return true;
}

// --- 4/1 and 4/2 -----------------------------------------------------------------------

NetMsgPtr BuildMsgSession1Req(u8 camera) {
  NetMsgPtr owner;
  MsgSession1Req* msg = NewRequest<MsgSession1Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->camera = camera;
  return owner;
}

bool ReadMsgSession1Req(const NetMsg& msg, u8* camera) {
  MsgSession1Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  *camera = fixed.camera;
  return true;
}

NetMsgPtr BuildMsgSession1Reply(const NetMsgHeader& request, std::string_view name) {
  if (name.size() > MsgTextReply::kMaxText) return nullptr;
  return MsgTextReply::Create(request, name.data(), static_cast<u32>(name.size()));
}

bool ReadMsgSession1Reply(const NetMsg& msg, std::string_view* name) {
  if (msg.Category() != kNetCatSession || msg.Code() != MsgSession1Req::kCode) return false;
  u16 n;
  if (!msg.Has(0, MsgTextReply::kFixedSize) || !msg.ReadU16(offsetof(MsgTextReply, length), &n))
    return false;
  const u8* text = msg.At(MsgTextReply::kFixedSize, n);
  if (text == nullptr) return false;
  *name = std::string_view(reinterpret_cast<const char*>(text), n);
  return true;
}

NetMsgPtr BuildMsgSession2Req(std::string_view path) {
  if (path.size() > 0xFFFF) return nullptr;
  NetMsgPtr owner;
  MsgSession2Req* msg = NewRequest<MsgSession2Req>(&owner, static_cast<u32>(path.size()));
  if (msg == nullptr) return nullptr;
  msg->path_length = static_cast<u16>(path.size());
  if (!path.empty()) std::memcpy(owner.get() + MsgSession2Req::kFixedSize, path.data(), path.size());
  return owner;
}

bool ReadMsgSession2Req(const NetMsg& msg, std::string_view* path) {
  MsgSession2Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  const u8* text = msg.At(MsgSession2Req::kFixedSize, fixed.path_length);
  if (text == nullptr) return false;
  *path = std::string_view(reinterpret_cast<const char*>(text), fixed.path_length);
  return true;
}

NetMsgPtr BuildMsgSession2Reply(const NetMsgHeader& request, u8 result) {
  NetMsgPtr owner;
  MsgSession2Reply* msg = NewConstructorReply<MsgSession2Reply>(&owner, request, 0);
  if (msg == nullptr) return nullptr;
  msg->result = result;
  return owner;
}

bool ReadMsgSession2Reply(const NetMsg& msg, u8* result) {
  MsgSession2Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  *result = fixed.result;
  return true;
}

// --- 4/3 --------------------------------------------------------------------------------

NetMsgPtr BuildMsgSession3Req() {
  NetMsgPtr owner;
  if (NewRequest<MsgSession3Req>(&owner, 0) == nullptr) return nullptr;
  return owner;
}

bool ReadMsgSession3Req(const NetMsg& msg) {
  MsgSession3Req fixed;
  return ReadFixed(msg, &fixed);
}

NetMsgPtr BuildMsgSession3Reply(const NetMsgHeader& request, const u8* key, u32 length,
                                bool exported) {
  NetMsgPtr owner;
  if (key == nullptr || length == 0) {
    if (NewConstructorReply<MsgSession3Reply>(&owner, request, 0) == nullptr) return nullptr;
    return owner;
  }
  MsgSession3Reply* msg = NewReplyRule<MsgSession3Reply>(&owner, request, length);
  if (msg == nullptr) return nullptr;
  if (exported) {
    msg->key_length = length;
    std::memcpy(owner.get() + MsgSession3Reply::kFixedSize, key, length);
  }
  return owner;
}

bool ReadMsgSession3Reply(const NetMsg& msg, std::span<const u8>* key) {
  MsgSession3Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  const u8* blob = msg.At(MsgSession3Reply::kFixedSize, fixed.key_length);
  if (blob == nullptr) return false;
  *key = std::span<const u8>(blob, fixed.key_length);
  return true;
}

// --- 4/4 --------------------------------------------------------------------------------

NetMsgPtr BuildMsgSession4Req(u8 enciphered, u8 encoded, u8 login_option, u8 account_option,
                              std::span<const u8> credential) {
  if (credential.size() > kSessionMaxCredentialBytes) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(credential.size());
  MsgSession4Req* msg = NewRequest<MsgSession4Req>(&owner, n);
  if (msg == nullptr) return nullptr;
  msg->enciphered = enciphered;
  msg->encoded = encoded;
  msg->login_option = login_option;
  msg->account_option = account_option;
  msg->credential_length = n;
  if (n > 0) std::memcpy(owner.get() + MsgSession4Req::kFixedSize, credential.data(), n);
  return owner;
}

bool ReadMsgSession4Req(const NetMsg& msg, SessionLoginRequest* out) {
  MsgSession4Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  if (fixed.credential_length > kSessionMaxCredentialBytes) return false;
  const u8* credential = msg.At(MsgSession4Req::kFixedSize, fixed.credential_length);
  if (credential == nullptr) return false;
  SessionLoginRequest got;
  got.version = msg.Version();
  got.enciphered = fixed.enciphered;
  got.encoded = fixed.encoded;
  // The option byte came with version 15 (user-key logins).
  got.login_option = got.version >= kSessionVersionUserKey ? fixed.login_option : 0;
  got.account_option = fixed.account_option;
  got.credential = std::span<const u8>(credential, fixed.credential_length);
  *out = got;
  return true;
}

bool SplitLoginCredential(std::string_view text, std::string_view* user,
                          std::string_view* password) {
  text = text.substr(0, text.find('\0'));
  const size_t colon = text.find(':');
  std::string_view got_user = text.substr(0, colon);
  std::string_view got_password = colon == std::string_view::npos ? std::string_view()
                                                                  : text.substr(colon + 1);
  if (got_user.size() > kUserNameMax || got_password.size() > kUserNameMax) return false;
  *user = got_user;
  *password = got_password;
  return true;
}

bool SplitNvrCredential(std::string_view text, std::string_view* user,
                        std::string_view* password, std::string_view* extra) {
  text = text.substr(0, text.find('\0'));
  const size_t first = text.find(':');
  std::string_view got_user, got_password, got_extra;
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (first == std::string_view::npos) {
    got_password = text;  // no colon: the whole text is the second part
  } else if (second == std::string_view::npos) {
    got_user = text.substr(0, first);
    got_password = text.substr(first + 1);
  } else {
    got_user = text.substr(0, first);
    got_password = text.substr(first + 1, second - first - 1);
    got_extra = text.substr(second + 1);
  }
  if (got_user.size() > kNvrCredentialPartMax || got_password.size() > kNvrCredentialPartMax ||
      got_extra.size() > kNvrCredentialPartMax)
    return false;
  *user = got_user;
  *password = got_password;
  *extra = got_extra;
  return true;
}

NetMsgPtr BuildMsgSession4Reply(const NetMsgHeader& request, u8 result, i16 session_id,
                                std::string_view server_name, const UserBlock& block) {
  NetMsgPtr owner;
  constexpr u32 kExtra = MsgSession4Reply::kFullSize - MsgSession4Reply::kFixedSize;
  MsgSession4Reply* msg = NewReplyRule<MsgSession4Reply>(&owner, request, kExtra);
  if (msg == nullptr) return nullptr;
  msg->result = result;
  msg->user_block_size = static_cast<u8>(sizeof(UserBlock));
  msg->session_id = session_id;
  FieldText::Copy(msg->server_name, sizeof(msg->server_name), server_name);
  UserBlock sent = block;
  std::memset(sent.password, 0, sizeof(sent.password));  // the password never travels back
  sent.user_name[sizeof(sent.user_name) - 1] = 0;
  std::memcpy(owner.get() + MsgSession4Reply::kFixedSize, &sent, sizeof(sent));
  std::memset(&sent, 0, sizeof(sent));
  return owner;
}

NetMsgPtr BuildMsgSession4ShortReply(const NetMsgHeader& request, u8 result) {
  NetMsgPtr owner;
  MsgSession4Reply* msg = NewConstructorReply<MsgSession4Reply>(&owner, request, 0);
  if (msg == nullptr) return nullptr;
  msg->result = result;
  return owner;
}

void WidenUserRecord204(const UserRecord204& record, UserBlock* block) {
  std::memset(block, 0, sizeof(*block));
  std::memcpy(block->user_name, record.user_name, sizeof(block->user_name));
  std::memcpy(block->password, record.password, sizeof(block->password));
  block->camera_mask0[0] = record.camera_mask0;
  block->rights = record.rights;
  block->camera_mask1[0] = record.camera_mask1;
  block->rights84 = record.rights72;
  block->rights106 = record.rights74;
  std::memcpy(block->rights108, record.rights76, sizeof(block->rights108));
}

bool ReadMsgSession4Reply(const NetMsg& msg, SessionLoginReply* out) {
  MsgSession4Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  SessionLoginReply got;
  got.result = fixed.result;
  got.user_block_size = fixed.user_block_size;
  got.session_id = fixed.session_id;
  if (!FieldText::Read(msg, offsetof(MsgSession4Reply, server_name), sizeof(fixed.server_name),
                       &got.server_name))
    return false;
  const u32 block_at = MsgSession4Reply::kFixedSize;
  if (fixed.user_block_size == sizeof(UserBlock)) {
    const u8* block = msg.At(block_at, sizeof(UserBlock));
    if (block == nullptr) return false;
    std::memcpy(&got.user_block, block, sizeof(UserBlock));
    got.has_user_block = true;
  } else if (fixed.user_block_size != 0) {
    const u8* record_bytes = msg.At(block_at, sizeof(UserRecord204));
    if (record_bytes == nullptr) return false;
    UserRecord204 record;
    std::memcpy(&record, record_bytes, sizeof(record));
    WidenUserRecord204(record, &got.user_block);
    got.has_user_block = true;
  }
  // A peer's block goes on to the host as C texts: keep both names terminated.
  got.user_block.user_name[sizeof(got.user_block.user_name) - 1] = 0;
  got.user_block.password[sizeof(got.user_block.password) - 1] = 0;
  *out = got;
  return true;
}

// --- 4/7 and 4/255 ----------------------------------------------------------------------

NetMsgPtr BuildMsgSession7Note(const QD_Time& time) {
  NetMsgPtr owner;
  MsgSession7Note* msg = NewRequest<MsgSession7Note>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->time = time;
  return owner;
}

NetMsgPtr BuildMsgSession255Note(const QD_Time& time) {
  NetMsgPtr owner;
  MsgSession255Note* msg = NewRequest<MsgSession255Note>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->time = time;
  return owner;
}

NetMsgPtr BuildKeepAliveForPeer(u8 peer_version, const QD_Time& time) {
  if (peer_version >= kSessionVersionSessionId) return BuildMsgSession7Note(time);
  if (peer_version >= kSessionVersionKeepAlive255) return BuildMsgSession255Note(time);
  return nullptr;
}

bool ReadSessionKeepAlive(const NetMsg& msg, QD_Time* time) {
  MsgSession7Note note;
  if (msg.Code() == MsgSession255Note::kCode) {
    MsgSession255Note old_note;
    if (!ReadFixed(msg, &old_note)) return false;
    *time = old_note.time;
    return true;
  }
  if (!ReadFixed(msg, &note)) return false;
  *time = note.time;
  return true;
}

// --- 4/11 -------------------------------------------------------------------------------

NetMsgPtr BuildMsgSession11Req() {
  NetMsgPtr owner;
  if (NewRequest<MsgSession11Req>(&owner, 0) == nullptr) return nullptr;
  return owner;
}

bool ReadMsgSession11Req(const NetMsg& msg) {
  MsgSession11Req fixed;
  return ReadFixed(msg, &fixed);
}

NetMsgPtr BuildMsgSession11Reply(const NetMsgHeader& request, i32 count, const char* block,
                                 u32 block_length) {
  NetMsgPtr owner;
  if (count < 1 || block == nullptr) {
    if (NewConstructorReply<MsgSession11Reply>(&owner, request, 0) == nullptr) return nullptr;
    return owner;
  }
  if (count > 0xFFFF) return nullptr;
  std::vector<std::string_view> names;
  const std::span<const u8> bytes(reinterpret_cast<const u8*>(block), block_length);
  if (!session_internal::SplitTexts(bytes, static_cast<u32>(count), &names)) return nullptr;
  MsgSession11Reply* msg = NewReplyRule<MsgSession11Reply>(&owner, request, block_length);
  if (msg == nullptr) return nullptr;
  msg->count = static_cast<u16>(count);
  std::memcpy(owner.get() + MsgSession11Reply::kFixedSize, block, block_length);
  return owner;
}

bool ReadMsgSession11Reply(const NetMsg& msg, SessionCameraList* out) {
  MsgSession11Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  SessionCameraList got;
  got.count = fixed.count;
  const u32 at = MsgSession11Reply::kFixedSize;
  got.block = std::span<const u8>(msg.Data() + at, msg.Extent() - at);
  if (!session_internal::SplitTexts(got.block, got.count, &got.names)) return false;
  *out = std::move(got);
  return true;
}

// --- 4/12 and 4/18 ----------------------------------------------------------------------

NetMsgPtr BuildMsgSession12Req() {
  NetMsgPtr owner;
  if (NewRequest<MsgSession12Req>(&owner, 0) == nullptr) return nullptr;
  return owner;
}

bool ReadMsgSession12Req(const NetMsg& msg) {
  MsgSession12Req fixed;
  return ReadFixed(msg, &fixed);
}

NetMsgPtr BuildMsgSession12Reply(const NetMsgHeader& request, const QD_Time& now,
                                 bool in_fall_back_hour) {
  NetMsgPtr owner;
  MsgSession12Reply* msg = NewReplyRule<MsgSession12Reply>(&owner, request, 0);
  if (msg == nullptr) return nullptr;
  msg->in_fall_back_hour = in_fall_back_hour ? 1 : 0;
  msg->time = now;
  return owner;
}

bool ReadMsgSession12Reply(const NetMsg& msg, u8* in_fall_back_hour, QD_Time* time) {
  MsgSession12Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  *in_fall_back_hour = fixed.in_fall_back_hour;
  *time = fixed.time;
  return true;
}

NetMsgPtr BuildMsgSession18Req(const QD_Time& time) {
  NetMsgPtr owner;
  MsgSession18Req* msg = NewRequest<MsgSession18Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->time = time;
  return owner;
}

bool ReadMsgSession18Req(const NetMsg& msg, QD_Time* time) {
  MsgSession18Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  *time = fixed.time;
  return true;
}

NetMsgPtr BuildMsgSession18Reply(const NetMsgHeader& request, u8 in_fall_back_hour) {
  NetMsgPtr owner;
  MsgSession18Reply* msg = NewConstructorReply<MsgSession18Reply>(&owner, request, 0);
  if (msg == nullptr) return nullptr;
  msg->in_fall_back_hour = in_fall_back_hour;
  return owner;
}

bool ReadMsgSession18Reply(const NetMsg& msg, u8* in_fall_back_hour) {
  MsgSession18Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  *in_fall_back_hour = fixed.in_fall_back_hour;
  return true;
}

// --- 4/13 and 4/14 ----------------------------------------------------------------------

NetMsgPtr BuildMsgSession13Req(u32 port, std::string_view host,
                               std::string_view scrambled_credential) {
  if (scrambled_credential.size() > kSessionMaxNvrCredentialBytes) return nullptr;
  const u32 n = static_cast<u32>(scrambled_credential.size());
  NetMsgPtr owner;
  MsgSession13Req* msg = NewRequest<MsgSession13Req>(&owner, n);
  if (msg == nullptr) return nullptr;
  msg->port = port;
  msg->credential_length = n;
  FieldText::Copy(msg->host, sizeof(msg->host), host);
  if (n > 0) std::memcpy(owner.get() + MsgSession13Req::kFixedSize, scrambled_credential.data(), n);
  return owner;
}

bool ReadMsgSession13Req(const NetMsg& msg, SessionNvrLoginRequest* out) {
  MsgSession13Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  SessionNvrLoginRequest got;
  if (!FieldText::Read(msg, offsetof(MsgSession13Req, host), sizeof(fixed.host), &got.host))
    return false;
  if (fixed.credential_length > kSessionMaxNvrCredentialBytes) return false;
  const u8* credential = msg.At(MsgSession13Req::kFixedSize, fixed.credential_length);
  if (credential == nullptr) return false;
  got.port = fixed.port;
  got.credential = std::string_view(reinterpret_cast<const char*>(credential),
                                    fixed.credential_length);
  *out = got;
  return true;
}

NetMsgPtr BuildMsgSession13Reply(const NetMsgHeader& request, u8 status, i32 session_id) {
  NetMsgPtr owner;
  MsgSession13Reply* msg = NewConstructorReply<MsgSession13Reply>(&owner, request, 0);
  if (msg == nullptr) return nullptr;
  msg->status = status;
  msg->session_id = session_id;
  return owner;
}

bool ReadMsgSession13Reply(const NetMsg& msg, u8* status, i32* session_id) {
  MsgSession13Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  *status = fixed.status;
  *session_id = fixed.session_id;
  return true;
}

NetMsgPtr BuildMsgSession14Req(i32 session_id) {
  NetMsgPtr owner;
  MsgSession14Req* msg = NewRequest<MsgSession14Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->session_id = session_id;
  return owner;
}

bool ReadMsgSession14Req(const NetMsg& msg, i32* session_id) {
  MsgSession14Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  *session_id = fixed.session_id;
  return true;
}
