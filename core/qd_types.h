// The fixed-width value types of the system. The original was a 32-bit Windows
// program; these keep its widths so that wire and file layouts stay byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Win32 result and byte types: BOOL is a 32-bit int (0 false, non-zero true).
using BOOL = std::int32_t;
using BYTE = std::uint8_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Paths are at most 259 characters plus the terminator.
inline constexpr std::size_t kMaxPath = 260;

// Copies text into a fixed-width field: cut to width - 1 and always terminated.
// A width of 0 writes nothing. Header-only, so the platform layer may use it too.
inline void CopyToField(char* field, std::size_t width, const char* text) {
  if (field == nullptr || width == 0) return;
  std::size_t n = text == nullptr ? 0 : ::strnlen(text, width - 1);
  if (n != 0) std::memcpy(field, text, n);
  field[n] = '\0';
}
