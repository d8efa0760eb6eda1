// Log-text escaping: a strict UTF-8 reader that keeps printable sequences and
// writes control characters and stray bytes as escapes.
#include "platform/log_text.h"

#include <cstddef>
#include <cstdint>

namespace plat {
namespace {

void AppendHexByte(std::string* out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0x0F]);
}

// Length of the well-formed UTF-8 sequence of two or more bytes at text[at],
// 0 when the bytes there are not one (overlong forms, surrogates and values
// above U+10FFFF included). *code gets the code point.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, std::uint32_t* code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Appends the escaped text to *out, stopping before the piece (a character or
// an escape) that would make *out longer than `limit` bytes.
void Escape(std::string_view text, bool quoted, std::size_t limit, std::string* out) {
  out->reserve(out->size() + (text.size() < limit ? text.size() : limit) + 2);
  std::size_t i = 0;
  std::string piece;
  while (i < text.size()) {
    piece.clear();
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t used = 1;
    if (c < 0x80) {
      if (c == '\n') {
        piece = "\\n";
      } else if (c == '\r') {
        piece = "\\r";
      } else if (c == '\t') {
        piece = "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        AppendHexByte(&piece, c);
      } else if (quoted && (c == '"' || c == '\\')) {
        piece.push_back('\\');
        piece.push_back(static_cast<char>(c));
      } else {
        piece.push_back(static_cast<char>(c));
      }
    } else {
      std::uint32_t code = 0;
      const std::size_t length = Utf8SequenceAt(text, i, &code);
      if (length == 0 || (code >= 0x80 && code <= 0x9F)) {
        // A stray byte, or a C1 control: each byte shown, none passed on.
        used = length == 0 ? 1 : length;
        for (std::size_t k = 0; k < used; ++k) AppendHexByte(&piece, static_cast<unsigned char>(text[i + k]));
      } else {
        used = length;
        piece.assign(text.substr(i, length));
      }
    }
    if (out->size() + piece.size() > limit) return;
    out->append(piece);
    i += used;
  }
}

}  // namespace

std::string EscapeLogText(std::string_view text, std::size_t max_bytes) {
  std::string out;
  Escape(text, false, max_bytes, &out);
  return out;
}

std::string QuoteLogText(std::string_view text) {
  std::string out = "\"";
  Escape(text, true, std::string::npos, &out);
  out.push_back('"');
  return out;
}

}  // namespace plat
