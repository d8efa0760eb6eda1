// The file messages (category 1) and folder-search messages (category 2): every
// layout byte by byte on top of the 64-byte NetMsgHeader, the 296-byte status
// record, the catalogue of codes with their fixed sizes, and the limits readers apply.
#pragma once

#include <cstddef>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "protocol/net_msg_format.h"

// --- Limits ---------------------------------------------------------------------

// A path or pattern holds at most this many bytes (a receiver terminates it in a
// 260-byte buffer); longer ones are refused, never cut.
inline constexpr u32 kFileMaxPathText = kMaxPath - 1;
// One read (1/2) answers at most this many bytes, whatever the count asked for.
inline constexpr u32 kFileMaxReadCount = 4u << 20;
// Pieces of a file download (1/12) and of the web player package (1/17).
inline constexpr u32 kFileFetchPiece = 5000;
inline constexpr u32 kFilePackagePiece = 8000;
// The peer versions from which the streamed requests exist.
inline constexpr i32 kFileVersionFetch = 8;
inline constexpr i32 kFileVersionObjectIndex = 25;
inline constexpr i32 kFileVersionObjectIndexList = 33;

// --- The status record ------------------------------------------------------------
//
// The framework's 296-byte file status: three times in seconds since 1970 UTC,
// the size, the attribute bits (1 read-only, 2 hidden, 4 system, 8 volume or
// temporary, 16 folder, 32 archive) and the zero-terminated full path.
struct FileStatusRecord {
  i64 creation_time;      // 0
  i64 modification_time;  // 8
  i64 access_time;        // 16
  u64 size;               // 24
  u8 attribute;           // 32
  u8 pad33;               // 33
  char full_path[260];    // 34: zero-terminated
  u8 pad294[2];           // 294
};
static_assert(sizeof(FileStatusRecord) == 296);
static_assert(offsetof(FileStatusRecord, size) == 24 && offsetof(FileStatusRecord, attribute) == 32 &&
              offsetof(FileStatusRecord, full_path) == 34);

// --- Layouts of category 1 ------------------------------------------------------------
//
// Each struct is the fixed part of one message type (header included); a
// variable part follows at kFixedSize and its length is stated in the fixed
// part. Texts carry no terminator. Handle and callback words are 32-bit tokens.

// 1/0 open. Variable at 72: the path (n bytes).
struct MsgFile0Req {
  NetMsgHeader header;
  u32 open_flags;   // 64: the framework's mode and share bits
  u32 path_length;  // 68: n
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 72;
};
struct MsgFile0Reply {
  NetMsgHeader header;
  u32 handle;  // 64: 0 = failed or refused
  u32 zero68;  // 68
  u64 length;  // 72: the file's length
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 80;
};

// 1/1 close, 1/5 seek to begin, 1/6 seek to end, 1/7 length, 1/8 position,
// 1/11 path: the handle alone.
struct MsgFileHandleReq {
  NetMsgHeader header;
  u32 handle;  // 64
  static constexpr u32 kFixedSize = 68;
};

// 1/2 read.
struct MsgFile2Req {
  NetMsgHeader header;
  u32 count;   // 64: bytes wanted
  u32 handle;  // 68
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 72;
};
// Variable at 68: the bytes read; the size is 68 + count.
struct MsgFile2Reply {
  NetMsgHeader header;
  u32 count;  // 64: bytes read, 0 when nothing was read
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 68;
};

// 1/3 write. Variable at 72: n bytes of data.
struct MsgFile3Req {
  NetMsgHeader header;
  u32 data_length;  // 64: n
  u32 handle;       // 68
  static constexpr u8 kCode = 3;
  static constexpr u32 kFixedSize = 72;
};

// 1/4 seek.
struct MsgFile4Req {
  NetMsgHeader header;
  u32 origin;   // 64: 0 start, 1 current position, 2 end
  u32 zero68;   // 68
  i64 offset;   // 72
  u32 handle;   // 80
  u32 zero84;   // 84
  static constexpr u8 kCode = 4;
  static constexpr u32 kFixedSize = 88;
};

// Answers of 1/4, 1/6, 1/7 and 1/8: the new position, the length or the position.
struct MsgFileValueReply {
  NetMsgHeader header;
  u64 value;  // 64
  static constexpr u32 kFixedSize = 72;
};

// 1/9 set status: the record names the file by its full path.
struct MsgFile9Req {
  NetMsgHeader header;
  FileStatusRecord status;  // 64
  static constexpr u8 kCode = 9;
  static constexpr u32 kFixedSize = 360;
};

