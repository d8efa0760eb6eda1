// The recorded-audio messages (category 3): every layout on top of the 64-byte
// NetMsgHeader, the catalogue of codes with their fixed sizes, the sender
// version of the newer answer forms and the bounds of the sizes a peer asks for.
#pragma once

#include <cstddef>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "protocol/net_msg_format.h"

// Senders from this version get the newer answers (3/2 -> 3/7, times in 3/8 and
// 3/9); the client picks the open request by the server's version.
inline constexpr u8 kWaveVersionNewReplies = 15;
inline constexpr i32 kWavePeerOpen6 = 5;    // 3/6 from this peer version, 3/0 below
inline constexpr i32 kWavePeerOpen10 = 15;  // 3/10 from this peer version

// The most data bytes one answer carries: a first block, a read or a streamed
// block asks for at most this (larger sizes are cut to it, negative ones are 0).
inline constexpr u32 kWaveMaxBlockBytes = 1u << 20;
// Paths: at most 259 bytes are taken from a request; longer ones are not built.
inline constexpr u32 kWaveMaxPath = kMaxPath - 1;
// The wanted format of the older opens: a WAVEFORMATEX.
inline constexpr u32 kWaveFormatBytes = 18;
// The longest raw format an open answer carries (the u16 length field).
inline constexpr u32 kWaveMaxFormatBytes = 0xFFFF;

// The size a peer asked for, bounded: negative -> 0, above the bound -> the bound.
constexpr u32 ClampWaveSize(i64 asked) {
  return asked <= 0 ? 0u : asked >= kWaveMaxBlockBytes ? kWaveMaxBlockBytes : static_cast<u32>(asked);
}

// --- Layouts ------------------------------------------------------------------------
// Each struct is the fixed part of one type (header included); a variable part
// follows at kFixedSize. Paths carry no terminator. Handles are the 32-bit
// tokens of the server's open-handle registry; callback values are the client
// link's tokens, echoed unchanged.

// 3/0 open (peers below version 5). Variable: the path (path_length bytes).
struct MsgWave0Req {
  NetMsgHeader header;
  u32 path_length;  // 64
  u32 first_block;  // 68: decoded bytes wanted in the answer, 0 = none
  u8 format[kWaveFormatBytes];  // 72: wanted format
  u8 reserved[2];               // 90
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 92;
};

// Answer to 3/0. Variable: `count` decoded bytes.
struct MsgWave0Reply {
  NetMsgHeader header;
  i32 count;      // 64
  u32 handle;     // 68: 0 = not opened
  QD_Time start;  // 72
  QD_Time end;    // 88
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 104;
};

// 3/6 open (peers 5 to 14).
struct MsgWave6Req {
  NetMsgHeader header;
  u8 camera;        // 64: signed; 0 or below asks only for the login
  u8 zero65;        // 65
  u16 path_length;  // 66
  u32 first_block;  // 68: decoded bytes
  u8 format[kWaveFormatBytes];  // 72
  u8 reserved[2];               // 90
  static constexpr u8 kCode = 6;
  static constexpr u32 kFixedSize = 92;
};

// Answer to 3/6. Variable: `count` decoded bytes.
struct MsgWave6Reply {
  NetMsgHeader header;
  u8 data_flag;   // 64: 1 when count > 0
  u8 zero65[3];   // 65
  i32 count;      // 68
  u32 handle;     // 72
  QD_Time start;  // 76
  QD_Time end;    // 92
  u8 format[kWaveFormatBytes];  // 108: the first 18 bytes of the file's raw format
  u8 reserved[2];               // 126
  static constexpr u8 kCode = 6;
  static constexpr u32 kFixedSize = 128;
};

// 3/10 open (peers from 15).
struct MsgWave10Req {
  NetMsgHeader header;
  u8 camera;        // 64: signed
  u8 zero65;        // 65
  u16 path_length;  // 66
  u32 first_block;  // 68: raw bytes
  u32 zero72;       // 72
  static constexpr u8 kCode = 10;
  static constexpr u32 kFixedSize = 76;
};

