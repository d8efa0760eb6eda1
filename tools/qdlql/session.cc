// The server address and password sources of the qdlql command line, and the
// logged-in link a server command works through.
#include "tools/qdlql/session.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "client/qd_link_pool.h"
#include "core/qd_lqlserver_app.h"
#include "companions/NetWeave/NetWeave.h"
#include "core/companion_bindings.h"
#include "platform/folders.h"
#include "platform/wipe.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/net_check.h"

namespace qdlql {

// The port and time-out figures in this text repeat kDefaultPort, kDefaultTimeoutMs, kMinTimeoutMs
// and kMaxTimeoutMs, and have to change with them.
const char kSessionUsage[] =
    "  HOST[:PORT] USER      the server (default port 5552) and the account to log in as;\n"
    "                        an IPv6 address as [ADDR]:PORT\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "  --password-stdin      read the password from the first line of standard input\n"
    "  --timeout MS          reply time-out in milliseconds (100-600000, default 10000)\n"
    "  --connect-timeout MS  time-out of the connection (100-600000, default 10000)\n"
    "The password is asked for on the terminal (not echoed) otherwise; it is never\n"
    "taken from the command line.\n";

// The default port is stored first, so the forms without a port can return early. On false, *host
// and *port may already have been overwritten.
bool ParseTarget(const std::string& target, std::string* host, u32* port) {
  *port = kDefaultPort;
  std::string digits;
  if (!target.empty() && target[0] == '[') {
    const size_t close = target.find(']');
    // A bracket at position 1 means "[]", an empty address. In "[::1]:80" it is at 4, which gives
    // the host "::1" and the digits "80".
    if (close == std::string::npos || close == 1) return false;
    *host = target.substr(1, close - 1);
    if (close + 1 == target.size()) return true;
    if (target[close + 1] != ':') return false;
    digits = target.substr(close + 2);
  } else {
    const size_t colon = target.find(':');
    // Exactly one colon separates a port: "rec:80" is split, while "::1" is a host as a whole.
    if (colon == std::string::npos || target.find(':', colon + 1) != std::string::npos) {
      *host = target;
      return !host->empty();
    }
    *host = target.substr(0, colon);
    digits = target.substr(colon + 1);
  }
  // The digit test keeps out the signs and blanks strtoul would take, and five digits at most keep
  // the value under 100000. So 65536 gets through here and fails the range test below.
  if (host->empty() || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *port = static_cast<u32>(std::strtoul(digits.c_str(), nullptr, 10));
  return *port >= 1 && *port <= 65535;
}

void WipeText(std::string* text) { plat::WipeString(text); }

namespace {

// The first line of a stream, without its line end.
bool ReadLine(std::istream& in, std::string* line) {
  // Only an input that ends before any character fails. A last line without a line end counts, and
  // so does an empty line, which gives an empty text.
  if (!std::getline(in, *line) && line->empty()) return false;
  while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
  return true;
}

}  // namespace

namespace {

// The terminal's settings while a password is read without echo: a signal that
// ends the program puts them back first (tcsetattr may be called from a
// handler). Set and cleared by the main thread around the prompt only.
termios g_saved_terminal{};
// volatile sig_atomic_t because the signal handler reads it while the main thread may be changing
// it.
volatile sig_atomic_t g_echo_off = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// After the terminal is restored, the default action is put back and the signal raised again, so
// the program still ends by that signal and its parent sees so. The raised signal is held until
// this handler returns.
void RestoreEchoAndEnd(int signal_number) {
  if (g_echo_off != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The prompt comes once the echo is off, so that nothing typed after it shows.
bool ReadWithoutEcho(std::string* password) {
  // Without terminal settings to save there is no echo to turn off, so the line is read plainly.
  if (tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) {
    std::fprintf(stderr, "password: ");
    std::fflush(stderr);
    return ReadLine(std::cin, password);
  }
  struct sigaction restore {};
  restore.sa_handler = RestoreEchoAndEnd;
  sigemptyset(&restore.sa_mask);
  struct sigaction before[std::size(kEndingSignals)] {};
  // The handlers go in before the echo goes off; a signal in between would otherwise leave the
  // user's terminal silent. The former handlers are kept in `before`.
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &restore, &before[i]);
  termios quiet = g_saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Set before the terminal changes: a signal arriving between the two lines merely restores
  // settings that are still in force.
  g_echo_off = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::fprintf(stderr, "password: ");
  std::fflush(stderr);
  const bool ok = ReadLine(std::cin, password);
  // Undone in the reverse order: the handlers stay until the echo is back.
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  g_echo_off = 0;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &before[i], nullptr);
  // The user's Enter was not echoed, so the line is ended here.
  std::fprintf(stderr, "\n");
  return ok;
}

}  // namespace

// The sources are tried in a fixed order: the file, standard input, the terminal. A named file
// that fails ends the search; there is no falling back to the next source.
bool ReadPassword(const std::string& file, bool from_stdin, std::string* password) {
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "qdlql: cannot read the password file %s: %s\n", file.c_str(), std::strerror(errno));
      return false;
    }
    if (ReadLine(in, password)) return true;
    std::fprintf(stderr, "qdlql: the password file %s is empty\n", file.c_str());
    return false;
  }
  // Input that is not a terminal is read only when asked for, so a script's piped data is not
  // taken for a password.
  if (from_stdin || !isatty(STDIN_FILENO)) {
    if (!from_stdin) {
      std::fprintf(stderr, "qdlql: no terminal to ask for the password (use --password-stdin)\n");
      return false;
    }
    // Read through std::cin, like the shell's commands, so that lines already buffered behind the
    // password are still there for the shell.
    if (ReadLine(std::cin, password)) return true;
    std::fprintf(stderr, "qdlql: no password on standard input\n");
    return false;
  }
  if (ReadWithoutEcho(password)) return true;
  std::fprintf(stderr, "qdlql: no password was given\n");
  return false;
}

