// The subcommands of qdlql: each lives in a file of its own and registers itself
// here with a static QdlqlCommand, so that adding one never touches main.cc.
#pragma once

#include <vector>

#include "tools/common/program_info.h"

namespace qdlql {

// Exit statuses shared by every subcommand (beside the LoginStatus values 0-4,
// which a command that logs in returns as they are: 1 cannot connect, 2
// refused, 3 too many users, 4 the server is too old).
inline constexpr int kExitUsage = qdlql_tools::kExitUsage;  // bad command line (64)
inline constexpr int kExitNoPassword = 66;   // the password could not be read
inline constexpr int kExitNoHost = 68;       // the server's name does not resolve
inline constexpr int kExitSetup = 69;        // this program cannot work here (a module missing)
inline constexpr int kExitFailed = 70;       // the server or the local file refused the work
inline constexpr int kExitCannotWrite = 73;  // an output file could not be written
inline constexpr int kExitTimeout = 75;      // no connection or no answer in time
static_assert(kExitUsage == 64);

// One subcommand: `run` gets the arguments after the subcommand's name and
// returns the exit status. A command that parses with CommandLine
// (command_line.h) answers --help itself and leaves `usage` null; one that
// does not yet gets --help answered by main with `usage`, which prints its
// help to the stream it is given.
struct Command {
  const char* name;
  const char* summary;  // one line for the overview of `qdlql --help`
  int (*run)(int argc, char** argv);
  void (*usage)(bool to_stdout) = nullptr;
};

// Registers a command at static initialisation; keep one per file.
class CommandRegistrar {
 public:
  explicit CommandRegistrar(const Command& command);
};

// Every registered command, sorted by name.
std::vector<Command> Commands();

}  // namespace qdlql