// 1/10 get status. Variable at 68: the path (n bytes).
struct MsgFile10Req {
  NetMsgHeader header;
  u32 path_length;  // 64: n
  static constexpr u8 kCode = 10;
  static constexpr u32 kFixedSize = 68;
};
// All zero when the status could not be read or the link may not ask.
struct MsgFile10Reply {
  NetMsgHeader header;
  FileStatusRecord status;  // 64
  static constexpr u8 kCode = 10;
  static constexpr u32 kFixedSize = 360;
};

// Answer to 1/11. Variable at 68: the path (n bytes, at most 259).
struct MsgFile11Reply {
  NetMsgHeader header;
  u32 path_length;  // 64: 0 = none
  static constexpr u8 kCode = 11;
  static constexpr u32 kFixedSize = 68;
};

// 1/12 streamed download. Variable at 104: the path (n bytes).
struct MsgFile12Req {
  NetMsgHeader header;
  u16 path_length;  // 64: n
  u8 zero66[6];     // 66
  u32 cookie;       // 72: the caller's value, echoed and matched by the cancel
  u32 zero76;       // 76
  u32 handle;       // 80: 0 in a new request; the server's while the download runs
  u32 zero84;       // 84
  i64 start;        // 88: byte offset to start from
  u32 callback;     // 96: the caller's callback token
  u32 zero100;      // 100
  static constexpr u8 kCode = 12;
  static constexpr u32 kFixedSize = 104;
  static constexpr u32 kHandleOffset = 80;
};
// One piece. Variable at 84: the path (n bytes), then d bytes of data.
struct MsgFile12Reply {
  NetMsgHeader header;
  u8 end;           // 64: 1 on the last piece
  u8 end_copy;      // 65
  u16 path_length;  // 66: n
  u32 zero68;       // 68
  u32 cookie;       // 72
  u32 data_length;  // 76: d
  u32 callback;     // 80
  static constexpr u8 kCode = 12;
  static constexpr u32 kFixedSize = 84;
};

// 1/13 cancel a download. Variable at 72: the path (n bytes).
struct MsgFile13Req {
  NetMsgHeader header;
  u16 zero64;       // 64
  u16 path_length;  // 66: n
  u32 cookie;       // 68
  static constexpr u8 kCode = 13;
  static constexpr u32 kFixedSize = 72;
};

// 1/14 object-index snapshots of a camera.
struct MsgFile14Req {
  NetMsgHeader header;
  u16 camera;        // 64
  u8 time_filter;    // 66
  u8 zero67[9];      // 67
  u32 zero76;        // 76
  u32 handle;        // 80: 0 in a new request; the server's while it runs
  u32 callback;      // 84
  QD_Time start;     // 88: also the key the cancel matches
  static constexpr u8 kCode = 14;
  static constexpr u32 kFixedSize = 104;
};
// One snapshot. Variable at 108: the image (k bytes), then the name (m bytes).
struct MsgFile14Reply {
  NetMsgHeader header;
  u8 end;            // 64
  u8 zero65[7];      // 65
  u32 callback;      // 72
  u16 end_copy;      // 76: the record handed over whole runs from 76 to 91
  u16 format;        // 78: 2 = JPEG
  u16 camera;        // 80
  u16 name_length;   // 82: m
  u16 width;         // 84
  u16 height;        // 86
  u32 image_length;  // 88: k
  QD_Time start;     // 92
  static constexpr u8 kCode = 14;
  static constexpr u32 kFixedSize = 108;
};

// 1/15 cancel an object-index delivery.
struct MsgFile15Req {
  NetMsgHeader header;
  u32 zero64;     // 64
  u32 zero68;     // 68
  QD_Time start;  // 72
  static constexpr u8 kCode = 15;
  static constexpr u32 kFixedSize = 88;
};

// 1/17 web player package (sent by the web player). Nothing else is read.
struct MsgFile17Req {
  NetMsgHeader header;
  u32 zero64[2];  // 64
  u32 handle;     // 72: 0 in a new request; the server's while it runs
  static constexpr u8 kCode = 17;
  static constexpr u32 kFixedSize = 76;
  static constexpr u32 kHandleOffset = 72;
};
// One piece. Variable at 96: the package name (n bytes), then d bytes of data.
struct MsgFile17Reply {
  NetMsgHeader header;
  u8 end;           // 64
  u8 zero65[3];     // 65
  u32 name_length;  // 68: n
  u32 data_length;  // 72: d
  u32 zero76;       // 76
  u64 position;     // 80: where this piece starts
  u64 length;       // 88: the file's length
  static constexpr u8 kCode = 17;
  static constexpr u32 kFixedSize = 96;
};

