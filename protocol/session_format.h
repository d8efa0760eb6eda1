// The session messages (category 4): every layout byte by byte on top of the 64-byte
// NetMsgHeader, the catalogue of codes with their fixed sizes, the peer-version
// thresholds of the newer forms, the user block of the login reply and the log-file numbers.
#pragma once

#include <cstddef>

#include "QDLQLServer.h"  // UserBlock, UserRecord204
#include "core/qd_time.h"
#include "core/qd_types.h"
#include "media/codec_version_table.h"
#include "protocol/net_msg.h"
#include "protocol/net_msg_format.h"

// --- Peer versions --------------------------------------------------------------
//
// Byte 0 of a header is the sender's protocol version. A reader takes a field
// that a newer peer added only from a sender at or above its version (an older
// sender's field is taken as 0); a client picks a request form by the version
// the server gave in its handshake reply.
inline constexpr u8 kSessionVersionOldScramble = 2;    // plain login text scrambled from here
inline constexpr u8 kSessionVersionKeepAlive255 = 5;   // keep-alive 4/255 from here ...
inline constexpr u8 kSessionVersionMergeRecord = 7;    // merge record 4/10 from here
inline constexpr u8 kSessionVersionUserKey = 15;       // login option byte, 4/11, 4/13
inline constexpr u8 kSessionVersionLogin = 25;         // login, codec table, 4/15 to 4/17
inline constexpr u8 kSessionVersionLogFileList = 27;   // 4/6
inline constexpr u8 kSessionVersionSessionId = 32;     // login session ids; ... 4/7 from here
inline constexpr u8 kSessionVersionBookmarks = 40;     // 4/19

// --- Limits ---------------------------------------------------------------------

// The wire form of a CodecVersionTable: six i32 versions, then six 16-byte times.
inline constexpr u32 kCodecTableWireSize = 120;
inline constexpr u32 kCodecTableEntries = 6;
static_assert(kCodecTableWireSize == kCodecWireBytes && kCodecTableEntries == kCodecEntryCount,
              "the handshake carries the codec table's wire form");
// Texts that name paths (log-record targets) hold at most this many bytes.
inline constexpr u32 kSessionMaxPathText = kMaxPath - 1;
// Login credential bytes: plain and scrambled texts are far shorter; enciphered
// ones are one RSA block of the server's key (up to 8192-bit keys).
inline constexpr u32 kSessionMaxCredentialBytes = 1024;
// Storage-system login credential: the scrambled text, at most this many bytes.
inline constexpr u32 kSessionMaxNvrCredentialBytes = kMaxPath - 1;
// User name and password in a UserBlock: 32 characters and a terminator.
inline constexpr u32 kUserNameMax = 32;
// Each part of a storage-system credential: at most 35 characters.
inline constexpr u32 kNvrCredentialPartMax = 35;
// Camera lists of the newer log-record forms: one number (1..64) per set bit.
inline constexpr u32 kSessionMaxCameras = 64;

// --- UserBlock ------------------------------------------------------------------
//
// UserBlock (236 bytes) and the older UserRecord204 (204 bytes) are the host's
// types too; they are defined once, in the public header. The block travels in
// the login reply (password zero-filled); old servers sent the record.

inline constexpr u16 kUserRightLogin = 0x0100;
inline constexpr u16 kUserRightOption5 = 0x0010;

// --- Layouts --------------------------------------------------------------------
//
// Each struct is the fixed part of one message type (header included); its
// variable part, if any, follows at kFixedSize and its length is stated by a
// field of the fixed part. Variable parts hold no terminator unless said so.
// Times are QD_Time (16 bytes, SYSTEMTIME order). kCode and kFlag are the
// header's code and flag byte.

// 4/0 codec handshake. Variable: the 120-byte codec table when table_flag is 1.
struct MsgSession0Req {
  NetMsgHeader header;
  u8 table_flag;    // 64: 1 when a codec table follows
  u8 zero65;        // 65
  u16 entry_count;  // 66: codec entries n; the server reads versions 0..n-1 (at most 6)
  u32 zero68;       // 68
  u32 zero72;       // 72
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 76;
};

// Answer to 4/0. Variable at 68: the program folder (f bytes) and a zero, m u32
// file sizes, then m zero-terminated full paths back to back.
struct MsgSession0Reply {
  NetMsgHeader header;
  u16 folder_length;  // 64: f
  u8 server_kind;     // 66: 0x63 ('c') for a storage-mode server, else 0
  u8 newer_count;     // 67: m, codec libraries newer on the server
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 68;  // the folder's terminator makes 69 the least
};
inline constexpr u8 kSessionServerKindStorage = 0x63;