// Answer to 3/10. Variable: the raw format (format_length bytes), then `count` raw bytes.
struct MsgWave10Reply {
  NetMsgHeader header;
  u8 data_flag;        // 64
  u8 zero65;           // 65
  u16 format_length;   // 66
  i32 count;           // 68
  u32 zero72;          // 72
  u32 handle;          // 76
  QD_Time start;       // 80
  QD_Time end;         // 96
  static constexpr u8 kCode = 10;
  static constexpr u32 kFixedSize = 112;
};

// 3/1 close (not answered).
struct MsgWave1Req {
  NetMsgHeader header;
  u32 handle;  // 64
  static constexpr u8 kCode = 1;
  static constexpr u32 kFixedSize = 68;
};

// 3/2 read at a time.
struct MsgWave2Req {
  NetMsgHeader header;
  i32 size;      // 64: bytes wanted
  u32 handle;    // 68
  QD_Time time;  // 72: seek to
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 88;
};

// Answer to 3/2 for senders below version 15. Variable: `count` raw bytes.
struct MsgWave2Reply {
  NetMsgHeader header;
  u8 seek_ok;    // 64
  u8 zero65[3];  // 65
  i32 count;     // 68
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 72;
};

// Answer to 3/2 from version 15. Variable: `count` raw bytes.
struct MsgWave7Reply {
  NetMsgHeader header;
  u8 seek_ok;    // 64
  u8 data_flag;  // 65
  u16 zero66;    // 66
  i32 count;     // 68
  QD_Time time;  // 72: of the data; zero when nothing was read
  static constexpr u8 kCode = 7;
  static constexpr u32 kFixedSize = 88;
};

// 3/3 raw read at the current position.
struct MsgWave3Req {
  NetMsgHeader header;
  u32 handle;  // 64
  i32 size;    // 68
  static constexpr u8 kCode = 3;
  static constexpr u32 kFixedSize = 72;
};

// Answer to 3/3. Variable: `count` raw bytes.
struct MsgWave8Reply {
  NetMsgHeader header;
  u8 data_flag;  // 64
  u8 zero65[3];  // 65
  i32 count;     // 68
  QD_Time time;  // 72: for senders from version 15 when data was read
  static constexpr u8 kCode = 8;
  static constexpr u32 kFixedSize = 88;
};

// 3/4 one streamed block (not answered directly: one 3/9 follows).
struct MsgWave4Req {
  NetMsgHeader header;
  u32 handle;     // 64
  i32 size;       // 68
  u32 callback;   // 72: echoed
  u8 value[16];   // 76: the caller's value, echoed
  static constexpr u8 kCode = 4;
  static constexpr u32 kFixedSize = 92;
};

// The streamed block. Variable: `count` raw bytes.
struct MsgWave9Reply {
  NetMsgHeader header;
  u8 end_flag;   // 64: no handle, or the position reached the duration after this read
  u8 data_flag;  // 65
  u16 zero66;    // 66
  i32 count;     // 68
  u32 callback;  // 72
  u8 value[16];  // 76
  QD_Time time;  // 92: for senders from version 15 when data was read
  static constexpr u8 kCode = 9;
  static constexpr u32 kFixedSize = 108;
};
// The older streamed form of code 4 a client still takes (this server never
// sends it): 64 end flag, 68 count, 72 callback, 76 value, data at 92.
inline constexpr u32 kWaveOldStreamFixedSize = 92;

// 3/5 playback at the start?
struct MsgWave5Req {
  NetMsgHeader header;
  u32 handle;  // 64
  static constexpr u8 kCode = 5;
  static constexpr u32 kFixedSize = 68;
};