// 1/18 list a camera's object-index files.
struct MsgFile18Req {
  NetMsgHeader header;
  u16 camera;     // 64
  u8 zero66[6];   // 66
  u32 callback;   // 72
  QD_Time time;   // 76: carried and echoed
  static constexpr u8 kCode = 18;
  static constexpr u32 kFixedSize = 92;
};
// Variable at 92: c entries of i64.
struct MsgFile18Reply {
  NetMsgHeader header;
  u16 camera;    // 64
  u16 count;     // 66: c
  u32 zero68;    // 68
  u32 callback;  // 72
  QD_Time time;  // 76
  static constexpr u8 kCode = 18;
  static constexpr u32 kFixedSize = 92;
};

// --- Layouts of category 2 ------------------------------------------------------------

// 2/0 find first. Variable at 68: the pattern (n bytes).
struct MsgFindFile0Req {
  NetMsgHeader header;
  u32 pattern_length;  // 64: n
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 68;
};
struct MsgFindFile0Reply {
  NetMsgHeader header;
  u32 handle;  // 64: 0 = nothing matched or refused
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 68;
};
// 2/1 find next and 2/2 close: MsgFileHandleReq with category 2.

// Kinds of a reported entry.
enum FindEntryKind : u8 { kFindEntryDots = 0, kFindEntryFolder = 1, kFindEntryFile = 2 };
// Answer to 2/1. Variable at 68: kind 1 the folder's full path, kind 2 the name.
struct MsgFindFile1Reply {
  NetMsgHeader header;
  u8 more;           // 64: 1 when entries follow this one
  u8 kind;           // 65: FindEntryKind
  u16 name_length;   // 66: n (0 for kind 0)
  static constexpr u8 kCode = 1;
  static constexpr u32 kFixedSize = 68;
};

static_assert(sizeof(MsgFile0Req) == 72 && sizeof(MsgFile0Reply) == 80);
static_assert(offsetof(MsgFile0Reply, length) == 72);
static_assert(sizeof(MsgFileHandleReq) == 68 && offsetof(MsgFileHandleReq, handle) == 64);
static_assert(sizeof(MsgFile2Req) == 72 && offsetof(MsgFile2Req, handle) == 68);
static_assert(sizeof(MsgFile2Reply) == 68);
static_assert(sizeof(MsgFile3Req) == 72 && offsetof(MsgFile3Req, handle) == 68);
static_assert(sizeof(MsgFile4Req) == 88 && offsetof(MsgFile4Req, offset) == 72 &&
              offsetof(MsgFile4Req, handle) == 80);
static_assert(sizeof(MsgFileValueReply) == 72);
static_assert(sizeof(MsgFile9Req) == 360 && sizeof(MsgFile10Reply) == 360);
static_assert(sizeof(MsgFile10Req) == 68 && sizeof(MsgFile11Reply) == 68);
static_assert(sizeof(MsgFile12Req) == 104 && offsetof(MsgFile12Req, cookie) == 72 &&
              offsetof(MsgFile12Req, handle) == MsgFile12Req::kHandleOffset &&
              offsetof(MsgFile12Req, start) == 88 && offsetof(MsgFile12Req, callback) == 96);
static_assert(sizeof(MsgFile12Reply) == 84 && offsetof(MsgFile12Reply, path_length) == 66 &&
              offsetof(MsgFile12Reply, cookie) == 72 && offsetof(MsgFile12Reply, data_length) == 76 &&
              offsetof(MsgFile12Reply, callback) == 80);
static_assert(sizeof(MsgFile13Req) == 72 && offsetof(MsgFile13Req, path_length) == 66 &&
              offsetof(MsgFile13Req, cookie) == 68);
static_assert(sizeof(MsgFile14Req) == 104 && offsetof(MsgFile14Req, handle) == 80 &&
              offsetof(MsgFile14Req, callback) == 84 && offsetof(MsgFile14Req, start) == 88);
static_assert(sizeof(MsgFile14Reply) == 108 && offsetof(MsgFile14Reply, callback) == 72 &&
              offsetof(MsgFile14Reply, end_copy) == 76 && offsetof(MsgFile14Reply, name_length) == 82 &&
              offsetof(MsgFile14Reply, image_length) == 88 && offsetof(MsgFile14Reply, start) == 92);
static_assert(sizeof(MsgFile15Req) == 88 && offsetof(MsgFile15Req, start) == 72);
static_assert(sizeof(MsgFile17Req) == 76 && offsetof(MsgFile17Req, handle) == MsgFile17Req::kHandleOffset);
static_assert(sizeof(MsgFile17Reply) == 96 && offsetof(MsgFile17Reply, name_length) == 68 &&
              offsetof(MsgFile17Reply, position) == 80 && offsetof(MsgFile17Reply, length) == 88);
