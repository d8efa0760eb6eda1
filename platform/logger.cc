// The logger: target and level from QDLQL_LOG / QDLQL_LOG_LEVEL, the line form
// (level word, ISO 8601 time with zone, none under journald), and output to
// stderr (one write per line), syslog, a host's handler or a test sink.
#include "platform/logger.h"

#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/log_text.h"

namespace plat {
namespace {

// g_target, g_level and g_has_output are read without the lock on every call
// (the cheap "dropped" check); the other state is guarded by g_mutex.
std::atomic<int> g_target{-1};        // -1: not decided yet
std::atomic<bool> g_explicit{false};  // a target was named (environment or setter)
std::atomic<int> g_level{-1};         // -1: from the environment / the target
std::atomic<bool> g_has_sink{false};
std::mutex g_mutex;
LogSink g_sink;                       // guarded by g_mutex
LogHandler g_handler = nullptr;       // guarded by g_mutex
void* g_handler_context = nullptr;    // guarded by g_mutex
std::atomic<bool> g_has_handler{false};
bool g_syslog_open = false;           // guarded by g_mutex
std::atomic<int> g_env_level{-1};     // QDLQL_LOG_LEVEL, -1 none
std::once_flag g_env_once;            // the first reading of the environment

int LevelFromEnv() {
  const char* env = std::getenv("QDLQL_LOG_LEVEL");
  if (env == nullptr) return -1;
  const std::optional<LogLevel> level = ParseLogLevel(env);
  return level ? static_cast<int>(*level) : -1;
}

void ReadEnvironment() {
  const char* env = std::getenv("QDLQL_LOG");
  // An empty variable counts as unset and means stderr. A text that ParseLogTarget does not know
  // still counts as named, and turns the log off.
  const bool named = env != nullptr && env[0] != '\0';
  const LogTarget target = named ? ParseLogTarget(env) : LogTarget::kStderr;
  g_env_level.store(LevelFromEnv(), std::memory_order_release);
  g_explicit.store(named, std::memory_order_release);
  // Stored last: its release pairs with the acquire in CurrentTarget, so a thread that sees a
  // decided target also sees the level and the flag stored before it.
  g_target.store(static_cast<int>(target), std::memory_order_release);
}

LogTarget CurrentTarget() {
  int t = g_target.load(std::memory_order_acquire);
  if (t < 0) {
    std::call_once(g_env_once, [] {
      // Tested again inside the once block because ReloadLogTargetFromEnvironment may have decided
      // the target without using g_env_once; the environment is then not read a second time.
      if (g_target.load(std::memory_order_acquire) < 0) ReadEnvironment();
    });
    t = g_target.load(std::memory_order_acquire);
  }
  return static_cast<LogTarget>(t);
}

int CurrentLevel() {
  // Called for its side effect: the first call fills g_env_level and g_explicit, which are read
  // below.
  CurrentTarget();
  const int set = g_level.load(std::memory_order_acquire);
  if (set >= 0) return set;
  const int from_env = g_env_level.load(std::memory_order_acquire);
  if (from_env >= 0) return from_env;
  // With no level given, a named target means debug (7) and the default stderr means info (6), so
  // debug lines stay off until someone asks for them.
  return static_cast<int>(g_explicit.load(std::memory_order_acquire) ? LogLevel::kDebug : LogLevel::kInfo);
}

// One line of text: no trailing line end, escaped, cut at kMaxLogLine.
std::string MakeLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // The first cut bounds the work, the second the result, since one byte can grow to a four-byte
  // escape: 8192 bytes of value 1 end as 2048 escapes. A UTF-8 sequence split by the first cut
  // adds nothing, because the escape of its first byte no longer fits.
  return EscapeLogText(text.substr(0, kMaxLogLine), kMaxLogLine);
}

// A short write goes on from where it stopped and an interrupted one is repeated. On another error
// the rest of the line is dropped, as there is nowhere to report it.
void WriteAll(int fd, const std::string& out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
}

long long NowUnixMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Set while this thread writes a line: a handler or sink that logs anyway
// (which it must not) has its line dropped instead of waiting on the lock.
thread_local bool tls_emitting = false;

void Emit(LogLevel level, std::string_view text) {
  if (tls_emitting) return;
  // Built before the lock is taken, so that escaping a long text does not hold up other threads.
  const std::string line = MakeLine(text);
  std::lock_guard<std::mutex> lock(g_mutex);
  tls_emitting = true;
  // Clears the flag on every way out, also when a sink throws; a flag left set would silence this
  // thread for good.
  struct Reset {
    ~Reset() { tls_emitting = false; }
  } reset;
  // Sink, then handler, then target: the same precedence as in IsLogLevelEnabled. They are looked
  // at again here under the lock, because they may have changed since that check.
  if (g_sink) {
    g_sink(line);
    return;
  }
  if (g_handler != nullptr) {
    g_handler(g_handler_context, static_cast<int>(level), line.c_str());
    return;
  }
  switch (CurrentTarget()) {
    case LogTarget::kOff:
      return;
    case LogTarget::kStderr: {
      LogLineStyle style;
      style.journal = IsJournalStream(STDERR_FILENO);
      WriteAll(STDERR_FILENO, FormatLogLine(level, line, style, NowUnixMs()));
      return;
    }
    case LogTarget::kSyslog:
      // The connection is opened with the first syslog line and kept; g_mutex makes sure that
      // happens once.
      if (!g_syslog_open) {
        ::openlog(nullptr, LOG_PID, LOG_USER);  // named after the program
        g_syslog_open = true;
      }
      ::syslog(static_cast<int>(level), "%s: %s", LogLevelWord(level), line.c_str());
      return;
  }
}

void EmitFormatted(LogLevel level, const char* format, va_list args) {
  char small[512];
  va_list copy;
  // The first vsnprintf uses up args, so a second pass needs its own copy. Each way out of the
  // function ends that copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  // n is the full length without the terminator, even when the text was cut: 511 still fits in
  // small, 512 does not.
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(copy);
    Emit(level, std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  // One byte more than the text, for the terminator: n = 600 gives 601, n = 20000 gives 8193. The
  // text passed on is size - 1 bytes, so at most kMaxLogLine.
  const std::size_t size = static_cast<std::size_t>(n) < kMaxLogLine ? static_cast<std::size_t>(n) + 1 : kMaxLogLine + 1;
  std::vector<char> big(size);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  Emit(level, std::string_view(big.data(), size - 1));
}

}  // namespace

LogTarget ParseLogTarget(std::string_view text) {
  std::string lower;
  // Only ASCII letters are folded, so the result does not depend on the locale.
  for (const char c : text) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (lower == "stderr") return LogTarget::kStderr;
  if (lower == "syslog") return LogTarget::kSyslog;
  return LogTarget::kOff;
}

const char* LogLevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kNotice:
      return "notice";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
  }
  return "debug";
}

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  std::string lower;
  for (const char c : text) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  // The bounds are the lowest and highest LogLevel values. "Warning" and "4" both give kWarning;
  // "04" and "8" give nothing.
  for (int n = 3; n <= 7; ++n) {
    const LogLevel level = static_cast<LogLevel>(n);
    if (lower == LogLevelWord(level) || (lower.size() == 1 && lower[0] == '0' + n)) return level;
  }
  return std::nullopt;
}

