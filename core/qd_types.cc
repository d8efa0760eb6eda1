// Helpers for the fixed-width types of qd_types.h.
#include "core/qd_types.h"

#include <cstring>

void CopyToField(char* field, std::size_t width, const char* text) {
  if (field == nullptr || width == 0) return;
  std::size_t n = text == nullptr ? 0 : ::strnlen(text, width - 1);
  if (n != 0) std::memcpy(field, text, n);
  field[n] = '\0';
}
