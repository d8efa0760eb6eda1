// The built-in handlers of the streamed answers and the table that picks one by
// category and code: every field is read through the checked message view, and
// every data part is found inside the message before it is summed or handed on.
#include "client/qd_streamed_dispatch.h"

#include <atomic>
#include <cstring>

#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "commands/net_file_fetch.h"
#include "commands/net_file_objidx.h"
#include "protocol/net_msg.h"

namespace {

constexpr u32 kCategories = 7;
constexpr u32 kCodes = 21;

// A family's own handlers, by category * kCodes + code (null: the built-in one).
std::atomic<StreamedReplyHandler> g_own_handlers[kCategories * kCodes];

bool IsStreamedKind(u8 category, u8 code) {
  switch (category) {
    case kNetCatAvi: return code == 3 || code == 7 || code == 11 || code == 16 || code == 17;
    case kNetCatFile: return code == 12 || code == 14 || code == 18;
    case kNetCatWave: return code == 4 || code == 9;
    case kNetCatMdb: return code == 2 || code == 3 || code == 4 || code == 6;
    default: return false;
  }
}

// The data part of `length` bytes at `offset`; null when the length is
// negative or the part does not lie inside the message (an empty part at the
// end of the message is inside).
bool PartInside(const NetMsg& msg, u32 offset, i64 length, const u8** part) {
  *part = nullptr;
  if (length < 0 || length > 0xFFFFFFFFll) return false;
  if (!msg.Has(offset, static_cast<u32>(length))) return false;
  if (length > 0) *part = msg.Data() + offset;
  return true;
}

// The owner's word on a callback object (categories 0 and 3): asked only when
// the link has an owner. An owner without the registration test cannot vouch
// for the object, which counts as no longer registered.
bool OwnerKnows(IQCallBack* owner, u32 kind, IQCallBack* target) {
  if (owner == nullptr) return true;
  auto* asked = dynamic_cast<IQCallBack_8325*>(owner);
  if (asked == nullptr) return false;
  try {
    return asked->IsCallbackRegistered(kind, target) != 0;
  } catch (...) {
    return false;
  }
}

// The stream of one use of the answer's registration has ended.
void EndUse(QDBasicClient* link, const NetMsg& msg, u32 callback_offset) {
  if (link == nullptr) return;
  const u32 token = msg.U32Or0(callback_offset);
  if (token != 0) link->EndCallbackUse(token);
}

u32 U8(const NetMsg& m, u32 at) {
  u8 v = 0;
  m.ReadU8(at, &v);
  return v;
}
u32 U16(const NetMsg& m, u32 at) {
  u16 v = 0;
  m.ReadU16(at, &v);
  return v;
}
u32 U32(const NetMsg& m, u32 at) { return m.U32Or0(at); }
i32 I32(const NetMsg& m, u32 at) {
  i32 v = -1;
  m.ReadI32(at, &v);
  return v;
}

// 0/3, 0/11 and 0/7: one frame to slot 7, after the optional checksum.
struct FrameLayout {
  u32 fixed;          // fixed size; the data follows it
  u32 length_at;      // i32 data length
  u32 checksum_at;    // u64: low and high words
  u32 callback_at;
  u32 args[4];        // field offsets of a1..a4 (0 = the value 0)
  u8 widths[4];       // 1, 2 or 4 bytes
  u32 value1_at;      // the 16-byte value copied by the adapter
  u32 value2_at;      // the 16-byte value passed as a pointer
};
constexpr FrameLayout kFrame3 = {128, 72, 80, 88, {64, 65, 66, 68}, {1, 1, 2, 4}, 108, 92};
constexpr FrameLayout kFrame11 = {128, 76, 80, 88, {65, 66, 70, 72}, {1, 1, 2, 4}, 108, 92};
constexpr FrameLayout kFrame7 = {120, 68, 72, 80, {0, 0, 65, 66}, {0, 0, 1, 2}, 104, 88};

u32 Field(const NetMsg& m, u32 at, u8 width) {
  switch (width) {
    case 1: return U8(m, at);
    case 2: return U16(m, at);
    case 4: return U32(m, at);
    default: return 0;
  }
}

void DispatchFrame(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const NetMsg& msg,
                   const FrameLayout& f) {
  if (!msg.Has(0, f.fixed) || !OwnerKnows(owner, 0, target)) return;
  const i32 length = I32(msg, f.length_at);
  const u8* data = nullptr;
  if (!PartInside(msg, f.fixed, length, &data)) return;
  u64 checksum = 0;
  msg.ReadU64(f.checksum_at, &checksum);
  if (length > 0 && checksum != 0 && CalcBufferChecksum(data, length) != checksum) return;
  u32 a[4];
  for (int i = 0; i < 4; ++i) a[i] = Field(msg, f.args[i], f.widths[i]);
  try {
    target->OnFrameData(a[0], a[1], a[2], a[3], data, static_cast<u32>(length), msg.Data() + f.value1_at,
                        msg.Data() + f.value2_at);
  } catch (...) {
  }
  if (U8(msg, 64) != 0) EndUse(link, msg, f.callback_at);
}

// 0/16 and 0/17: a frame and its text to slot 12 as a VCallBackArgs.
void DispatchFrameRecord(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const NetMsg& msg) {
  constexpr u32 kFixed = 120;
  if (!msg.Has(0, kFixed) || !OwnerKnows(owner, 0, target)) return;
  auto* record_target = dynamic_cast<IQCallBack2*>(target);
  if (record_target == nullptr) return;  // an object older than the record slot
  const bool ex16 = msg.Code() == 16;
  const i32 length = I32(msg, ex16 ? 76 : 72);
  const u32 second = U16(msg, ex16 ? 70 : 68);
  const u8* data = nullptr;
  if (length < 0 || !PartInside(msg, kFixed, static_cast<i64>(length) + second, &data)) return;
  VCallBackArgs args = {};
  if (ex16) {
    args.a1 = U8(msg, 65);
    args.a2 = U8(msg, 66);
    args.a3 = U16(msg, 68);
    args.a4 = U32(msg, 72);
  } else {
    args.a3 = U8(msg, 65);
    args.a4 = U16(msg, 70);
  }
  args.length1 = static_cast<u32>(length);
  args.length2 = second;
  args.data1 = length >= 1 ? msg.Data() + kFixed : nullptr;
  args.data2 = second != 0 ? msg.Data() + kFixed + static_cast<u32>(length) : nullptr;
  args.value_ptr = msg.Data() + 88;
  std::memcpy(args.value_copy, msg.Data() + 104, sizeof args.value_copy);
  try {
    record_target->OnFrameRecord(&args);
  } catch (...) {
  }
  if (U8(msg, 64) != 0) EndUse(link, msg, 84);
}

// 3/4 (older form, slot 8) and 3/9 (slot 9). Each answers one request: it ends
// that request's use of the registration.
void DispatchAudio(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const NetMsg& msg) {
  const bool old_form = msg.Code() == 4;
  const u32 fixed = old_form ? 92 : 108;
  if (!msg.Has(0, fixed) || !OwnerKnows(owner, 1, target)) return;
  const i32 count = I32(msg, 68);
  const u8* data = nullptr;
  if (count >= 1 && !PartInside(msg, fixed, count, &data)) return;
  const u32 length = count >= 1 ? static_cast<u32>(count) : 0;
  try {
    if (old_form) {
      target->OnAudioData(data, static_cast<u32>(count), msg.Data() + 76, U8(msg, 64));
    } else {
      // The block's time (at 92) has no room in the slot's 32-bit last
      // argument on a 64-bit host: 0 is passed.
      target->OnAudioDataEx(data, length, msg.Data() + 76, U8(msg, 64), U8(msg, 65), 0);
    }
  } catch (...) {
  }
  EndUse(link, msg, 72);
}

// 1/12: a piece of a file download.
void DispatchFilePiece(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const NetMsg& msg) {
  DispatchFileFetchReply(link, owner, target, msg.Data(), msg.Extent());
}

}  // namespace

