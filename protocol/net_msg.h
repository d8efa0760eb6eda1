// Whole protocol messages: allocation and ownership of message buffers, a view that
// reads and writes fields only inside the message, the receipt check, the generic
// replies (result, text, list) with their builders and readers, and the checksum.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/qd_types.h"
#include "protocol/net_msg_format.h"

// --- Buffers ------------------------------------------------------------------
//
// A message buffer is one heap block from NetMsgAlloc, freed with NetMsgFree by
// whoever holds it last (a send hands it to the transport, which hands it back on
// completion). NetMsgPtr is the owning form used by the builders; release() it to
// hand the buffer on.

// Largest buffer NetMsgAlloc hands out; a larger request fails (returns null).
inline constexpr u32 kNetMsgAllocLimit = 1u << 30;

// A zero-filled buffer of `size` bytes, or null when size is 0, above the limit or
// memory is short. Never throws.
u8* NetMsgAlloc(u32 size);
// Frees a buffer from NetMsgAlloc; null is allowed.
void NetMsgFree(void* buffer);
// A new buffer holding a copy of `length` bytes of `data`; null on failure.
u8* NetMsgDuplicate(const void* data, u32 length);

struct NetMsgDeleter {
  void operator()(u8* buffer) const { NetMsgFree(buffer); }
};
using NetMsgPtr = std::unique_ptr<u8, NetMsgDeleter>;

// --- Checksum -----------------------------------------------------------------

// The sum both peers compute over frame data: walking an index i by 8 per step,
// a signed 32-bit word is added (sign-extended) while i + 8 < length, and the
// remaining bytes after the last word are added singly (zero-extended); the sum
// wraps at 64 bits. It covers the first L - 4W bytes for W words. A null buffer
// or a length below 1 sums to 0.
u64 CalcBufferChecksum(const void* buffer, i32 length);

// --- Checked view -------------------------------------------------------------

// A view of one whole message in a buffer of `length` bytes. The readable extent
// is the smaller of the buffer length and the header's size field (and 0 when
// the buffer is shorter than the header), so a message that lies about its size
// can never make a read or write leave the buffer. The view does not own the
// buffer; the buffer must outlive it. A view made from a const pointer refuses
// every write.
class NetMsg {
 public:
  NetMsg(const void* data, u32 length);
  NetMsg(void* data, u32 length);

  // The receipt check of a received message: at least a header, category < 7,
  // code < 21, flag < 2 and a size field equal to the bytes received. The
  // version byte is not examined.
  static BOOL CheckReceived(const void* data, u32 length);

  bool HasHeader() const { return extent_ >= kNetMsgHeaderSize; }
  // The header, or null when there is none.
  const NetMsgHeader* Header() const {
    return HasHeader() ? reinterpret_cast<const NetMsgHeader*>(data_) : nullptr;
  }
  // Header bytes, 0xFF when there is no header (matches no category or code).
  u8 Version() const { return HasHeader() ? data_[0] : 0xFF; }
  u8 Category() const { return HasHeader() ? data_[1] : 0xFF; }
  u8 Code() const { return HasHeader() ? data_[2] : 0xFF; }
  u8 Flag() const { return HasHeader() ? data_[3] : 0xFF; }
  // Bytes that may be read: min(buffer length, size field), 0 without a header.
  u32 Extent() const { return extent_; }
  const u8* Data() const { return data_; }

  // True when [offset, offset + count) lies inside the extent.
  bool Has(u32 offset, u32 count) const {
    return offset <= extent_ && count <= extent_ - offset;
  }
  // A pointer to `count` bytes at `offset`, or null when they are not all inside.
  const u8* At(u32 offset, u32 count) const { return Has(offset, count) ? data_ + offset : nullptr; }

  // Little-endian field reads; false (out untouched) when the field is not inside.
  bool ReadU8(u32 offset, u8* out) const { return Read(offset, out); }
  bool ReadU16(u32 offset, u16* out) const { return Read(offset, out); }
  bool ReadI16(u32 offset, i16* out) const { return Read(offset, out); }
  bool ReadU32(u32 offset, u32* out) const { return Read(offset, out); }
  bool ReadI32(u32 offset, i32* out) const { return Read(offset, out); }
  bool ReadU64(u32 offset, u64* out) const { return Read(offset, out); }
  // Field reads that give 0 when the field is not inside (for matching).
  u32 U32Or0(u32 offset) const {
    u32 v = 0;
    ReadU32(offset, &v);
    return v;
  }

  // Little-endian field writes; false when the view is read-only or the field
  // is not inside.
  bool WriteU8(u32 offset, u8 value) { return Write(offset, value); }
  bool WriteU16(u32 offset, u16 value) { return Write(offset, value); }
  bool WriteU32(u32 offset, u32 value) { return Write(offset, value); }

  // A text of `length` bytes at `offset` (no terminator), cut to `max_length`;
  // false when the bytes are not inside.
  bool ReadText(u32 offset, u32 length, u32 max_length, std::string_view* out) const;

 private:
  template <typename T>
  bool Read(u32 offset, T* out) const {
    if (!Has(offset, sizeof(T))) return false;
    std::memcpy(out, data_ + offset, sizeof(T));  // the wire and the host are little-endian
    return true;
  }
  template <typename T>
  bool Write(u32 offset, T value) {
    if (writable_ == nullptr || !Has(offset, sizeof(T))) return false;
    std::memcpy(writable_ + offset, &value, sizeof(T));
    return true;
  }