// On return 1, *i is left on the last word consumed: for "--timeout 500" with *i at 2 it becomes
// 3, and the caller steps on from there.
int TakeSessionArgument(int argc, char** argv, int* i, SessionOptions* options) {
  const std::string arg = argv[*i];
  if (arg == "--password-file") {
    if (*i + 1 >= argc) return -1;
    options->password_file = argv[++*i];
    return 1;
  }
  if (arg == "--password-stdin") {
    options->from_stdin = true;
    return 1;
  }
  if (arg == "--timeout" || arg == "--connect-timeout") {
    if (*i + 1 >= argc) return -1;
    char* end = nullptr;
    const char* text = argv[++*i];
    const unsigned long value = std::strtoul(text, &end, 10);
    // Text after the number, as in "10s", stops `end` early and is refused. strtoul turns "-5"
    // into a huge value, which the upper limit catches.
    if (*text == '\0' || *end != '\0' || value < kMinTimeoutMs || value > kMaxTimeoutMs) return -1;
    (arg == "--timeout" ? options->timeout_ms : options->connect_timeout_ms) = static_cast<u32>(value);
    return 1;
  }
  // A lone "-" still counts as a positional; other words with a leading dash go back to the
  // caller.
  if (arg.size() > 1 && arg[0] == '-') return 0;
  if (options->target.empty()) {
    options->target = arg;
    return 1;
  }
  if (options->user.empty()) {
    options->user = arg;
    return 1;
  }
  // Both positionals are filled, so a third one belongs to the caller.
  return 0;
}

namespace {
Session* g_shared = nullptr;  // the main thread's only
}  // namespace

Session::Session() = default;

Session::~Session() {
  // A later Start must not find a pointer to a session that is gone.
  if (g_shared == this) g_shared = nullptr;
  if (pooled_ != nullptr) ReleasePooledClient(&pooled_);  // the last use: leaves the server
  if (data_) data_->DeleteClient();  // leaves the server and closes the link
  // Reset by hand because members are destroyed only after this body, which would be after
  // ExitInstance has shut down the library under them. A borrowed link is left alone, and a
  // session that borrowed has no app_ to end.
  data_.reset();
  if (app_) app_->ExitInstance();
}

void Session::Share(Session* session) { g_shared = session; }

// Null until an Open has succeeded.
QDClient* Session::client() const {
  if (borrowed_ != nullptr) return borrowed_;
  if (pooled_ != nullptr) return pooled_;
  return data_ ? data_->client() : nullptr;
}

int Session::Open(const SessionOptions& options) { return Start(options, false); }
int Session::OpenPooled(const SessionOptions& options) { return Start(options, true); }

