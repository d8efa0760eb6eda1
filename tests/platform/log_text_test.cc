// Log-text escaping: control characters, C1 controls and every byte outside
// well-formed UTF-8 become escapes, printable UTF-8 stays, quoting makes a peer's
// text unambiguous, and a cut never splits a character or an escape.
#include "platform/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogTextTest, ControlsAndStrayBytesBecomeEscapesAndUtf8Stays) {
  struct Case {
    const char* name;
    std::string in;
    std::string escaped;
  };
  const Case cases[] = {
      {"line breaks and tab", "a\nb\r\tc", "a\\nb\\r\\tc"},
      {"escape sequence of a terminal", "\x1b[2Jx", "\\x1b[2Jx"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 control NEL (U+0085)", "a\xc2\x85" "b", "a\\xc2\\x85b"},
      {"stray continuation byte", "a\x80" "b", "a\\x80b"},
      {"byte never in UTF-8", "\xff\xfe", "\\xff\\xfe"},
      {"sequence cut short", "ab\xe4\xb8", "ab\\xe4\\xb8"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"printable UTF-8", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\xb7"},
      {"backslash and quote unquoted", "a\\\"b", "a\\\"b"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::EscapeLogText(c.in), c.escaped) << c.name;
}

TEST(LogTextTest, QuotedPeerTextCannotImitateTheWordsAroundIt) {
  EXPECT_EQ(plat::QuoteLogText("eve"), "\"eve\"");
  EXPECT_EQ(plat::QuoteLogText("a\"; user \"b"), "\"a\\\"; user \\\"b\"");
  // A typed backslash-n and a real line break read differently.
  EXPECT_NE(plat::QuoteLogText("x\\ny"), plat::QuoteLogText("x\ny"));
  EXPECT_EQ(plat::QuoteLogText("x\\ny"), "\"x\\\\ny\"");
  EXPECT_EQ(plat::QuoteLogText(""), "\"\"");
}

TEST(LogTextTest, ACutKeepsWholeCharactersAndEscapes) {
  EXPECT_EQ(plat::EscapeLogText("abc\ndef", 4), "abc");         // "\n" would not fit whole
  EXPECT_EQ(plat::EscapeLogText("ab\xc3\xa9", 3), "ab");        // neither half of the e-acute
  EXPECT_EQ(plat::EscapeLogText("a\x01", 4), "a");              // "\x01" is 4 bytes
  EXPECT_EQ(plat::EscapeLogText("a\x01", 5), "a\\x01");
  EXPECT_EQ(plat::EscapeLogText(std::string(100, 'x'), 10).size(), 10u);
}

}  // namespace
