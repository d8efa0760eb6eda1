// The subcommands of qdlql: each lives in a file of its own and registers itself
// here with a static QdlqlCommand, so that adding one never touches main.cc.
#pragma once

#include <vector>

namespace qdlql {

// Exit statuses shared by every subcommand (beside the LoginStatus values 0-4,
// which a command that logs in returns as they are).
inline constexpr int kExitUsage = 64;        // bad command line
inline constexpr int kExitNoPassword = 66;   // the password could not be read
inline constexpr int kExitFailed = 70;       // the server or the local file refused the work
inline constexpr int kExitCannotWrite = 73;  // an output file could not be written

// One subcommand: `run` gets the arguments after the subcommand's name and
// returns the exit status; `usage` prints its help to the stream it is given.
struct Command {
  const char* name;
  const char* summary;  // one line for the overview of `qdlql --help`
  int (*run)(int argc, char** argv);
  void (*usage)(bool to_stdout);
};

// Registers a command at static initialisation; keep one per file.
class CommandRegistrar {
 public:
  explicit CommandRegistrar(const Command& command);
};

// Every registered command, sorted by name.
std::vector<Command> Commands();

}  // namespace qdlql
