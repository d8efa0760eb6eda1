// Builders and checked accessors of the session messages (category 4): handshake,
// key exchange and logins, keep-alives, server facts, file lists and log-record
// appends, with the camera-mask lists and the log-file numbers they use.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "protocol/net_msg.h"
#include "protocol/session_format.h"

// Ownership and lifetime
// ----------------------
// Every Build* returns a new message buffer (NetMsgPtr) that the caller owns:
// release() it to hand it to a send, which frees it with NetMsgFree when the
// send completes. A Build* returns null when memory runs out or when its inputs
// cannot be stated on the wire (a length past its field, a count past its list).
//
// Every Read* takes a NetMsg view of a received message and returns false,
// filling nothing it promises, unless the header is category 4 with the type's
// code, the message holds the fixed part and every count, length and text lies
// inside the message. Views it fills (string_view, span, pointers) point into
// the message buffer and are valid while that buffer lives unchanged.
//
// Reply forms: a builder marked "reply rule" makes the header from the request
// (NetMsgHeader::InitFromRequest); one marked "constructor form" makes a fresh
// category-4 header with the code and copies in the request's thread id and
// event value. Both carry the same identity to the requester.

// The dispatcher's check of a received category-4 request or note: a code of the
// catalogue below 21 (4/255 is never dispatched) and at least its fixed size;
// variable parts are checked by the readers.
bool CheckSessionRequest(const NetMsg& msg);

// A fresh category-4 header (code, size, flag 0) that takes the request's thread
// id and event value: the constructor form of a reply.
void InitSessionConstructorReply(NetMsgHeader* header, u8 code, u32 size,
                                 const NetMsgHeader& request);

// --- 4/0 codec handshake ------------------------------------------------------------

// With a codec table (kCodecTableWireSize bytes): 196 bytes, table flag 1 and
// `entry_count` entries; with null: 76 bytes, flag 0, count 0.
NetMsgPtr BuildMsgSession0Req(const u8* codec_table, u16 entry_count = kCodecTableEntries);

struct SessionHandshakeRequest {
  u8 version = 0;        // the sender's protocol version
  bool has_table = false;
  u16 entry_count = 0;
  // The sender's versions of entries 0..version_count-1: at most six, and only
  // those the message holds. Senders below version 25 send none (table ignored).
  i32 versions[kCodecTableEntries] = {};
  u32 version_count = 0;
};
bool ReadMsgSession0Req(const NetMsg& msg, SessionHandshakeRequest* out);

// One codec library that is newer on the server: its file size and full path.
struct SessionCodecEntry {
  u32 file_size;
  std::string_view path;  // no zero inside
};
// Reply rule: the program folder and its zero, the server kind and the m entries.
// Null for a folder over 65,535 bytes, more than 255 entries or a path holding a zero.
NetMsgPtr BuildMsgSession0Reply(const NetMsgHeader& request, std::string_view folder,
                                u8 server_kind, const SessionCodecEntry* entries, u32 count);

struct SessionHandshakeReply {
  u8 peer_version = 0;  // byte 0: the server's protocol version
  u8 server_kind = 0;
  std::string_view folder;
  u32 newer_count = 0;               // m
  const u8* sizes = nullptr;         // m u32 values (unaligned), null when m is 0
  std::span<const u8> path_block;    // the bytes after the sizes, to the end
  std::vector<std::string_view> paths;  // the m zero-terminated paths in it
  u32 Size(u32 i) const;
};
// Refuses a folder length past the end and m sizes or paths that do not all fit.
bool ReadMsgSession0Reply(const NetMsg& msg, SessionHandshakeReply* out);

// --- 4/1 camera name ----------------------------------------------------------------

NetMsgPtr BuildMsgSession1Req(u8 camera);
bool ReadMsgSession1Req(const NetMsg& msg, u8* camera);
// A MsgTextReply with code 1 (reply rule); an empty name gives length 0.
NetMsgPtr BuildMsgSession1Reply(const NetMsgHeader& request, std::string_view name);
bool ReadMsgSession1Reply(const NetMsg& msg, std::string_view* name);

// --- 4/2 path test --------------------------------------------------------------------

// Null for a path over 65,535 bytes.
NetMsgPtr BuildMsgSession2Req(std::string_view path);
// The whole path as sent (the handler takes at most kMaxPath - 1 bytes of it).
bool ReadMsgSession2Req(const NetMsg& msg, std::string_view* path);
// Constructor form.
NetMsgPtr BuildMsgSession2Reply(const NetMsgHeader& request, u8 result);
bool ReadMsgSession2Reply(const NetMsg& msg, u8* result);

