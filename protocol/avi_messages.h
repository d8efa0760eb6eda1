// Builders and checked readers of the recorded-video messages (category 0): every
// reader checks the type's fixed size and every length against the message size
// before it hands anything out.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/avi_format.h"
#include "protocol/net_msg.h"

// A new message of type T with `extra` bytes behind its fixed part: header
// (version 0x35, category 0, `code`, `flag`, size), zero body. Null on failure.
template <typename T>
T* NewAviMessage(NetMsgPtr* owner, u8 code, u8 flag, u32 extra) {
  T* m = NetMsgNew<T>(owner, extra);
  if (m == nullptr) return nullptr;
  m->header = NetMsgHeader(kNetCatAvi, code, static_cast<u32>(sizeof(T)) + extra, flag);
  return m;
}

// A reply of type T to `request` (the reply header rule) with `extra` bytes
// behind its fixed part. `size` replaces the total size when not 0 (the short
// failure forms). Null on failure.
template <typename T>
T* NewAviReply(NetMsgPtr* owner, const NetMsgHeader& request, u32 extra, u32 size = 0) {
  if (extra > kNetMsgAllocLimit - sizeof(T) || size > sizeof(T)) return nullptr;
  const u32 total = size != 0 ? size : static_cast<u32>(sizeof(T)) + extra;
  // The block always holds the whole fixed part, so that the fields of a short
  // form can be written; the header's size says what is sent.
  u8* block = NetMsgAlloc(static_cast<u32>(sizeof(T)) + extra);
  if (block == nullptr) return nullptr;
  owner->reset(block);
  T* m = reinterpret_cast<T*>(block);
  m->header.InitFromRequest(request, total);
  return m;
}

// Copies the fixed part of a message into `out`; false when the message is
// shorter than T.
template <typename T>
bool ReadAviFixed(const NetMsg& msg, T* out) {
  const u8* at = msg.At(0, static_cast<u32>(sizeof(T)));
  if (at == nullptr) return false;
  std::memcpy(static_cast<void*>(out), at, sizeof(T));
  return true;
}

// The path of an open (0/0, 0/8, 0/18) or file query (0/12, 0/13) request;
// false when the request is short, its path does not lie inside it, is empty or
// longer than kAviMaxPath.
bool ReadAviRequestPath(const NetMsg& request, std::string* path);

// What a client takes from an open reply.
struct AviOpenInfo {
  u32 handle = 0;
  u32 frame_rate = 30;
  bool gps = false;
  riff::BitmapInfoHeader format{};
  QD_Time start, end;
  u32 frame_count = 0;
  std::vector<u32> key_frames;
};
// Reads a 0/0 reply by the version rules: the GPS flag from version 53 (or a
// non-zero byte 16), the frame rate from version 5, 32-bit entries from a
// version-25 sender when `asked_form` was 2. False when the reply is shorter
// than its handle, or a non-zero handle comes without the fixed part, or the
// key-frame list runs past the message.
bool ParseMsgAvi0Reply(const NetMsg& reply, u8 asked_form, AviOpenInfo* out);

// A frame answer of any form (0/2 read, 0/3, 0/7, 0/11, 0/16, 0/17 streams).
struct AviFrameAnswer {
  u8 code = 0;
  bool last = false;
  bool last_marked = false;
  u8 caller_byte = 0;
  u32 caller_low = 0;
  u32 frame = 0;     // 16 bits in 0/7 and 0/17 answers
  i32 data_length = -1;
  u64 checksum = 0;  // 0: none
  u32 callback = 0;
  QD_Time time;
  QD_Time key_time;
  bool has_time = false;  // 0/2 only
  const u8* data = nullptr;  // inside the message
  std::string gps;
};
// False when the message is not such an answer or its lengths do not fit.
bool ParseAviFrameAnswer(const NetMsg& msg, AviFrameAnswer* out);

// A 0/15 reply: six lengths, six times, the texts (each at most 1,023 bytes).
struct AviFrameTexts {
  u32 lengths[6] = {};
  QD_Time times[6];
  std::string texts[6];
};
// False when short or when the texts do not lie inside the message.
bool ParseMsgAvi15Reply(const NetMsg& reply, AviFrameTexts* out);

// Request builders of the client side (flag as the catalogue says).
NetMsgPtr BuildMsgAvi0Req(u32 open_word, const std::string& path);
NetMsgPtr BuildMsgAvi8Req(u8 camera, u8 list_form, u32 open_word, const std::string& path);
NetMsgPtr BuildMsgAvi18Req(u8 list_form, bool imported_reader, u16 camera, u32 open_word, const std::string& path);
NetMsgPtr BuildMsgAvi12Req(u8 code, const std::string& path);  // 12 watermark or 13 file information
// A frame list (code 3, 11 or 16) of `frames` (low 16 bits sent; at most
// kAviMaxFrameList).
NetMsgPtr BuildAviFrameListReq(u8 code, u8 mark_last, u8 caller_byte, u32 caller_word, u32 handle,
                               u32 callback, const QD_Time& key_time, const u32* frames, u32 count);
// A playback (code 7 or 17).
NetMsgPtr BuildAviPlayReq(u8 code, u8 direction, u8 caller_byte, u8 caller_byte2, u8 mode, i16 start_frame,
                          u32 handle, u32 callback, const QD_Time& key_time);
