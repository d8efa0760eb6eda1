// Whether a local TCP port has a listener, and which program holds it, from the
// kernel's socket tables (/proc/net/tcp and /proc/net/tcp6).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// True when a TCP socket of this network namespace listens on `port` on any
// local address, IPv4 or IPv6. When one does and owner_exe is not null, the
// path of the executable of a process holding that socket (/proc/<pid>/exe of
// the first process found with it among its open files) is stored there; when
// no such process can be seen (another user's process, or it went away),
// owner_exe is left unchanged. Connections in any other state (established,
// closing) never count. False also when the tables cannot be read.
bool IsTcpPortListening(std::uint16_t port, std::string* owner_exe);

}  // namespace plat