  const u8* data_;
  u8* writable_;
  u32 extent_;
};

static_assert(std::endian::native == std::endian::little,
              "the wire is little-endian and fields are copied as they lie");

// Builds the fixed part of a message of type T into a new buffer of
// sizeof(T) + extra bytes (zero-filled) and sets the header's size. The
// returned buffer is owned by the caller; null when allocation fails or the
// size does not fit in 32 bits.
template <typename T>
T* NetMsgNew(NetMsgPtr* owner, u32 extra) {
  static_assert(sizeof(T) >= sizeof(NetMsgHeader));
  if (extra > kNetMsgAllocLimit - sizeof(T)) return nullptr;
  u8* block = NetMsgAlloc(static_cast<u32>(sizeof(T)) + extra);
  if (block == nullptr) return nullptr;
  owner->reset(block);
  return reinterpret_cast<T*>(block);
}

// --- Generic replies ----------------------------------------------------------

// A result and optional data: 64 i32 result, 68 data (size = 68 + data length).
struct MsgResultReply {
  NetMsgHeader header;
  i32 result;

  static constexpr u32 kFixedSize = 68;

  // The reply header rule from the request, size 68, result 0.
  void InitFromRequest(const NetMsgHeader& request);
  // A reply to `request` with the result and `data_length` bytes of data
  // (data may be null only when data_length is 0). Null when allocation fails.
  static NetMsgPtr Create(const NetMsgHeader& request, i32 result, const void* data,
                          u32 data_length);
  // The data of a received result reply when its result is at least 1, with its
  // length (which may be 0); null when the result is below 1 or the message is
  // shorter than 68 bytes.
  static const u8* GetData(const NetMsg& msg, u32* data_length);
};
static_assert(sizeof(MsgResultReply) == MsgResultReply::kFixedSize);
static_assert(offsetof(MsgResultReply, result) == 64);

// A text: 64 u16 length n (no terminator), 66 u16 0, 68 n bytes (size = 68 + n).
struct MsgTextReply {
  NetMsgHeader header;
  u16 length;
  u16 zero;

  static constexpr u32 kFixedSize = 68;
  static constexpr u32 kMaxText = 0xFFFF;

  void InitFromRequest(const NetMsgHeader& request);
  // A reply carrying `text_length` bytes of `text` (null or 0 = no text). A text
  // longer than the u16 length field can state is refused (null), never cut.
  static NetMsgPtr Create(const NetMsgHeader& request, const char* text, u32 text_length);
  static NetMsgPtr Create(const NetMsgHeader& request, std::string_view text) {
    return Create(request, text.data(), static_cast<u32>(std::min<size_t>(text.size(), 0x10000)));
  }
  // The text of a received text reply, null when its length is 0 or when the
  // stated length runs past the message.
  static const char* GetData(const NetMsg& msg, u32* text_length);
  // Reads the text; false when the message is short or states a length that runs
  // past its end (damage), true with the text (maybe empty) otherwise.
  static bool Parse(const NetMsg& msg, std::string* text);
};
static_assert(sizeof(MsgTextReply) == MsgTextReply::kFixedSize);
static_assert(offsetof(MsgTextReply, length) == 64);
static_assert(offsetof(MsgTextReply, zero) == 66);

// A list: 64 u16 count n, 66 u16 0, 68 256-byte zero-terminated text (a folder or
// base path, may be empty), 324 the list area whose layout belongs to the list
// type. The bookmark form is n u32 values then n zero-terminated texts.
struct MsgListReply {
  NetMsgHeader header;
  u16 count;
  u16 zero;
  char text[256];

  static constexpr u32 kFixedSize = 324;
  static constexpr u32 kTextField = 256;

  void InitFromRequest(const NetMsgHeader& request);
  // A list reply with `count`, the text (cut to 255 bytes, terminated; null =
  // empty) and `area_length` bytes of list area copied in.
  static NetMsgPtr Create(const NetMsgHeader& request, u16 count, const char* text,
                          const void* area, u32 area_length);
  // The bookmark form: n values then n texts back to back, each zero-terminated
  // (a null text counts as empty). When either array is missing (or n is 0)
  // the reply is 324 bytes with count 0.
  static NetMsgPtr CreateBookmarks(const NetMsgHeader& request, const char* text, u16 n,
                                   const u32* values, const char* const* texts);

  // The count of a received list reply; false when it is shorter than 324 bytes.
  static bool GetCount(const NetMsg& msg, u16* count);
  // The text field up to its first zero (at most 256 bytes); false when short.
  static bool GetText(const NetMsg& msg, std::string* text);
  // The list area (from 324 to the end), null when the count is 0 or nothing follows.
  static const u8* GetListArea(const NetMsg& msg, u32* area_length);
  // Reads the bookmark form; false when the count's values or texts do not all
  // lie inside the message (a lying count is refused, nothing is returned).
  static bool ParseBookmarks(const NetMsg& msg, std::vector<u32>* values,
                             std::vector<std::string>* texts);
};
static_assert(sizeof(MsgListReply) == MsgListReply::kFixedSize);
static_assert(offsetof(MsgListReply, count) == 64);
static_assert(offsetof(MsgListReply, zero) == 66);
static_assert(offsetof(MsgListReply, text) == 68);