LogTarget GetLogTarget() { return CurrentTarget(); }

void SetLogTarget(LogTarget target) {
  CurrentTarget();  // the environment is read first, so that it does not override later
  // Marks the target as chosen, which also moves the default level to debug when neither
  // SetLogLevel nor QDLQL_LOG_LEVEL gave one.
  g_explicit.store(true, std::memory_order_release);
  g_target.store(static_cast<int>(target), std::memory_order_release);
}

LogLevel GetLogLevel() { return static_cast<LogLevel>(CurrentLevel()); }

void SetLogLevel(LogLevel level) { g_level.store(static_cast<int>(level), std::memory_order_release); }

void ReloadLogTargetFromEnvironment() {
  g_level.store(-1, std::memory_order_release);
  // Replaces a target chosen with SetLogTarget as well. It runs on each call, outside g_env_once.
  ReadEnvironment();
}

void SetLogHandler(LogHandler handler, void* context) {
  // Waits for a line being written, so after the return the old handler is no longer running and
  // its context is not used again. A handler or sink must not call this, since its thread already
  // holds g_mutex.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handler = handler;
  g_handler_context = handler != nullptr ? context : nullptr;
  g_has_handler.store(handler != nullptr, std::memory_order_release);
}

void SetLogSinkForTesting(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = std::move(sink);
  g_has_sink.store(static_cast<bool>(g_sink), std::memory_order_release);
}

