// Fixed-width field copies: cut to width - 1, always terminated.
#include "core/qd_types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CopyToField, CutsAndTerminates) {
  struct Case { const char* text; std::size_t width; const char* want; };
  const Case cases[] = {
      {"abc", 8, "abc"}, {"abcdefgh", 4, "abc"}, {"", 4, ""}, {nullptr, 4, ""}, {"abcd", 5, "abcd"},
  };
  for (const Case& c : cases) {
    char field[8];
    std::memset(field, 'x', sizeof field);
    CopyToField(field, c.width, c.text);
    EXPECT_STREQ(field, c.want) << "width " << c.width;
  }
}

TEST(CopyToField, ZeroWidthWritesNothing) {
  char field[2] = {'x', 'y'};
  CopyToField(field, 0, "abc");
  EXPECT_EQ(field[0], 'x');
}

}  // namespace
