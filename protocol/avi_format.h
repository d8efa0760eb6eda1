// The recorded-video messages (category 0): every layout byte by byte on top of
// the 64-byte NetMsgHeader, with the codes, fixed sizes and the peer versions of
// the newer forms. Handles and callbacks are 32-bit tokens of the server's
// registry and of the client link; times are QD_Time (16 bytes).
#pragma once

#include <cstddef>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "media/riff_format.h"
#include "protocol/net_msg_format.h"

// --- Peer versions ---------------------------------------------------------------
inline constexpr u8 kAviVersionFrameList11 = 2;   // 0/7, 0/9, 0/10, 0/11 from here
inline constexpr u8 kAviVersionOpen8 = 5;         // 0/8, frame rate in 0/0 replies, 0/6 by handle
inline constexpr u8 kAviVersionWatermark = 7;     // 0/12
inline constexpr u8 kAviVersionFileInfo = 15;     // 0/13, 0/14
inline constexpr u8 kAviVersionTexts = 25;        // 0/15, 0/16, 0/17, 32-bit key-frame lists, GPS texts
inline constexpr u8 kAviVersionOpen18 = 53;       // 0/18, the GPS flag of 0/0 replies

// --- Limits ----------------------------------------------------------------------
inline constexpr u32 kAviMaxPath = 259;           // path bytes a receiver takes
inline constexpr u32 kAviMaxGpsText = 1023;       // bytes of one GPS text on the wire
inline constexpr u32 kAviMaxKeyFrames = 0xFFFF;   // the u16 count of an open reply
inline constexpr u32 kAviMaxFrameList = 0xFFFF;   // the u16 count of a frame list

// Key-frame list forms of the open requests.
enum AviKeyListForm : u8 { kAviKeyList16 = 0, kAviKeyListNone = 1, kAviKeyList32 = 2 };
// Playback directions and modes.
inline constexpr u8 kAviForward = 0;
inline constexpr u8 kAviBackward = 1;
inline constexpr u8 kAviModeKeyFrames = 2;

#pragma pack(push, 1)

// 0/0 open by path. Variable at 72: the path (path_length bytes).
struct MsgAvi0Req {
  NetMsgHeader header;
  u32 open_word;    // 64: carried, not used
  u32 path_length;  // 68
  static constexpr u8 kCode = 0;
  static constexpr u32 kFixedSize = 72;
};

// 0/8 open with a camera. Variable at 72: the path.
struct MsgAvi8Req {
  NetMsgHeader header;
  u8 camera;        // 64: signed: above 127 counts as negative
  u8 list_form;     // 65: AviKeyListForm
  u16 path_length;  // 66
  u32 open_word;    // 68
  static constexpr u8 kCode = 8;
  static constexpr u32 kFixedSize = 72;
};

// 0/18 open with a camera and a reader choice. Variable at 80: the path.
struct MsgAvi18Req {
  NetMsgHeader header;
  u8 list_form;      // 64: 2 = 32-bit entries, 1 = no list
  u8 zero65[1];      // 65
  u16 reader;        // 66: bit 0 = the imported reader
  u16 camera;        // 68
  u16 path_length;   // 70
  u32 open_word;     // 72
  u32 zero76;        // 76
  static constexpr u8 kCode = 18;
  static constexpr u32 kFixedSize = 80;
};

// Answer to 0/0, 0/8 and 0/18 (code 0). 72 bytes without a file; else 148 and
// the key-frame list (k entries of 2 or 4 bytes).
struct MsgAvi0Reply {
  NetMsgHeader header;
  u16 key_count;                   // 64: k
  u8 frame_rate;                   // 66
  u8 flags;                        // 67: bit 0 = GPS text stream
  u32 handle;                      // 68: 0 = not opened
  riff::BitmapInfoHeader format;   // 72
  QD_Time start;                   // 112
  QD_Time end;                     // 128
  u32 frame_count;                 // 144
  static constexpr u8 kCode = 0;
  static constexpr u32 kNoFileSize = 72;
  static constexpr u32 kFixedSize = 148;
};

