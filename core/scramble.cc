// ScrambleToHex and UnscrambleFromHex: a position-dependent byte shift in hex.
#include "core/scramble.h"

#include <cstddef>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ScrambleToHex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  const std::size_t n = text.size();
  std::string out;
  out.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned b = (static_cast<unsigned char>(text[i]) + (n - i)) & 0xFFu;
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xF];
  }
  return out;
}

std::string UnscrambleFromHex(const std::string& hex) {
  const std::size_t m = hex.size();
  std::string out;
  out.reserve(m / 2 + 1);
  for (std::size_t i = 0; i < m; i += 2) {
    unsigned number = 0;
    for (std::size_t j = i; j < i + 2 && j < m; ++j) {
      const int v = HexValue(hex[j]);
      if (v < 0) break;
      number = number * 16 + static_cast<unsigned>(v);
    }
    const unsigned char b = static_cast<unsigned char>((number - (m - i) / 2) & 0xFFu);
    if (b != 0) out.push_back(static_cast<char>(b));
  }
  return out;
}
