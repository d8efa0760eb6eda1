// The diagnostics logger that takes the place of the debugger output: off by
// default, switched to stderr or syslog by QDLQL_LOG or a setter, one line per
// call, thread-safe. Secrets are marked with plat::Secret and never printed.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace plat {

// Where lines go. kOff drops them before any formatting is done.
enum class LogTarget { kOff, kStderr, kSyslog };

// Reads "stderr", "syslog", "off" (any case; empty = off); other text gives kOff.
LogTarget ParseLogTarget(std::string_view text);

// The target; until SetLogTarget is called it comes from the environment variable
// QDLQL_LOG, read once.
LogTarget GetLogTarget();
void SetLogTarget(LogTarget target);
// Reads QDLQL_LOG again (after a host or a test changed the environment).
void ReloadLogTargetFromEnvironment();

// Tests capture lines through a sink: while one is set every line goes to it (and
// nowhere else), whatever the target. The sink gets the line without prefix and
// without line end; it is called under the logger's lock, one line at a time, and
// must not log. An empty function removes the sink.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSinkForTesting(LogSink sink);

// True when a line would go anywhere; callers may skip building costly texts.
bool IsLogEnabled();

// Passwords, keys, key blobs and other credentials are NEVER passed to the logger
// in the clear: not as a printf argument, not inside a text. Where a line must
// show that such a value exists, pass plat::Secret(value) to DebugLogParts; it
// prints as "***" and does not even keep the value. Secret is not meant for the
// printf form (the format check warns when it is passed there).
class Secret {
 public:
  explicit Secret(std::string_view /*value*/) {}
  Secret(const Secret&) {}
  Secret& operator=(const Secret&) { return *this; }
  ~Secret() {}
  static constexpr const char* kMask = "***";
};
inline std::ostream& operator<<(std::ostream& out, const Secret&) { return out << Secret::kMask; }

// Logs one line, printf-style ("%s want to Lock ( Thread ID : %d, ... )\n"). A
// trailing line end is dropped; line breaks inside become "\n" shown as text, so
// one call is always one line. Lines are cut at kMaxLogLine bytes.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a ready text.
void DebugLogText(std::string_view text);
// The debugger call of the original, for ported code.
void OutputDebugStringA(const char* text);

inline constexpr std::size_t kMaxLogLine = 8192;

// Logs the parts streamed one after another; Secret parts print as "***".
template <typename... Parts>
void DebugLogParts(const Parts&... parts) {
  if (!IsLogEnabled()) return;
  std::ostringstream out;
  (out << ... << parts);
  DebugLogText(out.str());
}

}  // namespace plat
