// The event-database messages (category 5): every layout byte by byte on top of
// the 64-byte NetMsgHeader, the catalogue of codes with their fixed and longest
// sizes, and the peer-version thresholds of the newer forms.
#pragma once

#include <cstddef>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "protocol/net_msg_format.h"

// --- Peer versions ----------------------------------------------------------------
inline constexpr u8 kDbVersionKindByte = 5;     // kind and list bytes read from here; 5/17 open
inline constexpr u8 kDbVersionStorage = 15;     // kind 99, the server flag byte of 5/17
inline constexpr u8 kDbVersionListDigit = 25;   // L digit of the time codes; list 1 queries
inline constexpr u8 kDbVersionRecordingSvr = 32;  // kind 150
inline constexpr u8 kDbVersionMarkDigit = 40;   // F digit of the time codes
inline constexpr u8 kDbVersionFileInfo = 53;    // 5/20

// --- Limits -----------------------------------------------------------------------
// Counts that travel as u16: a list never states more than this many entries.
inline constexpr u32 kDbMaxWireCount = 0xFFFF;
// Longest path a 5/8 reply carries (no terminator on the wire).
inline constexpr u32 kDbMaxPath = kMaxPath - 1;
// Fixed text fields.
inline constexpr u32 kDbNameField = 36;     // channel names, 5/17 name text
inline constexpr u32 kDbEventNameField = 20;
inline constexpr u32 kDbCameraTextField = 40;
// Days of a database a list may state (about 180 years of days).
inline constexpr u32 kDbMaxDays = 65535;

#pragma pack(push, 1)

// 5/0 open (old form).
struct MsgDB0Req {
  NetMsgHeader header;
  u8 channel;       // 64: 1..64, 0 = none
  u8 channel_kind;  // 65: 0 camera, 1 audio
  u8 kind;          // 66: database kind
  u8 zero67;
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 68;
};

// Answer to 5/0: 124 bytes fixed; the list form adds a zero byte and n days.
struct MsgDB0Reply {
  NetMsgHeader header;
  u16 day_count;        // 64
  u16 zero66;
  char name[kDbNameField];  // 68
  u32 handle;           // 104
  QD_Time file_time;    // 108
  static constexpr u32 kFixedSize = 124;
  static constexpr u32 kDaysOffset = 125;  // after the zero byte at 124
};

// 5/17 open. Variable: the 16-byte from time when has_time is 1.
struct MsgDB17Req {
  NetMsgHeader header;
  u8 channel;        // 64
  u8 channel_kind;   // 65
  u8 kind;           // 66 (199 is taken as 0)
  u8 param_byte;     // 67: low byte of open word 6
  u8 server_flag;    // 68: low byte of open word 0
  i8 session;        // 69: kind 99: low byte of the storage session id (signed: -1 = none)
  u8 has_time;       // 70
  u8 zero71;
  u32 window_ms;     // 72: low word of the window (0 = none)
  char name[kDbNameField];  // 76
  static constexpr u8 kCode = 17;
  static constexpr u32 kFixedSize = 112;
  static constexpr u32 kWithTimeSize = 128;
};

// Answer to 5/17: 128 fixed, then k list bytes and the u32 entries.
struct MsgDB17Reply {
  NetMsgHeader header;
  u8 list_count;     // 64: k
  u8 zero65;
  u16 entry_count;   // 66: u32 entries after the list bytes
  u32 zero68;
  char name[kDbNameField];  // 72
  u32 handle;        // 108
  QD_Time file_time; // 112
  static constexpr u32 kFixedSize = 128;
};

// 5/1 close (one-way).
struct MsgDB1Req {
  NetMsgHeader header;
  u32 handle;  // 64
  u8 kind;     // 68 (from version 5)
  u8 zero[3];
  static constexpr u8 kCode = 1;
  static constexpr u32 kFixedSize = 72;
};