// 0/1 close.
struct MsgAvi1Req {
  NetMsgHeader header;
  u32 handle;  // 64
  static constexpr u8 kCode = 1;
  static constexpr u32 kFixedSize = 68;
};

// 0/2 read a frame.
struct MsgAvi2Req {
  NetMsgHeader header;
  u8 want_time;      // 64
  u8 want_gps;       // 65
  u16 zero66;        // 66
  u32 frame;         // 68
  u32 buffer_size;   // 72: the caller's, not used by the server
  u32 handle;        // 76
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 80;
};

// Answer to 0/2. Variable at 88: d data bytes, then t GPS text bytes.
struct MsgAvi2Reply {
  NetMsgHeader header;
  u8 has_time;       // 64
  u8 zero65;         // 65
  u16 gps_length;    // 66: t
  i32 data_length;   // 68: d; -1 = no frame (the reply is then 88 bytes)
  QD_Time time;      // 72
  static constexpr u8 kCode = 2;
  static constexpr u32 kFixedSize = 88;
};

// 0/3 frame list, older form. Variable at 96: c u16 frame numbers.
struct MsgAvi3Req {
  NetMsgHeader header;
  u8 mark_last;      // 64
  u8 caller_byte;    // 65
  u16 count;         // 66: c
  u32 caller_word;   // 68
  u32 handle;        // 72
  u32 callback;      // 76
  QD_Time key_time;  // 80
  static constexpr u8 kCode = 3;
  static constexpr u32 kFixedSize = 96;
};

// One answer of 0/3. Variable at 128: d data bytes.
struct MsgAvi3Reply {
  NetMsgHeader header;
  u8 last;            // 64
  u8 caller_byte;     // 65
  u16 caller_low;     // 66
  u32 frame;          // 68
  u32 data_length;    // 72
  u32 zero76;         // 76
  u64 checksum;       // 80
  u32 callback;       // 88
  QD_Time time;       // 92
  QD_Time key_time;   // 108
  u32 zero124;        // 124
  static constexpr u8 kCode = 3;
  static constexpr u32 kFixedSize = 128;
};

// 0/4 frame times around a frame.
struct MsgAvi4Req {
  NetMsgHeader header;
  u32 frame;    // 64
  u32 handle;   // 68
  static constexpr u8 kCode = 4;
  static constexpr u32 kFixedSize = 72;
};

struct MsgAvi4Reply {
  NetMsgHeader header;
  QD_Time times[5];  // 64: frames i - 2 .. i + 2
  static constexpr u8 kCode = 4;
  static constexpr u32 kFixedSize = 144;
};

// 0/5 frame of a time.
struct MsgAvi5Req {
  NetMsgHeader header;
  u8 nearest;      // 64
  u8 zero65[3];    // 65
  u32 handle;      // 68
  QD_Time time;    // 72
  static constexpr u8 kCode = 5;
  static constexpr u32 kFixedSize = 88;
};

// Answer to 0/5: 84 bytes with a frame, 68 with -1.
struct MsgAvi5Reply {
  NetMsgHeader header;
  i32 frame;       // 64
  QD_Time time;    // 68
  static constexpr u8 kCode = 5;
  static constexpr u32 kNotFoundSize = 68;
  static constexpr u32 kFixedSize = 84;
};

// 0/6 cancel frame lists.
struct MsgAvi6Req {
  NetMsgHeader header;
  u32 caller_word;   // 64
  QD_Time key_time;  // 68
  u32 handle;        // 84
  static constexpr u8 kCode = 6;
  static constexpr u32 kFixedSize = 88;
};