bool SetStreamedReplyHandler(u8 category, u8 code, StreamedReplyHandler handler) {
  if (category >= kCategories || code >= kCodes || !IsStreamedKind(category, code)) return false;
  g_own_handlers[category * kCodes + code].store(handler);
  return true;
}

void DispatchStreamedReply(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const u8* message,
                           u32 length) {
  if (target == nullptr || message == nullptr) return;
  const NetMsg msg(message, length);
  const u8 category = msg.Category();
  const u8 code = msg.Code();
  if (category >= kCategories || code >= kCodes || !IsStreamedKind(category, code)) return;
  if (StreamedReplyHandler own = g_own_handlers[category * kCodes + code].load()) {
    own(link, owner, target, message, length);
    return;
  }
  switch (category) {
    case kNetCatAvi:
      if (code == 3) DispatchFrame(link, owner, target, msg, kFrame3);
      else if (code == 11) DispatchFrame(link, owner, target, msg, kFrame11);
      else if (code == 7) DispatchFrame(link, owner, target, msg, kFrame7);
      else DispatchFrameRecord(link, owner, target, msg);
      break;
    case kNetCatFile:
      if (code == 12) DispatchFilePiece(link, owner, target, msg);
      else DispatchObjIdxReply(link, owner, target, message, length);  // 1/14, 1/18
      break;
    case kNetCatWave:
      DispatchAudio(link, owner, target, msg);
      break;
    default:
      break;  // category 6: the log-database family installs its handlers
  }
}