// 5/2 a day's events.
struct MsgDB2Req {
  NetMsgHeader header;
  u32 date;     // 64 yyyymmdd
  u32 handle;   // 68
  u8 kind;      // 72
  u8 zero73;
  u8 force;     // 74
  u8 zero75;
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 76;
};

// Answer to 5/2: n time codes, n sizes, n states.
struct MsgDB2Reply {
  NetMsgHeader header;
  u8 channel_kind;  // 64
  u8 channel;       // 65
  u16 count;        // 66
  static constexpr u32 kFixedSize = 68;
  static constexpr u32 kEntryBytes = 9;
};

// 5/3 delete the events of a date.
struct MsgDB3Req {
  NetMsgHeader header;
  u8 with_media;  // 64
  u8 kind;        // 65
  u8 list;        // 66: 0, 1, 255 both
  u8 zero67;
  u32 date;       // 68
  u32 handle;     // 72
  static constexpr u8 kCode = 3;
  static constexpr u32 kFixedSize = 76;
};
struct MsgDB3Reply {
  NetMsgHeader header;
  i32 result;  // 64
  static constexpr u32 kFixedSize = 68;
};

// 5/4 delete listed events (old form): n x 14 name bytes at 72.
struct MsgDB4Req {
  NetMsgHeader header;
  u8 with_media;  // 64
  u8 kind;        // 65
  u16 count;      // 66
  u32 handle;     // 68
  static constexpr u8 kCode = 4;
  static constexpr u32 kFixedSize = 72;
};
// Answer to 5/4 and 5/18: m QD_Time values at 68.
struct MsgDB4Reply {
  NetMsgHeader header;
  u32 count;  // 64
  static constexpr u32 kFixedSize = 68;
};

// 5/5 store one event (old form); 114 bytes with the time range.
struct MsgDB5Req {
  NetMsgHeader header;
  u8 state;        // 64
  u8 word0;        // 65
  u8 word1;        // 66
  u8 has_range;    // 67
  char name[kDbEventNameField];  // 68
  u32 handle;      // 88
  static constexpr u8 kCode = 5;
  static constexpr u32 kFixedSize = 92;
  static constexpr u32 kRangeBytes = 22;
};

// 5/6 set a day's state.
struct MsgDB6Req {
  NetMsgHeader header;
  u8 state;   // 64
  u8 word0;   // 65
  u8 kind;    // 66
  i8 list;    // 67
  u32 date;   // 68
  u32 handle; // 72
  static constexpr u8 kCode = 6;
  static constexpr u32 kFixedSize = 76;
};

// 5/7 set listed events' state (old form): n x 14 at 72.
struct MsgDB7Req {
  NetMsgHeader header;
  u8 state;    // 64
  u8 word0;    // 65
  u16 count;   // 66
  u32 handle;  // 68
  static constexpr u8 kCode = 7;
  static constexpr u32 kFixedSize = 72;
};

// 5/8 and 5/9 share one layout.
struct MsgDB8Req {
  NetMsgHeader header;
  u32 handle;    // 64
  QD_Time time;  // 68
  u8 kind;       // 84
  u8 list;       // 85
  u16 zero86;
  static constexpr u8 kCode = 8;
  static constexpr u32 kFixedSize = 88;
};
struct MsgDB9Req : MsgDB8Req {
  static constexpr u8 kCode = 9;
};

// Answer to 5/8: the path (L bytes, no terminator) at 68.
struct MsgDB8Reply {
  NetMsgHeader header;
  u8 found;     // 64
  u8 zero65;
  u16 length;   // 66
  static constexpr u32 kFixedSize = 68;
};

// Answer to 5/9: n times at 84, n sizes, n states.
struct MsgDB9Reply {
  NetMsgHeader header;
  u8 channel_kind;    // 64
  u8 channel;         // 65
  u16 count;          // 66
  QD_Time file_time;  // 68: the found time
  static constexpr u32 kFixedSize = 84;
  static constexpr u32 kEntryBytes = 21;
};