// 4/1 camera name. Answer: a MsgTextReply with code 1.
struct MsgSession1Req {
  NetMsgHeader header;
  u8 camera;       // 64: camera number
  u8 zero65[3];    // 65
  static constexpr u8 kCode = 1;
  static constexpr u32 kFixedSize = 68;
};

// 4/2 path test. Variable at 68: the path (n bytes).
struct MsgSession2Req {
  NetMsgHeader header;
  u16 path_length;  // 64: n
  u16 zero66;       // 66
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 68;
};

struct MsgSession2Reply {
  NetMsgHeader header;
  u8 result;       // 64: 1 the path exists, 0 not
  u8 zero65[3];    // 65
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 68;
};

// 4/3 key exchange: the header alone.
struct MsgSession3Req {
  NetMsgHeader header;
  static constexpr u8 kCode = 3;
  static constexpr u32 kFixedSize = 64;
};

// Answer to 4/3. Variable at 68: the public-key blob (k bytes).
struct MsgSession3Reply {
  NetMsgHeader header;
  u32 key_length;  // 64: k; 0 when no key could be made or exported
  static constexpr u8 kCode = 3;
  static constexpr u32 kFixedSize = 68;
};

// 4/4 login. Variable at 72: the credential bytes (n).
struct MsgSession4Req {
  NetMsgHeader header;
  u8 enciphered;         // 64: credential enciphered with the server's public key
  u8 encoded;            // 65: credential text scrambled (ScrambleToHex)
  u8 login_option;       // 66: bit 0 user-key login, bit 1 asks for a session id (from version 15)
  u8 account_option;     // 67: 5 selects the option-5 account check
  u32 credential_length; // 68: n
  static constexpr u8 kCode = 4;
  static constexpr u32 kFixedSize = 72;
};
inline constexpr u8 kLoginOptionUserKey = 0x01;
inline constexpr u8 kLoginOptionSession = 0x02;

// Answer to 4/4: the short form (104 bytes) or the full form (340 bytes: the
// user block follows); old servers sent a 204-byte UserRecord204 (308 bytes).
struct MsgSession4Reply {
  NetMsgHeader header;
  u8 result;             // 64: 1 accepted, 0 refused, 2 no record / storage 3, 3 version below 25
  u8 user_block_size;    // 65: 236 full form, 204 old form, 0 short form
  i16 session_id;        // 66: -1 none; 0 in the short form
  char server_name[36];  // 68: zero-terminated; zero in the short form
  static constexpr u8 kCode = 4;
  static constexpr u32 kFixedSize = 104;
  static constexpr u32 kFullSize = 104 + sizeof(UserBlock);
  static constexpr u32 kOldSize = 104 + sizeof(UserRecord204);
};
inline constexpr u8 kLoginResultRefused = 0;
inline constexpr u8 kLoginResultAccepted = 1;
inline constexpr u8 kLoginResultNoRecord = 2;
inline constexpr u8 kLoginResultVersionTooOld = 3;

// 4/5 object-index files.
struct MsgSession5Req {
  NetMsgHeader header;
  u8 camera_index;  // 64: 0 = camera 1
  u8 zero65;        // 65
  u16 zero66;       // 66
  QD_Time from;     // 68
  QD_Time to;       // 84
  static constexpr u8 kCode = 5;
  static constexpr u32 kFixedSize = 100;
};

// Answer to 4/5. Variable at 324: n times (16 bytes), then n u32 file sizes.
struct MsgSession5Reply {
  NetMsgHeader header;
  u32 count;         // 64: n
  char folder[256];  // 68: the camera's object-index folder, no trailing backslash
  static constexpr u8 kCode = 5;
  static constexpr u32 kFixedSize = 324;
  static constexpr u32 kEntryBytes = 16 + 4;
};

// 4/6 log files.
struct MsgSession6Req {
  NetMsgHeader header;
  QD_Time from;  // 64
  QD_Time to;    // 80
  static constexpr u8 kCode = 6;
  static constexpr u32 kFixedSize = 96;
};

