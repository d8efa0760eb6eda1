// The log of the library and of its host programs: one writer with level words,
// ISO 8601 times (none under journald), escaped texts and one line per call.
// Events (error to info) reach stderr by default; debug lines are switched on by
// QDLQL_LOG or a setter. A host may take the lines over through a handler.
// Secrets are marked with plat::Secret and never printed.
#pragma once

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace plat {

// Where lines go. kOff drops them before any formatting is done.
enum class LogTarget { kOff, kStderr, kSyslog };

// Reads "stderr", "syslog", "off" (any case; empty = off); other text gives kOff.
LogTarget ParseLogTarget(std::string_view text);

// The levels, numbered as the syslog priorities they are written with.
enum class LogLevel { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

// "error", "warning", "notice", "info", "debug".
const char* LogLevelWord(LogLevel level);
// Reads a level word (any case) or its number 3 to 7; nothing for other text.
std::optional<LogLevel> ParseLogLevel(std::string_view text);

// The target. Until SetLogTarget is called it comes from the environment
// variable QDLQL_LOG, read once: unset or empty = stderr, else as ParseLogTarget.
LogTarget GetLogTarget();
void SetLogTarget(LogTarget target);
// The least important level written. Until SetLogLevel is called it comes from
// QDLQL_LOG_LEVEL (a level word), else it is debug when QDLQL_LOG names a target
// or SetLogTarget chose one, and info otherwise.
LogLevel GetLogLevel();
void SetLogLevel(LogLevel level);
// Reads QDLQL_LOG and QDLQL_LOG_LEVEL again (after a host or a test changed the
// environment); a level set by SetLogLevel is dropped.
void ReloadLogTargetFromEnvironment();

// A host takes the lines over with a handler: while one is set every line at or
// above the level goes to it (and to no target). It gets the level (3 to 7) and
// the escaped text without time, name or line end, valid during the call. It is
// called under the logger's lock, one line at a time from any thread, and must
// not log itself (a line it logs is dropped). A null handler gives the lines
// back to the target.
using LogHandler = void (*)(void* context, int level, const char* line);
void SetLogHandler(LogHandler handler, void* context);

// Tests capture lines through a sink: while one is set every line of any level
// goes to it (and nowhere else), whatever the target. The sink gets the line
// without prefix and without line end; it is called under the logger's lock, one
// line at a time, and must not log. An empty function removes the sink.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSinkForTesting(LogSink sink);

// True when a line of the level would go anywhere; callers may skip building
// costly texts. IsLogEnabled asks it for debug lines.
bool IsLogLevelEnabled(LogLevel level);
bool IsLogEnabled();

// The form of a line on stderr, for the shared writer and its tests. Under
// journald (JOURNAL_STREAM names the stream written to) a line is "<N>level:
// text", the priority prefix read by journald, which adds time and name itself;
// else "2026-12-29T15:35:08.123+01:00 program[pid]: level: text". The text is
// escaped and cut at kMaxLogLine bytes; the line ends with "\n".
struct LogLineStyle {
  bool journal = false;
  std::string_view program;  // the process's short name when empty
  long pid = 0;              // the process's id when 0
};
std::string FormatLogLine(LogLevel level, std::string_view text, const LogLineStyle& style,
                          long long unix_ms);
// True when JOURNAL_STREAM is set and names the device and inode of `fd`.
bool IsJournalStream(int fd);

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

// Logs one line of the level, printf-style. A trailing line end is dropped; line
// breaks, other control characters and bytes that are not UTF-8 inside become
// escapes (see log_text.h), so one call is always one line. Lines are cut at
// kMaxLogLine bytes. A text from a peer is passed through QuoteLogText first.
void LogEvent(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogEventText(LogLevel level, std::string_view text);

// Debug lines: the same at the debug level ("%s want to Lock ( Thread ID : %d,
// ... )\n"), and the debugger call of the original, for ported code.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLogText(std::string_view text);
void OutputDebugStringA(const char* text);

inline constexpr std::size_t kMaxLogLine = 8192;

// Logs the parts streamed one after another at the debug level; Secret parts
// print as "***".
template <typename... Parts>
void DebugLogParts(const Parts&... parts) {
  if (!IsLogEnabled()) return;
  std::ostringstream out;
  (out << ... << parts);
  DebugLogText(out.str());
}

}  // namespace plat
