// The server address and password sources of the qdlql command line, and the
// logged-in link a server command works through.
#include "tools/qdlql/session.h"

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
#include "platform/wipe.h"
#include "tools/qdlql/command.h"

namespace qdlql {

const char kSessionUsage[] =
    "  HOST[:PORT] USER      the server (default port 5552) and the account to log in as;\n"
    "                        an IPv6 address as [ADDR]:PORT\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "  --password-stdin      read the password from the first line of standard input\n"
    "  --timeout MS          reply time-out in milliseconds (100-600000, default 10000)\n"
    "The password is asked for on the terminal (not echoed) otherwise; it is never\n"
    "taken from the command line.\n";

bool ParseTarget(const std::string& target, std::string* host, u32* port) {
  *port = kDefaultPort;
  size_t colon = target.find(':');
  if (!target.empty() && target[0] == '[') {  // "[v6 address]" or "[v6 address]:port"
    const size_t close = target.find(']');
    if (close == std::string::npos || close == 1) return false;
    *host = target.substr(1, close - 1);
    if (close + 1 == target.size()) return true;
    if (target[close + 1] != ':') return false;
    colon = close + 1;
  } else if (colon == std::string::npos || target.find(':', colon + 1) != std::string::npos) {
    *host = target;  // a name, an IPv4 address or a bare IPv6 address
    return !host->empty();
  } else {
    *host = target.substr(0, colon);
  }
  const std::string digits = target.substr(colon + 1);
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
  if (!std::getline(in, *line) && line->empty()) return false;
  while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
  return true;
}

}  // namespace

bool ReadPassword(const std::string& file, bool from_stdin, std::string* password) {
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "qdlql: cannot read the password file %s: %s\n", file.c_str(), std::strerror(errno));
      return false;
    }
    return ReadLine(in, password);
  }
  if (from_stdin || !isatty(STDIN_FILENO)) {
    if (!from_stdin) {
      std::fprintf(stderr, "qdlql: no terminal to ask for the password (use --password-stdin)\n");
      return false;
    }
    return ReadLine(std::cin, password);
  }
  std::fprintf(stderr, "password: ");
  std::fflush(stderr);
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  const bool ok = ReadLine(std::cin, password);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::fprintf(stderr, "\n");
  return ok;
}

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
  if (arg == "--timeout") {
    if (*i + 1 >= argc) return -1;
    char* end = nullptr;
    const char* text = argv[++*i];
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 100 || value > 600000) return -1;
    options->timeout_ms = static_cast<u32>(value);
    return 1;
  }
  if (arg.size() > 1 && arg[0] == '-') return 0;
  if (options->target.empty()) {
    options->target = arg;
    return 1;
  }
  if (options->user.empty()) {
    options->user = arg;
    return 1;
  }
  return 0;
}

namespace {
Session* g_shared = nullptr;  // the main thread's only
}  // namespace

Session::Session() = default;

Session::~Session() {
  if (g_shared == this) g_shared = nullptr;
  if (pooled_ != nullptr) ReleasePooledClient(&pooled_);  // the last use: leaves the server
  if (data_) data_->DeleteClient();  // leaves the server and closes the link
  data_.reset();
  if (app_) app_->ExitInstance();
}

void Session::Share(Session* session) { g_shared = session; }

QDClient* Session::client() const {
  if (borrowed_ != nullptr) return borrowed_;
  if (pooled_ != nullptr) return pooled_;
  return data_ ? data_->client() : nullptr;
}

int Session::Open(const SessionOptions& options) { return Start(options, false); }
int Session::OpenPooled(const SessionOptions& options) { return Start(options, true); }

int Session::Start(const SessionOptions& options, bool pooled) {
  if (g_shared != nullptr && g_shared != this && g_shared->client() != nullptr) {
    std::string host;
    u32 port = 0;
    if (ParseTarget(options.target, &host, &port) && host == g_shared->host_ && port == g_shared->port_ &&
        options.user == g_shared->user_) {
      host_ = host;
      port_ = port;
      user_ = options.user;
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
    std::fprintf(stderr, "qdlql: not a server address: %s\n", options.target.c_str());
    return kExitUsage;
  }
  std::string password;
  if (!ReadPassword(options.password_file, options.from_stdin, &password)) {
    if (password.empty()) std::fprintf(stderr, "qdlql: no password was given\n");
    WipeText(&password);
    return kExitNoPassword;
  }

  // The library's start-up: the crypto module from this program's folder, the
  // transport; the destructor stops the client transport and unloads the modules.
  app_ = std::make_unique<CQDLQLServerApp>();
  app_->InitInstance();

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
    WipeText(&password);
    if (pooled_ == nullptr) {
      std::fprintf(stderr, "qdlql: login to %s:%u failed: %s\n", host_.c_str(), port_, LoginStatusMessage(status));
      return status == kLoginOk ? kLoginConnectFailed : status;
    }
    if (status == kLoginCodecMissing) std::fprintf(stderr, "qdlql: warning: %s\n", LoginStatusMessage(status));
    return kLoginOk;
  }
  data_ = std::make_unique<QDClientData>(params, client_options);
  WipeText(&password);

  const int status = data_->status();
  if (data_->client() == nullptr) {
    const std::string note = data_->note();
    std::fprintf(stderr, "qdlql: login to %s:%u failed: %s", host_.c_str(), port_, LoginStatusMessage(status));
    if (!note.empty() && note != LoginStatusMessage(status)) std::fprintf(stderr, " (%s)", note.c_str());
    std::fprintf(stderr, "\n");
    return status == kLoginOk ? kLoginConnectFailed : status;
  }
  if (status == kLoginCodecMissing) std::fprintf(stderr, "qdlql: warning: %s\n", LoginStatusMessage(status));
  return kLoginOk;
}

}  // namespace qdlql