int Session::Start(const SessionOptions& options, bool pooled) {
  // The host must match as text, so a name and its numeric address count as different servers,
  // while "rec" and "rec:5552" match through the default port. On a match no password is read and
  // the time-outs in `options` are not applied; otherwise a login of its own follows.
  if (g_shared != nullptr && g_shared != this && g_shared->client() != nullptr) {
    std::string host;
    u32 port = 0;
    if (ParseTarget(options.target, &host, &port) && host == g_shared->host_ && port == g_shared->port_ &&
        options.user == g_shared->user_) {
      host_ = host;
      port_ = port;
      user_ = options.user;
      // Valid only as long as the sharing session keeps its link.
      borrowed_ = g_shared->client();
      return kLoginOk;
    }
  }
  if (options.target.empty() || options.user.empty() ||
      (options.from_stdin && !options.password_file.empty())) {
    std::fprintf(stderr, "qdlql: a server, a user and at most one password source are needed\n");
    return kExitUsage;
  }
  if (!ParseTarget(options.target, &host_, &port_)) {
    std::fprintf(stderr, "qdlql: not a server address: %s (HOST, HOST:PORT or [IPV6]:PORT, port 1-65535)\n",
                 EscapeText(options.target).c_str());
    return kExitUsage;
  }
  std::string reason;
  // Done before the library starts and the password is asked for, so a mistyped name is reported
  // at once.
  if (!HostResolves(host_, &reason)) {
    std::fprintf(stderr, "qdlql: cannot resolve %s: %s\n", EscapeText(host_).c_str(), reason.c_str());
    return kExitNoHost;
  }

  // The library's start-up: the crypto module from this program's folder, the
  // transport; the destructor stops the client transport and unloads the modules.
  app_ = std::make_unique<CQDLQLServerApp>();
  app_->InitInstance();
  // Returning from here on leaves app_ set, and the destructor then shuts it down.
  if (!CheckQdCryptoFunctions()) {
    std::fprintf(stderr, "qdlql: the cryptography module QdCrypto.so cannot be loaded from %s\n",
                 plat::NativeProgramFolder().c_str());
    return kExitSetup;
  }
  if (!app_->transport_up()) {
    std::fprintf(stderr, "qdlql: the network transport cannot be started\n");
    return kExitSetup;
  }
  // Has to precede the creation of the client below, which is what connects.
  WsSetConnectTimeout(options.connect_timeout_ms);

  std::string password;
  if (!ReadPassword(options.password_file, options.from_stdin, &password)) {
    WipeText(&password);
    return kExitNoPassword;
  }

  QDClientParams params;
  params.host = host_.c_str();
  params.port = port_;
  params.user = options.user.c_str();
  params.password = password.c_str();
  if (!options.extra_id.empty()) params.extra_id = options.extra_id.c_str();
  QDClientOptions client_options;
  client_options.timing.reply_timeout_ms = options.timeout_ms;
  user_ = options.user;
  if (pooled) {
    const int status = GetPooledClient(&pooled_, params, &client_options);
    // The wipe waits until the client exists, since params was filled from the password's own
    // text, and comes before the status is examined, so that no way out skips it.
    WipeText(&password);
    // The missing link decides, not the status: with a link, kLoginCodecMissing is only a warning.
    if (pooled_ == nullptr) return Failed(options, status, "");
    if (status == kLoginCodecMissing) std::fprintf(stderr, "qdlql: warning: %s\n", LoginStatusMessage(status));
    return kLoginOk;
  }
  data_ = std::make_unique<QDClientData>(params, client_options);
  WipeText(&password);

  const int status = data_->status();
  // Unlike the pool, QDClientData also has a note on what went wrong, which Failed prefers to the
  // general status text.
  if (data_->client() == nullptr) return Failed(options, status, data_->note());
  if (status == kLoginCodecMissing) std::fprintf(stderr, "qdlql: warning: %s\n", LoginStatusMessage(status));
  return kLoginOk;
}

int Session::Failed(const SessionOptions& options, int status, const std::string& note) const {
  const std::string server = EscapeText(options.target);
  // kLoginOk can arrive here because the callers go by the missing client; it is treated as a
  // connection that never came up. Each case of the switch returns, so the code below deals only
  // with other statuses.
  if (status == kLoginOk || status == kLoginConnectFailed) {
    // The library says only that no link came up: a connection of our own tells why.
    std::string reason;
    switch (CheckConnect(host_, port_, options.connect_timeout_ms, &reason)) {
      case ConnectCheck::kFailed:
        std::fprintf(stderr, "qdlql: cannot connect to %s: %s\n", server.c_str(), reason.c_str());
        return kLoginConnectFailed;
      case ConnectCheck::kTimedOut:
        std::fprintf(stderr, "qdlql: cannot connect to %s: no connection within %u ms\n", server.c_str(),
                     options.connect_timeout_ms);
        return kExitTimeout;
      // The port accepts connections, so the silence is the server's and the limit named is the
      // reply time-out, not the connection's.
      case ConnectCheck::kConnected:
        std::fprintf(stderr, "qdlql: %s takes connections but did not answer within %u ms\n", server.c_str(),
                     options.timeout_ms);
        return kExitTimeout;
    }
  }
  // A login step left unanswered is a time-out, not a refusal.
  if (note.find("did not answer") != std::string::npos) {
    // This rests on the wording of the note: a text without "did not answer" is reported below as
    // a failed login, with another exit status.
    std::fprintf(stderr, "qdlql: %s: %s within %u ms\n", server.c_str(), EscapeText(note).c_str(), options.timeout_ms);
    return kExitTimeout;
  }
  const char* what = status == kLoginRefused || status == kLoginUserLimit ? "refused" : "failed";
  const std::string text = note.empty() ? LoginStatusMessage(status) : note;
  std::fprintf(stderr, "qdlql: login to %s as %s %s: %s\n", server.c_str(), EscapeText(user_).c_str(), what,
               EscapeText(text).c_str());
  // Not 0, because kLoginOk was dealt with above, so a caller can return it as the exit status.
  return status;
}

}  // namespace qdlql