// --- 4/3 key exchange -----------------------------------------------------------------

NetMsgPtr BuildMsgSession3Req();
bool ReadMsgSession3Req(const NetMsg& msg);
// With a key buffer of `length` bytes: reply rule, size 68 + length, and the key
// length field := length when `exported`, else 0 (the export failed after the
// buffer was made). Without one (null or 0): the 68-byte constructor form, length 0.
NetMsgPtr BuildMsgSession3Reply(const NetMsgHeader& request, const u8* key, u32 length,
                                bool exported = true);
// The key blob (empty when the server has none); refused when it runs past the end.
bool ReadMsgSession3Reply(const NetMsg& msg, std::span<const u8>* key);

// --- 4/4 login --------------------------------------------------------------------------

// Null for more than kSessionMaxCredentialBytes credential bytes.
NetMsgPtr BuildMsgSession4Req(u8 enciphered, u8 encoded, u8 login_option, u8 account_option,
                              std::span<const u8> credential);

struct SessionLoginRequest {
  u8 version = 0;
  u8 enciphered = 0;
  u8 encoded = 0;
  u8 login_option = 0;  // read from senders of version 15 on, else 0
  u8 account_option = 0;
  std::span<const u8> credential;
  bool IsUserKey() const { return (login_option & kLoginOptionUserKey) != 0; }
  bool WantsSession() const { return (login_option & kLoginOptionSession) != 0; }
};
// Refuses a credential length past the end or above kSessionMaxCredentialBytes.
bool ReadMsgSession4Req(const NetMsg& msg, SessionLoginRequest* out);

// Splits a login text "user:password" at its first colon (the text ends at its
// first zero byte, as a C text would). Without a colon the whole text is the user
// and the password is empty. False when the user or the password is longer than
// kUserNameMax; the outs are set only on success.
bool SplitLoginCredential(std::string_view text, std::string_view* user,
                          std::string_view* password);

// Splits a storage-system login text "user:password" or "user:password:extra"
// (the extra part is all after the second colon); without any colon the user is
// empty and the whole text is the password. False when a part is longer than
// kNvrCredentialPartMax.
bool SplitNvrCredential(std::string_view text, std::string_view* user,
                        std::string_view* password, std::string_view* extra);

// Full form, reply rule, 340 bytes: the result, size byte 236, the session id,
// the server name (cut to 35 bytes) and the user block with its password zeroed.
NetMsgPtr BuildMsgSession4Reply(const NetMsgHeader& request, u8 result, i16 session_id,
                                std::string_view server_name, const UserBlock& block);
// Short form, constructor form, 104 bytes: the result only.
NetMsgPtr BuildMsgSession4ShortReply(const NetMsgHeader& request, u8 result);

struct SessionLoginReply {
  u8 result = 0;
  u8 user_block_size = 0;
  i16 session_id = 0;
  std::string_view server_name;
  bool has_user_block = false;
  // The user block, widened from the old 204-byte record when the size byte is
  // not 236; its user and password fields are always terminated.
  UserBlock user_block = {};
};
// A size byte of 0 means no block (short form); 236 needs the 340-byte form and
// any other value the old 308-byte form. The server name must be terminated.
bool ReadMsgSession4Reply(const NetMsg& msg, SessionLoginReply* out);

// The old record in the new block: names and the five words moved to their places.
void WidenUserRecord204(const UserRecord204& record, UserBlock* block);

// --- 4/5 object-index files and 4/6 log files ---------------------------------------------

struct SessionTimeRange {
  u8 camera_index = 0;  // 4/5 only
  QD_Time from;
  QD_Time to;
};
NetMsgPtr BuildMsgSession5Req(u8 camera_index, const QD_Time& from, const QD_Time& to);
bool ReadMsgSession5Req(const NetMsg& msg, SessionTimeRange* out);
NetMsgPtr BuildMsgSession6Req(const QD_Time& from, const QD_Time& to);
bool ReadMsgSession6Req(const NetMsg& msg, SessionTimeRange* out);

struct SessionObjIdxEntry {
  QD_Time time;  // year, month, day, hour and minute of the file
  u32 size;
};
// Reply rule with n entries and the folder (cut to 255 bytes); with none the
// 324-byte constructor form, count 0 and an empty folder.
NetMsgPtr BuildMsgSession5Reply(const NetMsgHeader& request, std::string_view folder,
                                const SessionObjIdxEntry* entries, u32 count);

