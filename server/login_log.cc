// The fixed log lines of logins and link admission.
#include "server/login_log.h"

#include <string>

#include "platform/log_text.h"
#include "platform/logger.h"
#include "server/client_record.h"

namespace login_log {
namespace {

// Builds the address part shared by the lines below. A null or empty address becomes "?", so the
// text keeps its shape: null with port 5000 gives "? port 5000".
std::string Peer(const char* address, u16 port) {
  return std::string(address != nullptr && address[0] != '\0' ? address : "?") + " port " +
         std::to_string(port);
}

}  // namespace

// The level is tested first, so no text is built or quoted when warnings are off. Only the user
// name goes through QuoteLogText; reason is appended as it is given.
void FailedLogin(const ClientRecord& record, std::string_view reason, std::string_view user, bool has_user) {
  if (!plat::IsLogLevelEnabled(plat::LogLevel::kWarning)) return;
  std::string line = "login failed from " + Peer(record.peer_address, record.peer_port) + ": ";
  line.append(reason);
  if (has_user) line.append("; user ").append(plat::QuoteLogText(user));
  plat::LogEventText(plat::LogLevel::kWarning, line);
}

// Reports at notice rather than warning level, since the limit refused the login and not the
// credentials.
void RefusedAtUserLimit(const ClientRecord& record, u32 limit, std::string_view user) {
  if (!plat::IsLogLevelEnabled(plat::LogLevel::kNotice)) return;
  plat::LogEventText(plat::LogLevel::kNotice, "login refused from " + Peer(record.peer_address, record.peer_port) +
                                                  ": user limit of " + std::to_string(limit) +
                                                  " reached; user " + plat::QuoteLogText(user));
}

void DroppedAfterFailures(const ClientRecord& record) {
  // The temporary string from Peer lives until the end of the whole call expression, so the
  // pointer from c_str() stays valid while LogEvent formats the line.
  plat::LogEvent(plat::LogLevel::kWarning, "link from %s dropped after %u failed logins",
                 Peer(record.peer_address, record.peer_port).c_str(), record.login_failures);
}

void RefusedLink(bool warning, const char* address, u16 port, std::string_view reason) {
  // One level serves both the early return and the line itself. AdmitLinkLocked passes true for a
  // peer with too many failed logins and false for the user and pending limits.
  const plat::LogLevel level = warning ? plat::LogLevel::kWarning : plat::LogLevel::kNotice;
  if (!plat::IsLogLevelEnabled(level)) return;
  plat::LogEventText(level, "link from " + Peer(address, port) + " refused: " + std::string(reason));
}

}  // namespace login_log
