// Private helpers of the session message builders and readers (session_messages.cc,
// session_lists.cc): fixed-part reads, the three header forms, fixed-width texts and
// runs of zero-terminated texts. Not for use outside those files.
#pragma once

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/net_msg.h"
#include "protocol/session_format.h"
#include "protocol/session_messages.h"

namespace session_internal {

// Copies the fixed part of a category-4 message of type T out of `msg`; false
// unless the header has the type's code and the message holds the fixed part.
// The copy keeps reads aligned whatever the buffer's alignment.
template <typename T>
bool ReadFixed(const NetMsg& msg, T* out) {
  if (msg.Category() != kNetCatSession || msg.Code() != T::kCode) return false;
  const u8* fixed = msg.At(0, T::kFixedSize);
  if (fixed == nullptr) return false;
  std::memcpy(static_cast<void*>(out), fixed, T::kFixedSize);
  return true;
}

// A new zeroed message of type T with `extra` bytes after its fixed part. The
// three forms differ only in how the header is made; each sets the total size.
template <typename T>
T* NewRequest(NetMsgPtr* owner, u32 extra) {
  constexpr u8 kFlag = SessionMsgFlag(T::kCode);
  static_assert(kFlag != 0xFF, "a request or note of the catalogue");
  T* msg = NetMsgNew<T>(owner, extra);
  if (msg == nullptr) return nullptr;
  msg->header = NetMsgHeader(kNetCatSession, T::kCode, T::kFixedSize + extra, kFlag);
  return msg;
}

template <typename T>
T* NewReplyRule(NetMsgPtr* owner, const NetMsgHeader& request, u32 extra) {
  T* msg = NetMsgNew<T>(owner, extra);
  if (msg == nullptr) return nullptr;
  msg->header.InitFromRequest(request, T::kFixedSize + extra);
  return msg;
}

template <typename T>
T* NewConstructorReply(NetMsgPtr* owner, const NetMsgHeader& request, u32 extra) {
  T* msg = NetMsgNew<T>(owner, extra);
  if (msg == nullptr) return nullptr;
  InitSessionConstructorReply(&msg->header, T::kCode, T::kFixedSize + extra, request);
  return msg;
}

// Zero-terminated texts in fixed-width fields.
struct FieldText {
  // Writes `text` cut to width - 1 bytes (and at its first zero) into a field
  // that is already zero-filled, so it stays terminated.
  static void Copy(char* field, size_t width, std::string_view text) {
    if (width == 0) return;
    text = text.substr(0, text.find('\0'));
    const size_t n = text.size() < width - 1 ? text.size() : width - 1;
    if (n > 0) std::memcpy(field, text.data(), n);
    field[n] = 0;
  }
  // The text of the field at `offset`, up to its zero; false when the field is not
  // inside the message or holds no zero (a field is always terminated).
  static bool Read(const NetMsg& msg, u32 offset, u32 width, std::string_view* out) {
    const u8* field = msg.At(offset, width);
    if (field == nullptr) return false;
    const void* end = std::memchr(field, 0, width);
    if (end == nullptr) return false;
    *out = std::string_view(reinterpret_cast<const char*>(field),
                            static_cast<const u8*>(end) - field);
    return true;
  }
};

// The first `count` zero-terminated texts of `bytes`, back to back; false when
// they are not all terminated inside it (nothing is kept then).
inline bool SplitTexts(std::span<const u8> bytes, u32 count, std::vector<std::string_view>* out) {
  out->clear();
  if (count > bytes.size()) return false;  // every text takes at least its zero
  out->reserve(count);
  size_t at = 0;
  for (u32 i = 0; i < count; ++i) {
    const void* end = std::memchr(bytes.data() + at, 0, bytes.size() - at);
    if (end == nullptr) {
      out->clear();
      return false;
    }
    const size_t len = static_cast<const u8*>(end) - (bytes.data() + at);
    out->emplace_back(reinterpret_cast<const char*>(bytes.data() + at), len);
    at += len + 1;
  }
  return true;
}

}  // namespace session_internal
