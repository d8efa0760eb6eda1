// What every program of the project says the same way: its version line and the
// exit status of a bad command line. Each program's usage and options are its own.
#pragma once

#include <cstdio>

#include "protocol/net_msg_format.h"

#ifndef QDLQL_PROJECT_VERSION
#error "QDLQL_PROJECT_VERSION comes from the build (the qdlql_program_info target)"
#endif

namespace qdlql_tools {

// A command line the program cannot use (as sysexits' EX_USAGE), in every program.
inline constexpr int kExitUsage = 64;

inline constexpr const char* kProjectVersion = QDLQL_PROJECT_VERSION;

// "qdlql-host 0.1 (protocol 0x35)" on stdout, for --version.
inline void PrintVersion(const char* program) {
  std::printf("%s %s (protocol 0x%02x)\n", program, kProjectVersion, static_cast<unsigned>(kNetMsgVersion));
}

}  // namespace qdlql_tools
