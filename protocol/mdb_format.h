// The log-database messages (category 6): every layout on top of the 64-byte
// NetMsgHeader with its fixed size. Handles are the 32-bit tokens of the
// server's open-handle registry; callback values are the client link's tokens
// and user values the server's link numbers, echoed unchanged.
#pragma once

#include <cstddef>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "protocol/net_msg_format.h"

// Remote log-database commands need a peer of at least this version.
inline constexpr i32 kMdbPeerVersion = 40;
// A new query request carries this value A until the query's own is written.
inline constexpr u16 kMdbNewValueA = 50;
// Texts of a Pos query: at most this many characters each are used.
inline constexpr u32 kMdbMaxText = kMaxPath - 1;

#pragma pack(push, 1)

// 6/0 open (flag 1): the caller's result-interface value.
struct MsgMDB0Req {
  NetMsgHeader header;
  u32 client_callback;  // 64
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 68;
};
// Answer to 6/0: the handle, 0 when nothing was opened.
struct MsgMDB0Reply {
  NetMsgHeader header;
  u32 handle;  // 64
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 68;
};
// 6/1 close.
struct MsgMDB1Req {
  NetMsgHeader header;
  u32 handle;  // 64
  static constexpr u8 kCode = 1;
  static constexpr u32 kFixedSize = 68;
};
// 6/2 Monitor and 6/3 System queries. Variable: the id list ("%d," per id).
struct MsgMDB2Req {
  NetMsgHeader header;
  u8 mode;            // 64
  u8 flag;            // 65
  u16 option;         // 66
  u16 value_a;        // 68
  u16 id_list_length; // 70
  u32 kind_value;     // 72
  u32 class_mask;     // 76
  u32 zero;           // 80
  u32 handle;         // 84
  QD_Time start;      // 88
  QD_Time end;        // 104
  QD_Time reference;  // 120
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 136;
};
// 6/4 Counter query. Variable: the id list.
struct MsgMDB4Req {
  NetMsgHeader header;
  u8 mode;            // 64
  u8 flag;            // 65
  u16 option;         // 66
  u16 value_a;        // 68
  u16 id_list_length; // 70
  u32 kind_value;     // 72
  u32 zero;           // 76
  u32 handle;         // 80
  QD_Time start;      // 84
  QD_Time end;        // 100
  QD_Time reference;  // 116
  static constexpr u8 kCode = 4;
  static constexpr u32 kFixedSize = 132;
};
// 6/6 Pos query. Variable: the id list, then the texts (each with its zero byte).
struct MsgMDB6Req {
  NetMsgHeader header;
  u8 mode;            // 64
  u8 flag;            // 65
  u16 option;         // 66
  u16 value_a;        // 68
  u16 pos_value;      // 70
  u16 id_list_length; // 72
  u16 text_count;     // 74
  u32 text_bytes;     // 76
  u32 kind_value;     // 80
  u32 zero;           // 84
  u32 handle;         // 88
  QD_Time start;      // 92
  QD_Time end;        // 108
  QD_Time reference;  // 124
  static constexpr u8 kCode = 6;
  static constexpr u32 kFixedSize = 140;
};
// 6/7 stop, 6/8 and 6/9 reader controls.
struct MsgMDB7Req {
  NetMsgHeader header;
  u32 zero;    // 64
  u32 handle;  // 68
  static constexpr u32 kFixedSize = 72;
};

