// The keyless text scramble: known values, round trips over every byte value
// and length, and the rules for damaged hex texts.
#include "core/scramble.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Scramble, KnownValues) {
  struct Case { std::string text; std::string hex; };
  const Case cases[] = {
      {"", ""},
      {"abc", "646464"},
      {"a", "62"},
      {std::string("\xFF", 1), "00"},                // the last byte shifts by 1
      {std::string("x\xFF", 2), "7a00"},
      {std::string("\xFE\xFF", 2), "0000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrambleToHex(c.text), c.hex);
    EXPECT_EQ(UnscrambleFromHex(c.hex), c.text) << c.hex;
  }
}

TEST(Scramble, RoundTripsEveryNonZeroByteAtEveryPosition) {
  // Long texts wrap the shift past 256.
  for (std::size_t n : {1u, 2u, 17u, 255u, 256u, 257u, 600u}) {
    std::string text(n, 'x');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(1 + (i * 37 + n) % 255);
    const std::string hex = ScrambleToHex(text);
    ASSERT_EQ(hex.size(), 2 * n);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(UnscrambleFromHex(hex), text) << "length " << n;
  }
  for (int b = 1; b < 256; ++b) {
    const std::string text = std::string("pw") + static_cast<char>(b) + "!";
    EXPECT_EQ(UnscrambleFromHex(ScrambleToHex(text)), text) << b;
  }
}

TEST(Scramble, ZeroBytesAreDroppedAndDamageIsBounded) {
  // A byte 0 scrambles normally but never comes back: it appends nothing.
  const std::string with_zero("a\0b", 3);
  EXPECT_EQ(ScrambleToHex(with_zero), "640263");
  EXPECT_EQ(UnscrambleFromHex("640263"), "ab");

  struct Case { std::string hex; std::string want; };
  const Case cases[] = {
      {"646464", "abc"},
      {"64646", "bc\x06"},     // odd length: 0x64-2, 0x64-1, the single '6' read alone (6-0)
      {"6G6464", "\x03" "bc"},  // 'G' ends the number at 6: 6-3
      {"zz6464", "\xFD" "bc"},  // no digits: 0-3 wraps to 0xFD
      {"DEADBEEF", "\xDA\xAA\xBC\xEE"},  // upper case digits read too
  };
  for (const Case& c : cases) EXPECT_EQ(UnscrambleFromHex(c.hex), c.want) << c.hex;
}

}  // namespace