// Answer to 4/6, the MsgListReply header. Variable at 324: n u32 file numbers
// (see SessionLogFileNumber), then n u32 file sizes.
struct MsgSession6Reply {
  NetMsgHeader header;
  u16 count;         // 64: n
  u16 zero66;        // 66
  char folder[256];  // 68: the folder of the files, ending in a backslash
  static constexpr u8 kCode = 6;
  static constexpr u32 kFixedSize = 324;
  static constexpr u32 kEntryBytes = 4 + 4;
};

// 4/7 keep-alive (both directions) and 4/255, its old form for peers of
// versions 5 to 31 (it fails every receiver's code check).
struct MsgSession7Note {
  NetMsgHeader header;
  QD_Time time;  // 64: the sender's local time
  static constexpr u8 kCode = 7;
  static constexpr u32 kFixedSize = 80;
};
struct MsgSession255Note {
  NetMsgHeader header;
  QD_Time time;  // 64
  static constexpr u8 kCode = 255;
  static constexpr u32 kFixedSize = 80;
};

// 4/8 backup record, older form. Variable at 124: the target path (n bytes).
struct MsgSession8Req {
  NetMsgHeader header;
  u16 path_length;      // 64: n
  u16 db_files;         // 66: number of log-database files (low 16 bits)
  u32 camera_mask_low;  // 68: cameras 1..32
  u32 objidx_files;     // 72: number of object-index files
  QD_Time times[3];     // 76, 92, 108: selected time, start, end
  static constexpr u8 kCode = 8;
  static constexpr u32 kFixedSize = 124;
};

// 4/9 delete record, older form; no variable part.
struct MsgSession9Req {
  NetMsgHeader header;
  u32 camera_mask_low;  // 64
  u32 files;            // 68: number of files
  QD_Time times[3];     // 72, 88, 104
  static constexpr u8 kCode = 9;
  static constexpr u32 kFixedSize = 120;
};

// 4/10 merge record, older form. Variable at 120: the target path (n bytes).
struct MsgSession10Req {
  NetMsgHeader header;
  u16 path_length;      // 64: n
  u16 audio;            // 66: audio value (low 16 bits)
  u32 camera_mask_low;  // 68
  QD_Time times[3];     // 72, 88, 104
  static constexpr u8 kCode = 10;
  static constexpr u32 kFixedSize = 120;
};

// 4/11 camera list.
struct MsgSession11Req {
  NetMsgHeader header;
  u32 zero64[4];  // 64
  static constexpr u8 kCode = 11;
  static constexpr u32 kFixedSize = 80;
};

// Answer to 4/11. Variable at 80: n zero-terminated display names back to back.
struct MsgSession11Reply {
  NetMsgHeader header;
  u16 count;       // 64: n
  u8 zero66[14];   // 66
  static constexpr u8 kCode = 11;
  static constexpr u32 kFixedSize = 80;
};

// 4/12 server time.
struct MsgSession12Req {
  NetMsgHeader header;
  u32 zero64[2];  // 64
  static constexpr u8 kCode = 12;
  static constexpr u32 kFixedSize = 72;
};

struct MsgSession12Reply {
  NetMsgHeader header;
  u8 in_fall_back_hour;  // 64: 1 inside the repeated hour after the clock went back
  u8 zero65[7];          // 65
  QD_Time time;          // 72: the server's local time
  static constexpr u8 kCode = 12;
  static constexpr u32 kFixedSize = 88;
};

// 4/13 storage-system login. Variable at 336: the scrambled credential (n bytes).
struct MsgSession13Req {
  NetMsgHeader header;
  u32 port;               // 64
  u32 credential_length;  // 68: n
  u32 zero72;             // 72
  char host[260];         // 76: zero-terminated
  static constexpr u8 kCode = 13;
  static constexpr u32 kFixedSize = 336;
};

struct MsgSession13Reply {
  NetMsgHeader header;
  u8 status;        // 64: 0 logged in, 1 talker gave 3, 2 talker gave 2, 5 other
  u8 zero65[3];     // 65
  i32 session_id;   // 68: the talker's id with status 0, else -1
  static constexpr u8 kCode = 13;
  static constexpr u32 kFixedSize = 72;
};

// 4/14 leave notice (one-way).
struct MsgSession14Req {
  NetMsgHeader header;
  i32 session_id;  // 64
  u32 zero68;      // 68
  static constexpr u8 kCode = 14;
  static constexpr u32 kFixedSize = 72;
};