// 0/7 playback, and 0/17 playback with a mode (same layout). The server keeps
// its running position in its own copy: byte 70 onwards is its (clients send 0).
struct MsgAvi7Req {
  NetMsgHeader header;
  u8 direction;       // 64
  u8 caller_byte;     // 65
  u8 caller_byte2;    // 66
  u8 mode;            // 67: 0/17 only: 2 = key frames
  i16 next_frame;     // 68: negative = from the first (forward) or last (backward) frame
  u16 written_low;    // 70: the server's: the value it last wrote at 68
  i32 frame_count;    // 72: -1 from the client
  u32 next_plus_one;  // 76: the server's: the full next frame + 1 (0 = none)
  u32 handle;         // 80
  u32 callback;       // 84
  QD_Time key_time;   // 88
  static constexpr u8 kCode = 7;
  static constexpr u8 kCodeEx = 17;
  static constexpr u32 kFixedSize = 104;
};
using MsgAvi17Req = MsgAvi7Req;

// One answer of 0/7. Variable at 120: d data bytes.
struct MsgAvi7Reply {
  NetMsgHeader header;
  u8 last;           // 64
  u8 caller_byte;    // 65
  u16 frame;         // 66: low 16 bits
  u32 data_length;   // 68
  u64 checksum;      // 72
  u32 callback;      // 80
  u32 zero84;        // 84
  QD_Time time;      // 88
  QD_Time key_time;  // 104
  static constexpr u8 kCode = 7;
  static constexpr u32 kFixedSize = 120;
};

// One answer of 0/17. Variable at 120: d data bytes, then t GPS text bytes.
struct MsgAvi17Reply {
  NetMsgHeader header;
  u8 last;           // 64
  u8 caller_byte;    // 65
  u16 zero66;        // 66
  u16 gps_length;    // 68
  u16 frame;         // 70: low 16 bits
  u32 data_length;   // 72
  u32 zero76;        // 76
  u32 zero80;        // 80
  u32 callback;      // 84
  QD_Time time;      // 88
  QD_Time key_time;  // 104
  static constexpr u8 kCode = 17;
  static constexpr u32 kFixedSize = 120;
};

// 0/9 stop a playback.
struct MsgAvi9Req {
  NetMsgHeader header;
  u8 carried;        // 64
  u8 zero65[3];      // 65
  u32 handle;        // 68
  QD_Time time;      // 72: carried
  static constexpr u8 kCode = 9;
  static constexpr u32 kFixedSize = 88;
};

// 0/10 change a playback.
struct MsgAvi10Req {
  NetMsgHeader header;
  u8 direction;      // 64
  u8 carried;        // 65
  u8 caller_byte2;   // 66
  u8 zero67;         // 67
  u16 next_frame;    // 68
  u16 zero70;        // 70
  u32 handle;        // 72
  QD_Time time;      // 76: carried
  static constexpr u8 kCode = 10;
  static constexpr u32 kFixedSize = 92;
};

// 0/11 and 0/16 frame lists, newer forms. Variable at 104: c u16 frame numbers.
struct MsgAvi11Req {
  NetMsgHeader header;
  u8 zero64;         // 64
  u8 mark_last;      // 65
  u8 caller_byte;    // 66
  u8 zero67;         // 67
  u16 zero68;        // 68
  u16 count;         // 70
  u32 caller_word;   // 72
  u32 zero76;        // 76
  u32 handle;        // 80
  u32 callback;      // 84
  QD_Time key_time;  // 88
  static constexpr u8 kCode = 11;
  static constexpr u8 kCodeEx = 16;
  static constexpr u32 kFixedSize = 104;
};
using MsgAvi16Req = MsgAvi11Req;

// One answer of 0/11. Variable at 128: d data bytes.
struct MsgAvi11Reply {
  NetMsgHeader header;
  u8 last;            // 64
  u8 last_marked;     // 65
  u8 caller_byte;     // 66
  u8 zero67;          // 67
  u16 zero68;         // 68
  u16 caller_low;     // 70
  u32 frame;          // 72
  u32 data_length;    // 76
  u64 checksum;       // 80
  u32 callback;       // 88
  QD_Time time;       // 92
  QD_Time key_time;   // 108
  u32 zero124;        // 124
  static constexpr u8 kCode = 11;
  static constexpr u32 kFixedSize = 128;
};