struct SessionObjIdxList {
  std::string_view folder;
  u32 count = 0;
  const u8* area = nullptr;  // n times then n sizes
  QD_Time Time(u32 i) const;
  u32 Size(u32 i) const;
};
// Refuses a count whose entries do not all fit and an unterminated folder.
bool ReadMsgSession5Reply(const NetMsg& msg, SessionObjIdxList* out);

// Where a client finds a listed object-index file: the folder
// "%s\%04d-%02d-%02d\" (the reply's folder, year, month, day) and the name
// "%02d-%02d.dat" (hour, minute).
std::string SessionObjIdxFileFolder(std::string_view folder, const QD_Time& time);
std::string SessionObjIdxFileName(const QD_Time& time);

struct SessionLogFileEntry {
  u32 number;  // SessionLogFileNumber of the file name
  u32 size;
};
// Reply rule with n entries and the folder (cut to 255 bytes); with none the
// 324-byte constructor form with count 0. Null for more than 65,535 entries.
NetMsgPtr BuildMsgSession6Reply(const NetMsgHeader& request, std::string_view folder,
                                const SessionLogFileEntry* entries, u32 count);

struct SessionLogFileList {
  std::string_view folder;
  u32 count = 0;
  const u8* area = nullptr;  // n numbers then n sizes
  u32 Number(u32 i) const;
  u32 Size(u32 i) const;
};
bool ReadMsgSession6Reply(const NetMsg& msg, SessionLogFileList* out);

// The number a 4/6 reply gives a file, from its name (any case): "backup" +
// the number in characters 6-9; "delete" 10,000 + characters 6-9; "merge"
// 20,000 + characters 5-8; "pos" 100,000,000 + characters 3-10; "sys" characters
// 3-10; tested in that order; any other name 0. A slice is read as its leading
// decimal digits (none gives 0).
u32 SessionLogFileNumber(std::string_view file_name);
// The file name a client makes of a number: below 10,000 "Backup%04d.log",
// below 20,000 "Delete%04d.log", below 30,000 "Merge%04d.log", below 100,000,000
// "Sys%08d.mdb", else "Pos%08d.mdb" (each with its base taken off).
std::string SessionLogFileName(u32 number);

// --- 4/7 and 4/255 keep-alives ----------------------------------------------------------------

NetMsgPtr BuildMsgSession7Note(const QD_Time& time);
NetMsgPtr BuildMsgSession255Note(const QD_Time& time);
// The keep-alive a client sends a server of `peer_version`: 4/7 from version
// 32, 4/255 from version 5, none (null) below.
NetMsgPtr BuildKeepAliveForPeer(u8 peer_version, const QD_Time& time);
// Reads 4/7 or 4/255.
bool ReadSessionKeepAlive(const NetMsg& msg, QD_Time* time);

// --- Log-record appends: 4/8, 4/9, 4/10 and 4/15, 4/16, 4/17 ----------------------------------

enum class SessionLogKind : u8 { kBackup = 0, kDelete = 1, kMerge = 2 };

// The fields a log-record append carries (the user is never sent).
struct SessionLogRecordFields {
  std::string_view target;  // backup and merge: where it went; empty for delete
  u32 value1 = 0;           // log-database files (backup), files (delete), audio value (merge)
  u32 value2 = 0;           // object-index files (backup); 0 otherwise
  u64 camera_mask = 0;      // bit n - 1 = camera n; the older forms carry bits 0..31
  QD_Time times[3];         // selected time, start, end
};

// Each builder is null when memory runs out and, for backup and merge, when the
// target is empty or longer than kSessionMaxPathText. 16-bit fields take the
// low 16 bits of their value.
NetMsgPtr BuildMsgSession8Req(const SessionLogRecordFields& fields);
NetMsgPtr BuildMsgSession9Req(const SessionLogRecordFields& fields);
NetMsgPtr BuildMsgSession10Req(const SessionLogRecordFields& fields);
NetMsgPtr BuildMsgSession15Req(const SessionLogRecordFields& fields);
NetMsgPtr BuildMsgSession16Req(const SessionLogRecordFields& fields);
NetMsgPtr BuildMsgSession17Req(const SessionLogRecordFields& fields);
// The form a peer of `peer_version` understands: backup 4/15 from version 25,
// else 4/8; delete 4/16 from 25, else 4/9; merge 4/17 from 25, 4/10 from 7, else
// none (null).
NetMsgPtr BuildSessionLogRecord(SessionLogKind kind, u8 peer_version,
                                const SessionLogRecordFields& fields);

