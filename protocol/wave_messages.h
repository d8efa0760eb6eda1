// Builders and checked readers of the recorded-audio messages (category 3): the
// three opens and their answers, close, reads at a time and at the position,
// the streamed block and the state query.
#pragma once

#include <span>
#include <string_view>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "protocol/net_msg.h"
#include "protocol/wave_format.h"

class QdNetWavFile;

// Ownership: every Build* returns a new buffer (NetMsgPtr) the caller owns, or
// null when memory runs out or an input cannot be stated (an empty path or one
// longer than kWaveMaxPath). Every Read* takes a view of a received message and
// returns false, filling nothing, unless it is category 3 with an accepted
// code, holds the fixed part and every length and count lies inside it; the
// spans it fills point into the message and live as long as its buffer.
//
// Answers follow the reply rule (NetMsgHeader::InitFromRequest) with their own
// code. The answer builders that read from a file take it open or null (null:
// the answer of a file that did not open, or of a missing right) and a size
// already bounded with ClampWaveSize; a size the allocation cannot meet makes
// them return null.

// Copies the fixed part of a category-3 message of type T; false unless the code
// is T's and the fixed part is there.
template <typename T>
bool ReadWaveFixed(const NetMsg& msg, T* out) {
  if (msg.Category() != kNetCatWave || msg.Code() != T::kCode) return false;
  const u8* fixed = msg.At(0, T::kFixedSize);
  if (fixed == nullptr) return false;
  std::memcpy(static_cast<void*>(out), fixed, T::kFixedSize);
  return true;
}

// --- Requests (client builders) -------------------------------------------------------

// `format`: the caller's wanted format (18 bytes are copied; null = zeros).
NetMsgPtr BuildMsgWave0Req(u32 first_block, std::string_view path, const void* format);
NetMsgPtr BuildMsgWave6Req(u8 camera, u32 first_block, std::string_view path, const void* format);
NetMsgPtr BuildMsgWave10Req(u8 camera, u32 first_block, std::string_view path);
NetMsgPtr BuildMsgWave1Req(u32 handle);
NetMsgPtr BuildMsgWave2Req(u32 handle, i32 size, const QD_Time& time);
NetMsgPtr BuildMsgWave3Req(u32 handle, i32 size);
NetMsgPtr BuildMsgWave4Req(u32 handle, i32 size, u32 callback, const u8 value[16]);
NetMsgPtr BuildMsgWave5Req(u32 handle);

// An open request (3/0, 3/6 or 3/10) as the server reads it.
struct WaveOpenRequest {
  u8 code = 0;
  u8 version = 0;   // the sender's
  i32 camera = 0;   // the signed byte at 64 of 3/6 and 3/10; 0 for 3/0
  u32 first_block = 0;  // as asked (not yet bounded)
  u8 format[kWaveFormatBytes] = {};  // the wanted format (zeros for 3/10)
  std::string_view path;  // at most kWaveMaxPath bytes of it; never empty
};
// Refuses a path length of 0 or one that runs past the message.
bool ReadMsgWaveOpenReq(const NetMsg& msg, WaveOpenRequest* out);

// --- Answers (server builders) ----------------------------------------------------------

// The open answers; `handle` is the registry's token for the file (0 without
// one). 3/0 and 3/6 carry `first_block` decoded bytes read from the file, 3/10
// the raw format and `first_block` raw bytes.
NetMsgPtr BuildMsgWave0Reply(const NetMsgHeader& request, QdNetWavFile* file, u32 handle, u32 first_block);
NetMsgPtr BuildMsgWave6Reply(const NetMsgHeader& request, QdNetWavFile* file, u32 handle, u32 first_block);
NetMsgPtr BuildMsgWave10Reply(const NetMsgHeader& request, QdNetWavFile* file, u32 handle, u32 first_block);
// 3/2: seeks the file to the time and reads `size` raw bytes when that worked;
// code 7 with the data's time for senders from version 15, else code 2.
NetMsgPtr BuildMsgWaveReadAtTimeReply(const NetMsgHeader& request, QdNetWavFile* file, const QD_Time& time,
                                      u32 size);
// 3/3: `size` raw bytes from the position (the time for senders from 15).
NetMsgPtr BuildMsgWave8Reply(const NetMsgHeader& request, QdNetWavFile* file, u32 size);
// 3/4: the streamed block with the request's callback and value and the end flag.
NetMsgPtr BuildMsgWave9Reply(const NetMsgHeader& request, const MsgWave4Req& fields, QdNetWavFile* file,
                             u32 size);
NetMsgPtr BuildMsgWave5Reply(const NetMsgHeader& request, u8 state);

// --- Answers (client readers) -------------------------------------------------------------

// An open answer of code 0, 6 or 10.
struct WaveOpenReply {
  u8 code = 0;
  u32 handle = 0;
  u8 data_flag = 0;  // byte 64 of codes 6 and 10; 0 for code 0
  QD_Time start, end;
  std::span<const u8> format;  // 10: the raw format; 6: the 18 bytes at 108; 0: empty
  std::span<const u8> data;    // count bytes (empty for a count of 0 or below)
};
bool ReadMsgWaveOpenReply(const NetMsg& msg, WaveOpenReply* out);

// An answer to 3/2 (code 2 or 7), 3/3 (code 8, or the older code-3 result form)
// or 3/4 (code 9, or the older code-4 form).
struct WaveDataReply {
  u8 code = 0;
  u8 seek_ok = 0;    // codes 2 and 7
  u8 data_flag = 0;  // codes 7, 8 and 9
  u8 end_flag = 0;   // codes 9 and 4
  u32 callback = 0;  // codes 9 and 4
  u8 value[16] = {};
  QD_Time time;      // codes 7, 8 and 9
  std::span<const u8> data;
};
bool ReadMsgWaveReadAtTimeReply(const NetMsg& msg, WaveDataReply* out);
bool ReadMsgWaveReadReply(const NetMsg& msg, WaveDataReply* out);
bool ReadMsgWaveStreamReply(const NetMsg& msg, WaveDataReply* out);
bool ReadMsgWave5Reply(const NetMsg& msg, u8* state);
