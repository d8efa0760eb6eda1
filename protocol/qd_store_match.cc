// Matching and rewriting of queued and parked requests for the message stores.
#include "protocol/qd_store_match.h"

#include <cstring>

#include "core/ascii_text.h"

namespace store_match {
namespace {

constexpr u32 kNone = 0;  // no handle field for this code (offset 0 is the header)

// Offset of the handle field per code, one row per family; 0 = never matches.
struct HandleRow {
  u8 category;
  u32 offset[kNetMsgCodeCount];
};

// clang-format off
constexpr HandleRow kHandleRows[] = {
    //                 0   1   2   3   4   5   6   7   8   9  10  11  12  13  14  15  16  17  18  19  20
    /* kAvi    */ {0, {0,  0, 76, 72, 68, 68,  0, 80,  0,  0,  0, 80,  0,  0,  0, 76, 80, 80,  0,  0,  0}},
    /* kPlay   */ {0, {0,  0,  0,  0,  0,  0,  0, 80,  0,  0,  0,  0,  0,  0,  0,  0,  0, 80,  0,  0,  0}},
    /* kWave   */ {3, {0,  0,  0, 64, 64, 64,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}},
    /* kDb     */ {5, {0,  0, 68, 72, 68, 88, 72, 68, 64, 64, 68, 68, 64, 76, 92,  0,  0,  0, 72,  0,  0}},
    /* kMdb    */ {6, {0, 64, 84,  0,  0,  0, 88, 68, 68, 68,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}},
    /* kObjIdx */ {1, {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 80,  0,  0,  0,  0,  0,  0}},
};
// clang-format on

bool IsPlay(const NetMsg& msg) {
  return msg.Category() == kNetCatAvi && (msg.Code() == 7 || msg.Code() == 17);
}

constexpr u32 kMaxPathText = 259;

}  // namespace

bool MatchesHandle(HandleKind kind, const NetMsg& msg, u32 handle) {
  const HandleRow& row = kHandleRows[static_cast<int>(kind)];
  if (!msg.HasHeader() || msg.Category() != row.category || msg.Code() >= kNetMsgCodeCount)
    return false;
  const u32 offset = row.offset[msg.Code()];
  u32 value;
  return offset != kNone && msg.ReadU32(offset, &value) && value == handle;
}

bool WireTimeEqual(const u8* a, const u8* b) {
  // year, month | day of week (ignored) | day .. milliseconds
  return std::memcmp(a, b, 4) == 0 && std::memcmp(a + 6, b + 6, 10) == 0;
}

bool WireTimeLater(const u8* a, const u8* b) {
  static constexpr int kOrder[] = {0, 1, 3, 4, 5, 6, 7};  // u16 fields, day of week skipped
  for (int field : kOrder) {
    u16 x, y;
    std::memcpy(&x, a + 2 * field, 2);
    std::memcpy(&y, b + 2 * field, 2);
    if (x != y) return x > y;
  }
  return false;
}

bool MatchesFrameCancel(const NetMsg& cancel, const NetMsg& msg) {
  if (msg.Category() != kNetCatAvi) return false;
  const u8 code = msg.Code();
  if (code != 3 && code != 11 && code != 16) return false;
  u32 cancel_handle;
  if (!cancel.ReadU32(84, &cancel_handle)) return false;
  if (cancel.Version() < 5 || cancel_handle == 0) {
    // By caller word and key time together.
    u32 caller, msg_caller;
    const u8* key = cancel.At(68, 16);
    const u8* msg_key = msg.At(code == 3 ? 80 : 88, 16);
    return cancel.ReadU32(64, &caller) && msg.ReadU32(code == 3 ? 68 : 72, &msg_caller) &&
           key != nullptr && msg_key != nullptr && caller == msg_caller &&
           WireTimeEqual(key, msg_key);
  }
  u32 msg_handle;
  return msg.ReadU32(code == 3 ? 72 : 80, &msg_handle) && msg_handle == cancel_handle;
}

bool MatchesPlayOf(const NetMsg& request, u32 request_offset, const NetMsg& msg) {
  u32 handle, msg_handle;
  return IsPlay(msg) && request.ReadU32(request_offset, &handle) && msg.ReadU32(80, &msg_handle) &&
         handle == msg_handle;
}

bool MatchesFileStream(const NetMsg& cancel, const NetMsg& msg) {
  if (msg.Category() != kNetCatFile || msg.Code() != 12) return false;
  u32 id, msg_id;
  u16 length, msg_length;
  if (!cancel.ReadU32(68, &id) || !msg.ReadU32(72, &msg_id) || id != msg_id) return false;
  if (!cancel.ReadU16(66, &length) || !msg.ReadU16(64, &msg_length)) return false;
  std::string_view text, msg_text;
  return cancel.ReadText(72, length, kMaxPathText, &text) &&
         msg.ReadText(104, msg_length, kMaxPathText, &msg_text) && EqualsNoCase(text, msg_text);
}

bool MatchesObjIdxTime(const NetMsg& cancel, const NetMsg& msg) {
  if (msg.Category() != kNetCatFile || msg.Code() != 14) return false;
  const u8* time = cancel.At(72, 16);
  const u8* msg_time = msg.At(88, 16);
  return time != nullptr && msg_time != nullptr && WireTimeEqual(time, msg_time);
}

bool ApplyChangePlay(const NetMsg& change, NetMsg* play) {
  u8 direction, second_caller;
  u16 next_frame;
  if (!change.ReadU8(64, &direction) || !change.ReadU8(66, &second_caller) ||
      !change.ReadU16(68, &next_frame) || !play->Has(64, 6))
    return false;
  play->WriteU8(64, direction);
  play->WriteU8(66, second_caller);
  play->WriteU16(68, next_frame);
  return true;
}

bool ApplySeekPlay(const NetMsg& seek, NetMsg* play, QD_FrameTimeSource* avi) {
  u8 mode;
  i32 target;
  i16 next_frame;
  const u8* latest = seek.At(104, 16);
  if (!seek.ReadU8(67, &mode) || mode != 0 || !seek.ReadI32(72, &target) || latest == nullptr)
    return false;
  if (!play->ReadI16(68, &next_frame) || next_frame >= target) return false;
  u8 frame_time[16];
  if (avi == nullptr || !avi->GetFrameTime(target, frame_time)) return false;
  if (WireTimeLater(frame_time, latest)) return false;
  // The next-frame field is an i16 on the wire: a target above 32,767 is
  // carried as its low 16 bits, as every peer reads it.
  play->WriteU8(64, 0);
  play->WriteU16(68, static_cast<u16>(static_cast<u32>(target) & 0xFFFF));
  return true;
}

u32 StreamIdOf(const NetMsg& msg) { return msg.U32Or0(80); }

}  // namespace store_match