// One answer of 0/16. Variable at 120: d data bytes, then t GPS text bytes.
struct MsgAvi16Reply {
  NetMsgHeader header;
  u8 last;            // 64
  u8 last_marked;     // 65
  u8 caller_byte;     // 66
  u8 zero67;          // 67
  u16 caller_low;     // 68
  u16 gps_length;     // 70
  u32 frame;          // 72
  u32 data_length;    // 76
  u32 zero80;         // 80
  u32 callback;       // 84
  QD_Time time;       // 88
  QD_Time key_time;   // 104
  static constexpr u8 kCode = 16;
  static constexpr u32 kFixedSize = 120;
};

// 0/12 watermark and 0/13 file information. Variable at 72: the path.
struct MsgAvi12Req {
  NetMsgHeader header;
  u16 path_length;   // 64
  u16 zero66;        // 66
  u32 zero68;        // 68
  static constexpr u8 kCode = 12;
  static constexpr u8 kCodeInfo = 13;
  static constexpr u32 kFixedSize = 72;
};
using MsgAvi13Req = MsgAvi12Req;

struct MsgAvi12Reply {
  NetMsgHeader header;
  u8 result;         // 64
  u8 zero65[3];      // 65
  u32 word1;         // 68
  u32 word2;         // 72
  static constexpr u8 kCode = 12;
  static constexpr u32 kFixedSize = 76;
};

struct MsgAvi13Reply {
  NetMsgHeader header;
  u16 zero64;        // 64
  u16 frame_count;   // 66
  u16 width;         // 68
  u16 height;        // 70
  u32 compression;   // 72
  u32 zero76;        // 76
  static constexpr u8 kCode = 13;
  static constexpr u32 kFixedSize = 80;
};

// 0/14 seek a playback.
struct MsgAvi14Req {
  NetMsgHeader header;
  u8 zero64[3];      // 64
  u8 mode;           // 67: 0 = by frame
  u32 carried68;     // 68
  u32 target;        // 72
  u32 carried76;     // 76
  u32 zero80;        // 80
  u32 handle;        // 84
  QD_Time time;      // 88: carried
  QD_Time latest;    // 104
  static constexpr u8 kCode = 14;
  static constexpr u32 kFixedSize = 120;
};

// 0/15 times and GPS texts around a frame.
struct MsgAvi15Req {
  NetMsgHeader header;
  u32 zero64;        // 64
  u32 zero68;        // 68
  u32 frame;         // 72
  u32 handle;        // 76
  static constexpr u8 kCode = 15;
  static constexpr u32 kFixedSize = 80;
};

// Answer to 0/15. Variable at 176: the six texts back to back.
struct MsgAvi15Reply {
  NetMsgHeader header;
  u16 lengths[6];    // 64: frames i - 2 .. i + 3
  u32 zero76;        // 76
  QD_Time times[6];  // 80
  static constexpr u8 kCode = 15;
  static constexpr u32 kFixedSize = 176;
};

#pragma pack(pop)

static_assert(sizeof(MsgAvi0Req) == MsgAvi0Req::kFixedSize);
static_assert(sizeof(MsgAvi8Req) == MsgAvi8Req::kFixedSize && offsetof(MsgAvi8Req, open_word) == 68);
static_assert(sizeof(MsgAvi18Req) == MsgAvi18Req::kFixedSize && offsetof(MsgAvi18Req, camera) == 68 &&
              offsetof(MsgAvi18Req, path_length) == 70);
static_assert(sizeof(MsgAvi0Reply) == MsgAvi0Reply::kFixedSize && offsetof(MsgAvi0Reply, handle) == 68 &&
              offsetof(MsgAvi0Reply, format) == 72 && offsetof(MsgAvi0Reply, start) == 112 &&
              offsetof(MsgAvi0Reply, frame_count) == 144);
