// Text comparisons the system makes the Windows way: ASCII letters compared
// without regard to case, every other byte as it is, whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

inline char AsciiToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when both texts are equal ignoring ASCII case.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiToUpper(a[i]) != AsciiToUpper(b[i])) return false;
  }
  return true;
}
