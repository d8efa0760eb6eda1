// The logger: target selection from QDLQL_LOG, one-line formatting, and output to
// stderr (one write per line), syslog or a test sink under one lock.
#include "platform/logger.h"

#include <syslog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace plat {
namespace {

// g_target is read without the lock on every call (cheap "off" check); the other
// state is guarded by g_mutex.
std::atomic<int> g_target{-1};  // -1: not decided yet
std::atomic<bool> g_has_sink{false};
std::mutex g_mutex;
LogSink g_sink;               // guarded by g_mutex
bool g_syslog_open = false;   // guarded by g_mutex

LogTarget TargetFromEnv() {
  const char* env = std::getenv("QDLQL_LOG");
  return env != nullptr ? ParseLogTarget(env) : LogTarget::kOff;
}

LogTarget CurrentTarget() {
  int t = g_target.load(std::memory_order_acquire);
  if (t < 0) {
    int expected = -1;
    g_target.compare_exchange_strong(expected, static_cast<int>(TargetFromEnv()));
    t = g_target.load(std::memory_order_acquire);
  }
  return static_cast<LogTarget>(t);
}

// One line: no trailing line end, inner line breaks shown as "\n" / "\r", other
// control bytes as "?", cut at kMaxLogLine.
std::string MakeLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line;
  line.reserve(text.size() < kMaxLogLine ? text.size() : kMaxLogLine);
  for (const char c : text) {
    if (line.size() >= kMaxLogLine) break;
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      line += '?';
    } else {
      line += c;
    }
  }
  if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
  return line;
}

void Emit(std::string_view text) {
  const std::string line = MakeLine(text);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_sink) {
    g_sink(line);
    return;
  }
  switch (CurrentTarget()) {
    case LogTarget::kOff:
      return;
    case LogTarget::kStderr: {
      char prefix[64];
      const int n = std::snprintf(prefix, sizeof prefix, "qdlql[%d:%ld] ", static_cast<int>(::getpid()),
                                  static_cast<long>(::syscall(SYS_gettid)));
      std::string out;
      out.reserve(line.size() + static_cast<std::size_t>(n) + 1);
      out.append(prefix, static_cast<std::size_t>(n > 0 ? n : 0)).append(line).append("\n");
      std::size_t done = 0;
      while (done < out.size()) {
        const ssize_t w = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
      }
      return;
    }
    case LogTarget::kSyslog:
      if (!g_syslog_open) {
        ::openlog("qdlql", LOG_PID, LOG_USER);
        g_syslog_open = true;
      }
      ::syslog(LOG_DEBUG, "%s", line.c_str());
      return;
  }
}

}  // namespace

LogTarget ParseLogTarget(std::string_view text) {
  std::string lower;
  for (const char c : text) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (lower == "stderr") return LogTarget::kStderr;
  if (lower == "syslog") return LogTarget::kSyslog;
  return LogTarget::kOff;
}

LogTarget GetLogTarget() { return CurrentTarget(); }

void SetLogTarget(LogTarget target) { g_target.store(static_cast<int>(target), std::memory_order_release); }

void ReloadLogTargetFromEnvironment() { SetLogTarget(TargetFromEnv()); }

void SetLogSinkForTesting(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = std::move(sink);
  g_has_sink.store(static_cast<bool>(g_sink), std::memory_order_release);
}

bool IsLogEnabled() {
  return g_has_sink.load(std::memory_order_acquire) || CurrentTarget() != LogTarget::kOff;
}

void DebugLog(const char* format, ...) {
  if (format == nullptr || !IsLogEnabled()) return;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(copy);
    Emit(std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  const std::size_t size = static_cast<std::size_t>(n) < kMaxLogLine ? static_cast<std::size_t>(n) + 1 : kMaxLogLine + 1;
  std::vector<char> big(size);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  Emit(std::string_view(big.data(), size - 1));
}

void DebugLogText(std::string_view text) {
  if (!IsLogEnabled()) return;
  Emit(text);
}

void OutputDebugStringA(const char* text) {
  if (text == nullptr || !IsLogEnabled()) return;
  Emit(text);
}

}  // namespace plat