bool IsLogLevelEnabled(LogLevel level) {
  if (g_has_sink.load(std::memory_order_acquire)) return true;
  // A larger number is a less important level: with the level at kInfo (6), kDebug (7) is dropped
  // and kError (3) passes.
  if (static_cast<int>(level) > CurrentLevel()) return false;
  // A handler gets lines even when the target is kOff.
  return g_has_handler.load(std::memory_order_acquire) || CurrentTarget() != LogTarget::kOff;
}

bool IsLogEnabled() { return IsLogLevelEnabled(LogLevel::kDebug); }

bool IsJournalStream(int fd) {
  const char* env = std::getenv("JOURNAL_STREAM");
  if (env == nullptr || env[0] == '\0') return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(env, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  // The variable is inherited by child processes, so its presence alone proves nothing. When fd
  // was redirected to a file, device and inode differ and the line gets the full form.
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

std::string FormatLogLine(LogLevel level, std::string_view text, const LogLineStyle& style,
                          long long unix_ms) {
  const std::string body = EscapeLogText(text.substr(0, kMaxLogLine), kMaxLogLine);
  std::string out;
  out.reserve(body.size() + 80);
  if (style.journal) {
    out.push_back('<');
    // The levels are 3 to 7, so one digit is enough: kInfo gives "<6>".
    out.push_back(static_cast<char>('0' + static_cast<int>(level)));
    out.push_back('>');
  } else {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[40];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    char zone[8] = {};
    std::strftime(zone, sizeof zone, "%z", &local);  // "+0100"
    // Puts the colon into the zone: from "+0100" come "+01" and, from zone + 3, "00", which gives
    // "+01:00". An unix_ms ending in 045 prints as ".045".
    n += static_cast<std::size_t>(std::snprintf(stamp + n, sizeof stamp - n, ".%03d%.3s:%.2s",
                                                static_cast<int>(unix_ms % 1000), zone,
                                                std::strlen(zone) >= 5 ? zone + 3 : "00"));
    // snprintf returns the length it wanted, not what it wrote, so n is held to the bytes really
    // in stamp.
    out.append(stamp, n < sizeof stamp ? n : sizeof stamp - 1);
    out.push_back(' ');
    out.append(style.program.empty() ? std::string_view(program_invocation_short_name) : style.program);
    out.push_back('[');
    out.append(std::to_string(style.pid != 0 ? style.pid : static_cast<long>(::getpid())));
    out.append("]: ");
  }
  out.append(LogLevelWord(level));
  out.append(": ");
  out.append(body);
  out.push_back('\n');
  return out;
}

void LogEvent(LogLevel level, const char* format, ...) {
  // The level is checked before the arguments are formatted, so a dropped line costs little.
  if (format == nullptr || !IsLogLevelEnabled(level)) return;
  va_list args;
  va_start(args, format);
  EmitFormatted(level, format, args);
  va_end(args);
}

void LogEventText(LogLevel level, std::string_view text) {
  if (!IsLogLevelEnabled(level)) return;
  Emit(level, text);
}

void DebugLog(const char* format, ...) {
  if (format == nullptr || !IsLogEnabled()) return;
  va_list args;
  va_start(args, format);
  EmitFormatted(LogLevel::kDebug, format, args);
  va_end(args);
}

void DebugLogText(std::string_view text) {
  if (!IsLogEnabled()) return;
  Emit(LogLevel::kDebug, text);
}

void OutputDebugStringA(const char* text) {
  if (text == nullptr || !IsLogEnabled()) return;
  // The text goes to Emit as it is, not as a format, so percent signs in it have no effect.
  Emit(LogLevel::kDebug, text);
}

}  // namespace plat