// 4/15 backup record, newer form. Variable at 128: c u16 camera numbers, then
// the target path (n bytes).
struct MsgSession15Req {
  NetMsgHeader header;
  u16 path_length;   // 64: n
  u16 db_files;      // 66
  u32 objidx_files;  // 68
  u32 camera_count;  // 72: c
  u32 zero76;        // 76
  QD_Time times[3];  // 80, 96, 112
  static constexpr u8 kCode = 15;
  static constexpr u32 kFixedSize = 128;
};

// 4/16 delete record, newer form. Variable at 120: c u16 camera numbers.
struct MsgSession16Req {
  NetMsgHeader header;
  u32 camera_count;  // 64: c
  u32 files;         // 68
  QD_Time times[3];  // 72, 88, 104
  static constexpr u8 kCode = 16;
  static constexpr u32 kFixedSize = 120;
};

// 4/17 merge record, newer form. Variable at 120: c u16 camera numbers, then the
// target path (n bytes).
struct MsgSession17Req {
  NetMsgHeader header;
  u16 path_length;   // 64: n
  u16 audio;         // 66
  u32 camera_count;  // 68: c
  QD_Time times[3];  // 72, 88, 104
  static constexpr u8 kCode = 17;
  static constexpr u32 kFixedSize = 120;
};

// 4/18 daylight fall-back hour test.
struct MsgSession18Req {
  NetMsgHeader header;
  u32 zero64;    // 64
  QD_Time time;  // 68: the time to test
  static constexpr u8 kCode = 18;
  static constexpr u32 kFixedSize = 84;
};

struct MsgSession18Reply {
  NetMsgHeader header;
  u8 in_fall_back_hour;  // 64
  u8 zero65[7];          // 65
  static constexpr u8 kCode = 18;
  static constexpr u32 kFixedSize = 72;
};

// 4/19 bookmarks. Answer: the bookmark form of MsgListReply (n u32 sizes at 324,
// then n zero-terminated file names).
struct MsgSession19Req {
  NetMsgHeader header;
  u8 selector;     // 64
  u8 zero65[3];    // 65
  static constexpr u8 kCode = 19;
  static constexpr u32 kFixedSize = 68;
};
using MsgSession19Reply = MsgListReply;

// Offsets that peers depend on.
static_assert(offsetof(MsgSession0Req, entry_count) == 66);
static_assert(offsetof(MsgSession0Reply, newer_count) == 67);
static_assert(offsetof(MsgSession4Req, account_option) == 67);
static_assert(offsetof(MsgSession4Req, credential_length) == 68);
static_assert(offsetof(MsgSession4Reply, session_id) == 66);
static_assert(offsetof(MsgSession4Reply, server_name) == 68);
static_assert(offsetof(MsgSession5Req, from) == 68 && offsetof(MsgSession5Req, to) == 84);
static_assert(offsetof(MsgSession5Reply, folder) == 68);
static_assert(offsetof(MsgSession6Req, to) == 80);
static_assert(offsetof(MsgSession6Reply, folder) == 68);
static_assert(offsetof(MsgSession7Note, time) == 64);
static_assert(offsetof(MsgSession8Req, objidx_files) == 72 && offsetof(MsgSession8Req, times) == 76);
static_assert(offsetof(MsgSession9Req, files) == 68 && offsetof(MsgSession9Req, times) == 72);
static_assert(offsetof(MsgSession10Req, camera_mask_low) == 68 && offsetof(MsgSession10Req, times) == 72);
static_assert(offsetof(MsgSession12Reply, time) == 72);
static_assert(offsetof(MsgSession13Req, host) == 76);
static_assert(offsetof(MsgSession13Reply, session_id) == 68);
static_assert(offsetof(MsgSession15Req, camera_count) == 72 && offsetof(MsgSession15Req, times) == 80);
static_assert(offsetof(MsgSession16Req, files) == 68 && offsetof(MsgSession16Req, times) == 72);
static_assert(offsetof(MsgSession17Req, camera_count) == 68 && offsetof(MsgSession17Req, times) == 72);
static_assert(offsetof(MsgSession18Req, time) == 68);

