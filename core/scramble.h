// The keyless text scramble of stored and sent passwords and login texts
// (address books, the hand-off file, logins), kept bit for bit for the formats
// and peers that carry it.
//
// It PROTECTS NOTHING: anyone can undo it without a key. It exists only so that
// files and peers that use it keep working. A scrambled text is a credential in
// the clear and is never logged, traced or shown.
#pragma once

#include <string>

// Byte i of an n-byte text becomes (byte + (n - i)) mod 256, written as two
// lowercase hexadecimal digits; the result has 2n characters ("abc" -> "646464").
std::string ScrambleToHex(const std::string& text);

// The reverse: with m = the hex text's length, for i = 0, 2, 4, ... the (up to)
// two characters at i are read as a hexadecimal number (a non-hex character ends
// it; none gives 0) and the byte (number - (m - i) / 2) mod 256 is appended. A
// byte that comes out as 0 appends nothing, so a damaged text never yields an
// embedded terminator.
std::string UnscrambleFromHex(const std::string& hex);