static_assert(sizeof(MsgFile18Req) == 92 && offsetof(MsgFile18Req, callback) == 72 &&
              offsetof(MsgFile18Req, time) == 76);
static_assert(sizeof(MsgFile18Reply) == 92 && offsetof(MsgFile18Reply, count) == 66 &&
              offsetof(MsgFile18Reply, callback) == 72);
static_assert(sizeof(MsgFindFile0Req) == 68 && sizeof(MsgFindFile0Reply) == 68);
static_assert(sizeof(MsgFindFile1Reply) == 68 && offsetof(MsgFindFile1Reply, name_length) == 66);

// --- The catalogue ----------------------------------------------------------------
//
// One row per request code: its fixed size and flag, and the fixed size of its
// answer (0 = none). Codes 16, 19 and 20 of category 1 and 3 to 20 of category 2
// are not used.
//
//   X(code, fixed size, flag, answer fixed size)
#define QD_FILE_CATALOGUE(X) \
  X(0, 72, 1, 80)            \
  X(1, 68, 0, 0)             \
  X(2, 72, 1, 68)            \
  X(3, 72, 0, 0)             \
  X(4, 88, 1, 72)            \
  X(5, 68, 0, 0)             \
  X(6, 68, 1, 72)            \
  X(7, 68, 1, 72)            \
  X(8, 68, 1, 72)            \
  X(9, 360, 0, 0)            \
  X(10, 68, 1, 360)          \
  X(11, 68, 1, 68)           \
  X(12, 104, 0, 84)          \
  X(13, 72, 0, 0)            \
  X(14, 104, 0, 108)         \
  X(15, 88, 0, 0)            \
  X(17, 76, 0, 96)           \
  X(18, 92, 0, 92)

#define QD_FIND_FILE_CATALOGUE(X) \
  X(0, 68, 1, 68)                 \
  X(1, 68, 1, 68)                 \
  X(2, 68, 0, 0)

struct FileMsgInfo {
  u8 code;
  u32 fixed_size;
  u8 flag;          // kNetFlagWantReply when the sender waits for one answer
  u32 answer_size;  // fixed size of the answer, 0 for one-way requests
};

#define QD_FILE_INFO_ROW(code, size, flag, answer) {code, size, flag, answer},
inline constexpr FileMsgInfo kFileMsgTable[] = {QD_FILE_CATALOGUE(QD_FILE_INFO_ROW)};
inline constexpr FileMsgInfo kFindFileMsgTable[] = {QD_FIND_FILE_CATALOGUE(QD_FILE_INFO_ROW)};
#undef QD_FILE_INFO_ROW

// The catalogue row of (category, code), null when the pair is not a request of
// categories 1 and 2.
constexpr const FileMsgInfo* FindFileMsgInfo(u8 category, u8 code) {
  if (category == kNetCatFile) {
    for (const FileMsgInfo& info : kFileMsgTable)
      if (info.code == code) return &info;
  } else if (category == kNetCatFindFile) {
    for (const FileMsgInfo& info : kFindFileMsgTable)
      if (info.code == code) return &info;
  }
  return nullptr;
}

static_assert(FindFileMsgInfo(kNetCatFile, 0)->fixed_size == MsgFile0Req::kFixedSize);
static_assert(FindFileMsgInfo(kNetCatFile, 4)->fixed_size == MsgFile4Req::kFixedSize);
static_assert(FindFileMsgInfo(kNetCatFile, 9)->fixed_size == MsgFile9Req::kFixedSize);
static_assert(FindFileMsgInfo(kNetCatFile, 12)->fixed_size == MsgFile12Req::kFixedSize);
static_assert(FindFileMsgInfo(kNetCatFile, 12)->answer_size == MsgFile12Reply::kFixedSize);
static_assert(FindFileMsgInfo(kNetCatFile, 14)->answer_size == MsgFile14Reply::kFixedSize);
static_assert(FindFileMsgInfo(kNetCatFile, 17)->answer_size == MsgFile17Reply::kFixedSize);
static_assert(FindFileMsgInfo(kNetCatFile, 18)->fixed_size == MsgFile18Req::kFixedSize);
static_assert(FindFileMsgInfo(kNetCatFile, 16) == nullptr);
static_assert(FindFileMsgInfo(kNetCatFindFile, 1)->answer_size == MsgFindFile1Reply::kFixedSize);