// List answers of 6/2 and 6/3. Variable: 4n channels or sources, n flags, 16n
// times, 4n codes, the texts.
struct MsgMDB2ListReply {
  NetMsgHeader header;
  u8 form;           // 64: 0
  u8 zero1;          // 65
  u16 zero2;         // 66
  u32 value2;        // 68
  i32 n;             // 72
  i32 value1;        // 76
  i32 text_bytes;    // 80
  u32 zero3;         // 84
  u32 handle;        // 88
  u32 user_value;    // 92
  u32 client_callback;  // 96
  QD_Time reference;    // 100
  static constexpr u32 kFixedSize = 116;
};
// Time-line answers of 6/2, 6/3, 6/4 and 6/6. Variable: 2c flag bytes.
struct MsgMDBRecordReply {
  NetMsgHeader header;
  u8 form;              // 64: 1
  u8 second_value;      // 65: 6/6 only
  u16 zero1;            // 66
  u32 source_key;       // 68
  i32 c;                // 72
  i32 value1;           // 76
  u32 zero2;            // 80
  u32 handle;           // 84
  u32 user_value;       // 88
  u32 client_callback;  // 92
  QD_Time reference;    // 96
  QD_Time start;        // 112
  static constexpr u32 kFixedSize = 128;
};
// List answers of 6/4. Variable: 4n sources, n flags, 16n times.
struct MsgMDB4ListReply {
  NetMsgHeader header;
  u8 form;              // 64
  u8 zero1;             // 65
  u16 zero2;            // 66
  u32 value2;           // 68
  i32 n;                // 72
  i32 value1;           // 76
  u32 zero3;            // 80
  u32 handle;           // 84
  u32 user_value;       // 88
  u32 client_callback;  // 92
  QD_Time reference;    // 96
  static constexpr u32 kFixedSize = 112;
};
// List answers of 6/6. Variable: 4n sources, n flags, 16n times, texts 1, texts 2.
struct MsgMDB6ListReply {
  NetMsgHeader header;
  u8 form;              // 64
  u8 pos_value_minus_1; // 65
  u16 zero1;            // 66
  u32 value2;           // 68
  i32 n;                // 72
  i32 value1;           // 76
  i32 text1_bytes;      // 80
  i32 text2_bytes;      // 84
  u32 zero2;            // 88
  u32 handle;           // 92
  u32 user_value;       // 96
  u32 client_callback;  // 100
  QD_Time reference;    // 104
  static constexpr u32 kFixedSize = 120;
};

#pragma pack(pop)

static_assert(sizeof(MsgMDB0Req) == MsgMDB0Req::kFixedSize);
static_assert(sizeof(MsgMDB0Reply) == MsgMDB0Reply::kFixedSize);
static_assert(sizeof(MsgMDB1Req) == MsgMDB1Req::kFixedSize);
static_assert(sizeof(MsgMDB2Req) == MsgMDB2Req::kFixedSize && offsetof(MsgMDB2Req, handle) == 84 &&
              offsetof(MsgMDB2Req, reference) == 120);
static_assert(sizeof(MsgMDB4Req) == MsgMDB4Req::kFixedSize && offsetof(MsgMDB4Req, handle) == 80 &&
              offsetof(MsgMDB4Req, start) == 84);
static_assert(sizeof(MsgMDB6Req) == MsgMDB6Req::kFixedSize && offsetof(MsgMDB6Req, text_bytes) == 76 &&
              offsetof(MsgMDB6Req, handle) == 88 && offsetof(MsgMDB6Req, start) == 92);
static_assert(sizeof(MsgMDB7Req) == MsgMDB7Req::kFixedSize && offsetof(MsgMDB7Req, handle) == 68);
static_assert(sizeof(MsgMDB2ListReply) == MsgMDB2ListReply::kFixedSize &&
              offsetof(MsgMDB2ListReply, handle) == 88 && offsetof(MsgMDB2ListReply, reference) == 100);
static_assert(sizeof(MsgMDBRecordReply) == MsgMDBRecordReply::kFixedSize &&
              offsetof(MsgMDBRecordReply, handle) == 84 && offsetof(MsgMDBRecordReply, start) == 112);
static_assert(sizeof(MsgMDB4ListReply) == MsgMDB4ListReply::kFixedSize &&
              offsetof(MsgMDB4ListReply, reference) == 96);
static_assert(sizeof(MsgMDB6ListReply) == MsgMDB6ListReply::kFixedSize &&
              offsetof(MsgMDB6ListReply, handle) == 92 && offsetof(MsgMDB6ListReply, reference) == 104);
