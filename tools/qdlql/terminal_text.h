// Texts from a server or a file made fit for a terminal: a server name, a file
// name or a log record printed as it came could move the cursor, retitle the
// window or forge lines of the output.
#pragma once

#include <string>

namespace qdlql {

// The text with control characters (C0, DEL and the C1 range) and bytes that
// are no well-formed UTF-8 shown as \xNN; everything else as it is.
std::string EscapeText(const std::string& text);

}  // namespace qdlql