// --- The catalogue ----------------------------------------------------------------
//
// One row per code: the request or note, its fixed size and flag, and the fixed
// size of its answer (0 = none). The dispatcher's size check, the type names and
// the size asserts below are all made from this one table.
//
//   X(code, request type, fixed size, flag, answer fixed size)
#define QD_SESSION_CATALOGUE(X)                 \
  X(0, MsgSession0Req, 76, 1, 68)               \
  X(1, MsgSession1Req, 68, 1, 68)               \
  X(2, MsgSession2Req, 68, 1, 68)               \
  X(3, MsgSession3Req, 64, 1, 68)               \
  X(4, MsgSession4Req, 72, 1, 104)              \
  X(5, MsgSession5Req, 100, 1, 324)             \
  X(6, MsgSession6Req, 96, 1, 324)              \
  X(7, MsgSession7Note, 80, 0, 0)               \
  X(8, MsgSession8Req, 124, 0, 0)               \
  X(9, MsgSession9Req, 120, 0, 0)               \
  X(10, MsgSession10Req, 120, 0, 0)             \
  X(11, MsgSession11Req, 80, 1, 80)             \
  X(12, MsgSession12Req, 72, 1, 88)             \
  X(13, MsgSession13Req, 336, 1, 72)            \
  X(14, MsgSession14Req, 72, 0, 0)              \
  X(15, MsgSession15Req, 128, 0, 0)             \
  X(16, MsgSession16Req, 120, 0, 0)             \
  X(17, MsgSession17Req, 120, 0, 0)             \
  X(18, MsgSession18Req, 84, 1, 72)             \
  X(19, MsgSession19Req, 68, 1, 324)            \
  X(255, MsgSession255Note, 80, 0, 0)

struct SessionMsgInfo {
  u8 code;
  const char* name;   // the request or note type
  u32 fixed_size;
  u8 flag;            // kNetFlagWantReply when the sender waits for an answer
  u32 answer_size;    // fixed size of the answer, 0 for one-way requests and notes
};

#define QD_SESSION_INFO_ROW(code, type, size, flag, answer) {code, #type, size, flag, answer},
inline constexpr SessionMsgInfo kSessionMsgTable[] = {QD_SESSION_CATALOGUE(QD_SESSION_INFO_ROW)};
#undef QD_SESSION_INFO_ROW

#define QD_SESSION_SIZE_CHECK(code_, type, size, flag, answer)             \
  static_assert(sizeof(type) == (size) && type::kFixedSize == (size),       \
                #type " size differs from the catalogue");                  \
  static_assert(type::kCode == (code_), #type " code differs from the catalogue");
QD_SESSION_CATALOGUE(QD_SESSION_SIZE_CHECK)
#undef QD_SESSION_SIZE_CHECK

static_assert(sizeof(MsgSession0Reply) == MsgSession0Reply::kFixedSize);
static_assert(sizeof(MsgSession2Reply) == MsgSession2Reply::kFixedSize);
static_assert(sizeof(MsgSession3Reply) == MsgSession3Reply::kFixedSize);
static_assert(sizeof(MsgSession4Reply) == MsgSession4Reply::kFixedSize);
static_assert(sizeof(MsgSession5Reply) == MsgSession5Reply::kFixedSize);
static_assert(sizeof(MsgSession6Reply) == MsgSession6Reply::kFixedSize);
static_assert(sizeof(MsgSession11Reply) == MsgSession11Reply::kFixedSize);
static_assert(sizeof(MsgSession12Reply) == MsgSession12Reply::kFixedSize);
static_assert(sizeof(MsgSession13Reply) == MsgSession13Reply::kFixedSize);
static_assert(sizeof(MsgSession18Reply) == MsgSession18Reply::kFixedSize);

// The catalogue row of a code, or null for a code this category does not have.
constexpr const SessionMsgInfo* FindSessionMsgInfo(u8 code) {
  for (const SessionMsgInfo& info : kSessionMsgTable) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

// The flag byte of a code's request or note; 0xFF for a code not in the catalogue.
constexpr u8 SessionMsgFlag(u8 code) {
  for (const SessionMsgInfo& info : kSessionMsgTable) {
    if (info.code == code) return info.flag;
  }
  return 0xFF;
}

// --- Log-file numbers of 4/6 --------------------------------------------------------
//
// The reply to 4/6 names each file by a number:
//   backup log b      -> b                 "Backup%04d.log"   (0..9,999)
//   delete log d      -> 10,000 + d        "Delete%04d.log"   (10,000..19,999)
//   merge log g       -> 20,000 + g        "Merge%04d.log"    (20,000..29,999)
//   system database s -> s                 "Sys%08d.mdb"      (30,000..99,999,999)
//   POS database p    -> 100,000,000 + p   "Pos%08d.mdb"
inline constexpr u32 kLogFileNumberDelete = 10000;
inline constexpr u32 kLogFileNumberMerge = 20000;
inline constexpr u32 kLogFileNumberSys = 30000;
inline constexpr u32 kLogFileNumberPos = 100000000;