struct MsgWave5Reply {
  NetMsgHeader header;
  u8 state;      // 64: 1 at the start
  u8 zero65[3];  // 65
  static constexpr u8 kCode = 5;
  static constexpr u32 kFixedSize = 68;
};

static_assert(offsetof(MsgWave0Req, first_block) == 68 && offsetof(MsgWave0Req, format) == 72);
static_assert(offsetof(MsgWave0Reply, handle) == 68 && offsetof(MsgWave0Reply, end) == 88);
static_assert(offsetof(MsgWave6Req, path_length) == 66 && offsetof(MsgWave6Req, format) == 72);
static_assert(offsetof(MsgWave6Reply, count) == 68 && offsetof(MsgWave6Reply, handle) == 72 &&
              offsetof(MsgWave6Reply, start) == 76 && offsetof(MsgWave6Reply, format) == 108);
static_assert(offsetof(MsgWave10Req, first_block) == 68);
static_assert(offsetof(MsgWave10Reply, format_length) == 66 && offsetof(MsgWave10Reply, handle) == 76 &&
              offsetof(MsgWave10Reply, start) == 80 && offsetof(MsgWave10Reply, end) == 96);
static_assert(offsetof(MsgWave2Req, handle) == 68 && offsetof(MsgWave2Req, time) == 72);
static_assert(offsetof(MsgWave7Reply, data_flag) == 65 && offsetof(MsgWave7Reply, time) == 72);
static_assert(offsetof(MsgWave3Req, size) == 68);
static_assert(offsetof(MsgWave8Reply, count) == 68 && offsetof(MsgWave8Reply, time) == 72);
static_assert(offsetof(MsgWave4Req, callback) == 72 && offsetof(MsgWave4Req, value) == 76);
static_assert(offsetof(MsgWave9Reply, callback) == 72 && offsetof(MsgWave9Reply, value) == 76 &&
              offsetof(MsgWave9Reply, time) == 92);

// --- The catalogue --------------------------------------------------------------------
//   X(code, type, fixed size, flag)   requests first, then the answers
#define QD_WAVE_REQUESTS(X)   \
  X(0, MsgWave0Req, 92, 1)    \
  X(1, MsgWave1Req, 68, 0)    \
  X(2, MsgWave2Req, 88, 1)    \
  X(3, MsgWave3Req, 72, 1)    \
  X(4, MsgWave4Req, 92, 0)    \
  X(5, MsgWave5Req, 68, 1)    \
  X(6, MsgWave6Req, 92, 1)    \
  X(10, MsgWave10Req, 76, 1)
#define QD_WAVE_REPLIES(X)     \
  X(0, MsgWave0Reply, 104, 0)  \
  X(2, MsgWave2Reply, 72, 0)   \
  X(5, MsgWave5Reply, 68, 0)   \
  X(6, MsgWave6Reply, 128, 0)  \
  X(7, MsgWave7Reply, 88, 0)   \
  X(8, MsgWave8Reply, 88, 0)   \
  X(9, MsgWave9Reply, 108, 0)  \
  X(10, MsgWave10Reply, 112, 0)

#define QD_WAVE_SIZE_CHECK(code_, type, size, flag)                                   \
  static_assert(sizeof(type) == (size) && type::kFixedSize == (size), #type " size"); \
  static_assert(type::kCode == (code_), #type " code");
QD_WAVE_REQUESTS(QD_WAVE_SIZE_CHECK)
QD_WAVE_REPLIES(QD_WAVE_SIZE_CHECK)
#undef QD_WAVE_SIZE_CHECK

// The flag byte of a request code's type; 0xFF for a code that is no request.
constexpr u8 WaveRequestFlag(u8 code) {
#define QD_WAVE_FLAG(code_, type, size, flag) \
  if (code == (code_)) return (flag);
  QD_WAVE_REQUESTS(QD_WAVE_FLAG)
#undef QD_WAVE_FLAG
  return 0xFF;
}