// Reads any of the six forms into the fields, the newer camera lists turned back
// into a mask. Refuses a path or camera list past the end, a camera count above
// 64 and a target longer than kSessionMaxPathText. Camera numbers outside 1..64
// set no bit.
bool ReadSessionLogRecord(const NetMsg& msg, SessionLogKind* kind,
                          SessionLogRecordFields* fields);

// The camera list of a mask: for every set bit i from bit 0 up, the camera
// number i + 1, ascending. Returns the count (0..64).
u32 SessionCameraListFromMask(u64 mask, u16 (&list)[kSessionMaxCameras]);
// The mask of a list of `count` little-endian u16 camera numbers at `list`;
// numbers outside 1..64 set no bit.
u64 SessionCameraMaskFromList(const u8* list, u32 count);

// --- 4/11 camera list ------------------------------------------------------------------

NetMsgPtr BuildMsgSession11Req();
bool ReadMsgSession11Req(const NetMsg& msg);
// Reply rule with the count and the name block (n zero-terminated names); with a
// count below 1 the 80-byte constructor form with count 0. Null for a count over
// 65,535 or a block that does not hold `count` terminated names.
NetMsgPtr BuildMsgSession11Reply(const NetMsgHeader& request, i32 count, const char* block,
                                 u32 block_length);

struct SessionCameraList {
  u16 count = 0;
  std::span<const u8> block;           // from 80 to the end
  std::vector<std::string_view> names; // the first `count` names of the block
};
// Refuses a count whose names are not all terminated inside the message.
bool ReadMsgSession11Reply(const NetMsg& msg, SessionCameraList* out);

// --- 4/12 server time and 4/18 fall-back hour test ----------------------------------------

NetMsgPtr BuildMsgSession12Req();
bool ReadMsgSession12Req(const NetMsg& msg);
// Reply rule: the server's local time and whether it lies in the fall-back hour.
NetMsgPtr BuildMsgSession12Reply(const NetMsgHeader& request, const QD_Time& now,
                                 bool in_fall_back_hour);
bool ReadMsgSession12Reply(const NetMsg& msg, u8* in_fall_back_hour, QD_Time* time);

NetMsgPtr BuildMsgSession18Req(const QD_Time& time);
bool ReadMsgSession18Req(const NetMsg& msg, QD_Time* time);
// Constructor form.
NetMsgPtr BuildMsgSession18Reply(const NetMsgHeader& request, u8 in_fall_back_hour);
bool ReadMsgSession18Reply(const NetMsg& msg, u8* in_fall_back_hour);

// --- 4/13 storage-system login and 4/14 leave notice -------------------------------------

// The host (cut to 259 bytes) and the scrambled credential; null when the
// credential is longer than kSessionMaxNvrCredentialBytes.
NetMsgPtr BuildMsgSession13Req(u32 port, std::string_view host,
                               std::string_view scrambled_credential);

struct SessionNvrLoginRequest {
  u32 port = 0;
  std::string_view host;
  std::string_view credential;  // still scrambled
};
// Refuses an unterminated host and a credential past the end or above
// kSessionMaxNvrCredentialBytes.
bool ReadMsgSession13Req(const NetMsg& msg, SessionNvrLoginRequest* out);
// Constructor form.
NetMsgPtr BuildMsgSession13Reply(const NetMsgHeader& request, u8 status, i32 session_id);
bool ReadMsgSession13Reply(const NetMsg& msg, u8* status, i32* session_id);

NetMsgPtr BuildMsgSession14Req(i32 session_id);
bool ReadMsgSession14Req(const NetMsg& msg, i32* session_id);

// --- 4/19 bookmarks -----------------------------------------------------------------------

NetMsgPtr BuildMsgSession19Req(u8 selector);
bool ReadMsgSession19Req(const NetMsg& msg, u8* selector);
// Reply rule, the bookmark form: the whole block zeroed, the text (cut to 255
// bytes), n values at 324 and the n names of `names` (back to back, each
// zero-terminated). When either list is missing the reply is 324 bytes with count
// 0. Null for a count over 65,535 or a name block that does not hold n names.
NetMsgPtr BuildMsgSession19Reply(const NetMsgHeader& request, const char* text, u32 count,
                                 const char* names, u32 names_length, const u32* values);

struct SessionBookmarkList {
  std::string_view text;
  u16 count = 0;
  const u8* values = nullptr;  // n u32 values at 324 (unaligned); null when n is 0
  const u8* names_start = nullptr;  // 4n bytes after 324; null when n is 0
  std::vector<std::string_view> names;
  u32 Value(u32 i) const;
};
// Refuses a count whose values or names do not all lie inside the message.
bool ReadMsgSession19Reply(const NetMsg& msg, SessionBookmarkList* out);
