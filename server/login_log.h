// The server's lines about logins and admitted or refused links, in fixed forms
// that an administrator's tools (fail2ban, grep) can match. Every text from the
// peer in them is quoted and escaped.
#pragma once

#include <string_view>

#include "core/qd_types.h"

struct ClientRecord;

namespace login_log {

// warning: login failed from <address> port <port>: <reason>; user "<name>"
// One line per failed login; the address and port come first, right after the
// fixed words, and the peer's user name last (omitted when none was read).
void FailedLogin(const ClientRecord& record, std::string_view reason, std::string_view user, bool has_user);

// notice: login refused from <address> port <port>: user limit of <n> reached; user "<name>"
// The account was accepted but the server already serves its most users.
void RefusedAtUserLimit(const ClientRecord& record, u32 limit, std::string_view user);

// warning: link from <address> port <port> dropped after <n> failed logins
void DroppedAfterFailures(const ClientRecord& record);

// A new link refused before it could log in, at the given level:
// link from <address> port <port> refused: <reason>
void RefusedLink(bool warning, const char* address, u16 port, std::string_view reason);

}  // namespace login_log