// 5/10 first active event.
struct MsgDB10Req {
  NetMsgHeader header;
  u8 count_protected;  // 64
  u8 kind;             // 65
  u16 zero66;
  u32 handle;          // 68
  static constexpr u8 kCode = 10;
  static constexpr u32 kFixedSize = 72;
};
struct MsgDB10Reply {
  NetMsgHeader header;
  u8 state;   // 64
  u8 list;    // 65
  u16 zero66;
  char name[kDbEventNameField];  // 68
  static constexpr u32 kFixedSize = 88;
};

// 5/11 recorded days after a date.
struct MsgDB11Req {
  NetMsgHeader header;
  u32 date;    // 64
  u32 handle;  // 68
  u8 kind;     // 72
  u8 zero73;
  u16 zero74;
  static constexpr u8 kCode = 11;
  static constexpr u32 kFixedSize = 76;
};
struct MsgDB11Reply {
  NetMsgHeader header;
  u16 count;  // 64
  u16 zero66;
  static constexpr u32 kFixedSize = 68;
};

// 5/12 events overlapping a range.
struct MsgDB12Req {
  NetMsgHeader header;
  u32 handle;    // 64
  QD_Time from;  // 68
  QD_Time to;    // 84
  u8 kind;       // 100
  u8 list;       // 101
  u16 zero102;
  static constexpr u8 kCode = 12;
  static constexpr u32 kFixedSize = 104;
};
// Answer to 5/12: n times at 68, n sizes, n states.
struct MsgDB12Reply {
  NetMsgHeader header;
  u16 count;  // 64
  u16 zero66;
  static constexpr u32 kFixedSize = 68;
  static constexpr u32 kEntryBytes = 21;
};

// 5/13 set listed events' state: n x 14 at 80.
struct MsgDB13Req {
  NetMsgHeader header;
  u8 state;    // 64
  u8 word0;    // 65
  u8 kind;     // 66
  u8 zero67;
  u16 count;   // 68
  u8 zero70[6];
  u32 handle;  // 76
  static constexpr u8 kCode = 13;
  static constexpr u32 kFixedSize = 80;
};

// 5/14 store one event; 118 bytes with the time range.
struct MsgDB14Req {
  NetMsgHeader header;
  u8 state;      // 64
  u8 word0;      // 65
  u8 word1;      // 66
  u8 has_range;  // 67
  u8 kind;       // 68
  u8 repeated_hour;  // 69
  u16 zero70;
  char name[kDbEventNameField];  // 72
  u32 handle;    // 92
  static constexpr u8 kCode = 14;
  static constexpr u32 kFixedSize = 96;
  static constexpr u32 kRangeBytes = 22;
};

// 5/15 storage host information.
struct MsgDB15Req {
  NetMsgHeader header;
  i32 session;       // 64
  u16 timeout_s;     // 68
  u16 zero70;
  static constexpr u8 kCode = 15;
  static constexpr u32 kFixedSize = 72;
};
// Answer to 5/15 and 5/16: n u16 numbers at 72, then T text bytes.
struct MsgDB15Reply {
  NetMsgHeader header;
  u16 count;       // 64
  u16 zero66;
  u32 text_bytes;  // 68
  static constexpr u32 kFixedSize = 72;
};

// 5/16 storage camera information.
struct MsgDB16Req {
  NetMsgHeader header;
  u8 kind;      // 64
  u8 word0;     // 65
  u16 zero66;
  i32 session;  // 68
  char text[kDbCameraTextField];  // 72
  static constexpr u8 kCode = 16;
  static constexpr u32 kFixedSize = 112;
};

// 5/18 delete listed events: n entries of 14 or 15 bytes at 76.
struct MsgDB18Req {
  NetMsgHeader header;
  u8 with_media;  // 64
  u8 kind;        // 65
  u16 zero66;
  u16 count;      // 68
  u16 zero70;
  u32 handle;     // 72
  static constexpr u8 kCode = 18;
  static constexpr u32 kFixedSize = 76;
};

