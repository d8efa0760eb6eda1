// Escaping of texts for the log: control characters and bytes that are not
// UTF-8 become visible escapes, so that a text from a peer, a file or a caller
// can never start a new log line, move the cursor of a terminal or hide itself.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The text with every control character (C0, DEL and the C1 range U+0080 to
// U+009F) and every byte outside a well-formed UTF-8 sequence written as an
// escape: "\n", "\r", "\t", else "\xHH" per byte. Well-formed printable UTF-8
// and ASCII (backslash and quotes included) stay as they are. The result is cut
// before the first character or escape that would make it longer than max_bytes.
std::string EscapeLogText(std::string_view text, std::size_t max_bytes = std::string::npos);

// The form every text from a peer (a user name, a file name, a server answer)
// takes in a log line: in double quotes, escaped as above, and a backslash or
// double quote inside written as "\\" and "\"". The quoted text is thus never
// mistaken for the fixed words around it.
std::string QuoteLogText(std::string_view text);

}  // namespace plat
