// What qdlql asks of the network itself, to tell a user why a server cannot be
// reached: whether the name resolves, and why a connection fails. The link to
// the server is always the library's; these only explain its failures.
#pragma once

#include <string>

#include "core/qd_types.h"

namespace qdlql {

// True when HOST resolves to at least one TCP address; else the resolver's
// reason in *reason.
bool HostResolves(const std::string& host, std::string* reason);

enum class ConnectCheck { kConnected, kFailed, kTimedOut };

// Tries a TCP connection to HOST:PORT (every address in turn, `timeout_ms` in
// all) and closes it at once. kFailed leaves the OS reason in *reason.
ConnectCheck CheckConnect(const std::string& host, u32 port, u32 timeout_ms, std::string* reason);

}  // namespace qdlql