// 5/19 storage server list.
struct MsgDB19Req {
  NetMsgHeader header;
  u8 list_code;  // 64
  u8 zero65;
  i16 session;   // 66
  u32 zero68;
  static constexpr u8 kCode = 19;
  static constexpr u32 kFixedSize = 72;
};
struct MsgDB19Reply {
  NetMsgHeader header;
  u16 count;          // 64
  u16 zero66;
  u32 address_bytes;  // 68: L1
  u32 name_bytes;     // 72: L2
  static constexpr u32 kFixedSize = 76;
};

// 5/20 media facts of the event at a time.
struct MsgDB20Req {
  NetMsgHeader header;
  u8 kind;       // 64
  u8 list;       // 65
  u8 zero66[6];
  u32 handle;    // 72
  QD_Time time;  // 76
  static constexpr u8 kCode = 20;
  static constexpr u32 kFixedSize = 92;
};
struct MsgDB20Reply {
  NetMsgHeader header;
  u8 found;          // 64
  u8 zero65[7];
  u32 frame_count;   // 72
  QD_Time time;      // 76
  QD_Time start;     // 92
  QD_Time end;       // 108
  static constexpr u32 kFixedSize = 124;
};

#pragma pack(pop)

static_assert(offsetof(MsgDB0Reply, name) == 68 && offsetof(MsgDB0Reply, handle) == 104 &&
              offsetof(MsgDB0Reply, file_time) == 108);
static_assert(offsetof(MsgDB17Req, session) == 69 && offsetof(MsgDB17Req, window_ms) == 72 &&
              offsetof(MsgDB17Req, name) == 76);
static_assert(offsetof(MsgDB17Reply, entry_count) == 66 && offsetof(MsgDB17Reply, name) == 72 &&
              offsetof(MsgDB17Reply, handle) == 108 && offsetof(MsgDB17Reply, file_time) == 112);
static_assert(offsetof(MsgDB2Req, force) == 74 && offsetof(MsgDB2Reply, count) == 66);
static_assert(offsetof(MsgDB3Req, date) == 68 && offsetof(MsgDB3Req, handle) == 72);
static_assert(offsetof(MsgDB5Req, handle) == 88 && offsetof(MsgDB14Req, name) == 72 &&
              offsetof(MsgDB14Req, handle) == 92);
static_assert(offsetof(MsgDB8Req, time) == 68 && offsetof(MsgDB8Req, kind) == 84);
static_assert(offsetof(MsgDB9Reply, file_time) == 68);
static_assert(offsetof(MsgDB10Reply, name) == 68);
static_assert(offsetof(MsgDB12Req, to) == 84 && offsetof(MsgDB12Req, kind) == 100);
static_assert(offsetof(MsgDB13Req, count) == 68 && offsetof(MsgDB13Req, handle) == 76);
static_assert(offsetof(MsgDB16Req, session) == 68 && offsetof(MsgDB16Req, text) == 72);
static_assert(offsetof(MsgDB18Req, count) == 68 && offsetof(MsgDB18Req, handle) == 72);
static_assert(offsetof(MsgDB19Req, session) == 66 && offsetof(MsgDB19Reply, name_bytes) == 72);
static_assert(offsetof(MsgDB20Req, handle) == 72 && offsetof(MsgDB20Req, time) == 76 &&
              offsetof(MsgDB20Reply, start) == 92 && offsetof(MsgDB20Reply, end) == 108);