static_assert(sizeof(MsgAvi1Req) == MsgAvi1Req::kFixedSize);
static_assert(sizeof(MsgAvi2Req) == MsgAvi2Req::kFixedSize && offsetof(MsgAvi2Req, handle) == 76);
static_assert(sizeof(MsgAvi2Reply) == MsgAvi2Reply::kFixedSize && offsetof(MsgAvi2Reply, data_length) == 68);
static_assert(sizeof(MsgAvi3Req) == MsgAvi3Req::kFixedSize && offsetof(MsgAvi3Req, key_time) == 80);
static_assert(sizeof(MsgAvi3Reply) == MsgAvi3Reply::kFixedSize && offsetof(MsgAvi3Reply, checksum) == 80 &&
              offsetof(MsgAvi3Reply, callback) == 88 && offsetof(MsgAvi3Reply, key_time) == 108);
static_assert(sizeof(MsgAvi4Req) == MsgAvi4Req::kFixedSize);
static_assert(sizeof(MsgAvi4Reply) == MsgAvi4Reply::kFixedSize);
static_assert(sizeof(MsgAvi5Req) == MsgAvi5Req::kFixedSize && offsetof(MsgAvi5Req, time) == 72);
static_assert(sizeof(MsgAvi5Reply) == MsgAvi5Reply::kFixedSize);
static_assert(sizeof(MsgAvi6Req) == MsgAvi6Req::kFixedSize && offsetof(MsgAvi6Req, handle) == 84);
static_assert(sizeof(MsgAvi7Req) == MsgAvi7Req::kFixedSize && offsetof(MsgAvi7Req, next_frame) == 68 &&
              offsetof(MsgAvi7Req, frame_count) == 72 && offsetof(MsgAvi7Req, handle) == 80 &&
              offsetof(MsgAvi7Req, callback) == 84 && offsetof(MsgAvi7Req, key_time) == 88);
static_assert(sizeof(MsgAvi7Reply) == MsgAvi7Reply::kFixedSize && offsetof(MsgAvi7Reply, checksum) == 72 &&
              offsetof(MsgAvi7Reply, callback) == 80 && offsetof(MsgAvi7Reply, time) == 88);
static_assert(sizeof(MsgAvi17Reply) == MsgAvi17Reply::kFixedSize && offsetof(MsgAvi17Reply, frame) == 70 &&
              offsetof(MsgAvi17Reply, callback) == 84);
static_assert(sizeof(MsgAvi9Req) == MsgAvi9Req::kFixedSize && offsetof(MsgAvi9Req, handle) == 68);
static_assert(sizeof(MsgAvi10Req) == MsgAvi10Req::kFixedSize && offsetof(MsgAvi10Req, handle) == 72);
static_assert(sizeof(MsgAvi11Req) == MsgAvi11Req::kFixedSize && offsetof(MsgAvi11Req, count) == 70 &&
              offsetof(MsgAvi11Req, handle) == 80 && offsetof(MsgAvi11Req, key_time) == 88);
static_assert(sizeof(MsgAvi11Reply) == MsgAvi11Reply::kFixedSize && offsetof(MsgAvi11Reply, frame) == 72 &&
              offsetof(MsgAvi11Reply, callback) == 88);
static_assert(sizeof(MsgAvi16Reply) == MsgAvi16Reply::kFixedSize && offsetof(MsgAvi16Reply, gps_length) == 70 &&
              offsetof(MsgAvi16Reply, callback) == 84);
static_assert(sizeof(MsgAvi12Req) == MsgAvi12Req::kFixedSize);
static_assert(sizeof(MsgAvi12Reply) == MsgAvi12Reply::kFixedSize);
static_assert(sizeof(MsgAvi13Reply) == MsgAvi13Reply::kFixedSize && offsetof(MsgAvi13Reply, compression) == 72);
static_assert(sizeof(MsgAvi14Req) == MsgAvi14Req::kFixedSize && offsetof(MsgAvi14Req, target) == 72 &&
              offsetof(MsgAvi14Req, handle) == 84 && offsetof(MsgAvi14Req, latest) == 104);
static_assert(sizeof(MsgAvi15Req) == MsgAvi15Req::kFixedSize && offsetof(MsgAvi15Req, handle) == 76);
static_assert(sizeof(MsgAvi15Reply) == MsgAvi15Reply::kFixedSize && offsetof(MsgAvi15Reply, times) == 80);
