// What the qdlql subcommands that talk to a server share: the server address and
// the password sources on the command line, and one logged-in link to a
// recorder's playback server for the life of a command.
#pragma once

#include <memory>
#include <string>

#include "core/qd_types.h"
#include "tools/qdlql/terminal_text.h"

class QDClient;
class QDClientData;
class CQDLQLServerApp;

namespace qdlql {

inline constexpr u32 kDefaultPort = 5552;
inline constexpr u32 kDefaultTimeoutMs = 10000;
inline constexpr u32 kMinTimeoutMs = 100;
inline constexpr u32 kMaxTimeoutMs = 600000;

// "HOST", "HOST:PORT", "[V6ADDR]" or "[V6ADDR]:PORT"; a text with more than one
// colon and no brackets is taken as a host (an IPv6 address).
bool ParseTarget(const std::string& target, std::string* host, u32* port);

// Overwrites and clears a text that held a password.
void WipeText(std::string* text);

// The first line of FILE, of standard input, or what the terminal gives without
// echo. Prints why on failure.
bool ReadPassword(const std::string& file, bool from_stdin, std::string* password);

// The options every server command takes: HOST[:PORT] USER as its first two
// positional arguments, and --password-file F, --password-stdin, --timeout MS,
// --connect-timeout MS (CommandLine::AddSession puts them on a command line).
struct SessionOptions {
  std::string target;
  std::string user;
  std::string password_file;
  bool from_stdin = false;
  u32 timeout_ms = kDefaultTimeoutMs;
  std::string extra_id;  // non-empty: the login asks the server for a storage session id
  u32 connect_timeout_ms = kDefaultTimeoutMs;
};

// The help lines of those options, for the usage text of a command that does
// not parse with CommandLine yet.
extern const char kSessionUsage[];

// Consumes argv[*i] (and its value) when it is one of the session options or
// the next of the two positionals; returns 1 when consumed, 0 when the
// argument is not one (the caller's own), -1 when it is malformed.
int TakeSessionArgument(int argc, char** argv, int* i, SessionOptions* options);

// One logged-in link for a command. Open reads the password, starts the
// library's client side (crypto module, transport), connects and logs in;
// the destructor leaves the server and shuts the client side down.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The exit status to return on failure (a LoginStatus or one of the
  // kExit* of command.h, with the reason on stderr, once); 0 when logged in (a login
  // whose only problem is codecs missing here counts as logged in, with a
  // warning).
  int Open(const SessionOptions& options);

  // As Open, with the link taken from the library's link pool (and released
  // to it by the destructor).
  int OpenPooled(const SessionOptions& options);

  QDClient* client() const;
  const std::string& host() const { return host_; }
  u32 port() const { return port_; }

  // While a session is shared (qdlql shell), every later Open for the same
  // server and user borrows its link instead of logging in again. Null ends
  // the sharing.
  static void Share(Session* session);

 private:
  int Start(const SessionOptions& options, bool pooled);
  // The message and exit status of a login that failed with `status`.
  int Failed(const SessionOptions& options, int status, const std::string& note) const;

  std::unique_ptr<CQDLQLServerApp> app_;
  std::unique_ptr<QDClientData> data_;
  QDClient* pooled_ = nullptr;    // from the link pool, released by the destructor
  QDClient* borrowed_ = nullptr;  // a shared session's link, not ours
  std::string user_;
  std::string host_;
  u32 port_ = 0;
};

}  // namespace qdlql