// --- The catalogue ------------------------------------------------------------------
//
// One row per request code: its type, fixed size, longest size (the fixed part
// plus the largest variable part a sender may state) and flag.
//
//   X(code, request type, fixed size, longest size, flag)
#define QD_DB_CATALOGUE(X)                                    \
  X(0, MsgDB0Req, 68, 68, 1)                                  \
  X(1, MsgDB1Req, 72, 72, 0)                                  \
  X(2, MsgDB2Req, 76, 76, 1)                                  \
  X(3, MsgDB3Req, 76, 76, 1)                                  \
  X(4, MsgDB4Req, 72, 72 + 14 * kDbMaxWireCount, 1)           \
  X(5, MsgDB5Req, 92, 114, 0)                                 \
  X(6, MsgDB6Req, 76, 76, 0)                                  \
  X(7, MsgDB7Req, 72, 72 + 14 * kDbMaxWireCount, 0)           \
  X(8, MsgDB8Req, 88, 88, 1)                                  \
  X(9, MsgDB9Req, 88, 88, 1)                                  \
  X(10, MsgDB10Req, 72, 72, 1)                                \
  X(11, MsgDB11Req, 76, 76, 1)                                \
  X(12, MsgDB12Req, 104, 104, 1)                              \
  X(13, MsgDB13Req, 80, 80 + 14 * kDbMaxWireCount, 0)         \
  X(14, MsgDB14Req, 96, 118, 0)                               \
  X(15, MsgDB15Req, 72, 72, 1)                                \
  X(16, MsgDB16Req, 112, 112, 1)                              \
  X(17, MsgDB17Req, 112, 128, 1)                              \
  X(18, MsgDB18Req, 76, 76 + 15 * kDbMaxWireCount, 1)         \
  X(19, MsgDB19Req, 72, 72, 1)                                \
  X(20, MsgDB20Req, 92, 92, 1)

struct DbMsgInfo {
  u8 code;
  const char* name;
  u32 fixed_size;
  u32 max_size;
  u8 flag;
};

#define QD_DB_INFO_ROW(code, type, size, longest, flag) {code, #type, size, longest, flag},
inline constexpr DbMsgInfo kDbMsgTable[] = {QD_DB_CATALOGUE(QD_DB_INFO_ROW)};
#undef QD_DB_INFO_ROW

#define QD_DB_SIZE_CHECK(code_, type, size, longest, flag)                                    \
  static_assert(sizeof(type) == (size) && type::kFixedSize == (size), #type " size differs"); \
  static_assert(type::kCode == (code_), #type " code differs");
QD_DB_CATALOGUE(QD_DB_SIZE_CHECK)
#undef QD_DB_SIZE_CHECK

static_assert(sizeof(MsgDB0Reply) == MsgDB0Reply::kFixedSize);
static_assert(sizeof(MsgDB17Reply) == MsgDB17Reply::kFixedSize);
static_assert(sizeof(MsgDB2Reply) == MsgDB2Reply::kFixedSize);
static_assert(sizeof(MsgDB3Reply) == MsgDB3Reply::kFixedSize);
static_assert(sizeof(MsgDB4Reply) == MsgDB4Reply::kFixedSize);
static_assert(sizeof(MsgDB8Reply) == MsgDB8Reply::kFixedSize);
static_assert(sizeof(MsgDB9Reply) == MsgDB9Reply::kFixedSize);
static_assert(sizeof(MsgDB10Reply) == MsgDB10Reply::kFixedSize);
static_assert(sizeof(MsgDB11Reply) == MsgDB11Reply::kFixedSize);
static_assert(sizeof(MsgDB12Reply) == MsgDB12Reply::kFixedSize);
static_assert(sizeof(MsgDB15Reply) == MsgDB15Reply::kFixedSize);
static_assert(sizeof(MsgDB19Reply) == MsgDB19Reply::kFixedSize);
static_assert(sizeof(MsgDB20Reply) == MsgDB20Reply::kFixedSize);

constexpr const DbMsgInfo* FindDbMsgInfo(u8 code) {
  for (const DbMsgInfo& info : kDbMsgTable) {
    if (info.code == code) return &info;
  }
  return nullptr;
}
