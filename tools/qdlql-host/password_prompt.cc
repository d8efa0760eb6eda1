// The password prompt of the account commands: echo off while typing, the
// terminal restored on every way out, signals included.
#include "password_prompt.h"

#include <openssl/crypto.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace qdhost {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal settings to put back from a signal handler; written before the
// handlers are set and read only by them (tcsetattr is async-signal-safe).
termios g_saved_terminal{};
volatile sig_atomic_t g_restore = 0;

void RestoreAndRaise(int number) {
  if (g_restore != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  static const char kNewline[] = "\n";
  (void)!write(STDERR_FILENO, kNewline, 1);
  signal(number, SIG_DFL);
  raise(number);
}

// Echo off for its lifetime; the ending signals restore the terminal first.
class QuietTerminal {
 public:
  QuietTerminal() {
    if (tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = RestoreAndRaise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &action, &old_[i]);
    g_restore = 1;
    termios quiet = g_saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    active_ = true;
  }
  ~QuietTerminal() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    g_restore = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &old_[i], nullptr);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  bool active_ = false;
  struct sigaction old_[std::size(kEndingSignals)] {};
};

bool ReadLine(std::string* line) {
  if (!std::getline(std::cin, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace

void WipeText(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(text->data(), text->size());
  text->clear();
}

bool ReadNewPassword(bool from_stdin, std::string* password, std::string* error) {
  if (from_stdin || !isatty(STDIN_FILENO)) {
    if (!ReadLine(password)) {
      *error = "no password on standard input";
      return false;
    }
    return true;
  }
  std::string again;
  bool read = false;
  {
    QuietTerminal quiet;
    std::fprintf(stderr, "new password: ");
    if (ReadLine(password)) {
      std::fprintf(stderr, "retype the new password: ");
      read = ReadLine(&again);
    }
  }
  const bool same = read && again == *password;
  WipeText(&again);
  if (!same) {
    WipeText(password);
    *error = read ? "the passwords do not match" : "no password was typed";
    return false;
  }
  return true;
}

}  // namespace qdhost
