// qdlql: the stand-in for the playback program, a command-line host of the client
// side. Each subcommand lives in a file of its own (command.h); this file only
// finds the one named on the command line and answers the program's own options.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/program_info.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"

namespace qdlql {
namespace {

// The vector is made on the first call. Registrars in other files run before main in no fixed
// order, and one of them could otherwise push into a vector that is not constructed yet.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const Command& command) { Registry().push_back(command); }

// Sorts a copy by name, since the order of registration depends on how the program was linked.
// "logview" thus comes before "records" in every build.
std::vector<Command> Commands() {
  std::vector<Command> sorted = Registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  return sorted;
}

}  // namespace qdlql

namespace {

void Overview(FILE* out) {
  std::fprintf(out,
               "Usage: qdlql COMMAND [ARGUMENTS]\n"
               "       qdlql --help | --version\n"
               "A client of a recorder's playback server: logs in and lists, fetches and\n"
               "changes what the recorder keeps. 'qdlql COMMAND --help' tells a command's\n"
               "arguments.\n\n"
               "Options:\n"
               "  -h, --help     print this help and exit\n"
               "  --version      print the version and the protocol version and exit\n\n"
               "Commands:\n");
  for (const qdlql::Command& command : qdlql::Commands()) std::fprintf(out, "  %-14s %s\n", command.name, command.summary);
  std::fprintf(out,
               "\nThe commands that talk to a server take HOST[:PORT] USER first (an IPv6\n"
               "address as [ADDRESS]:PORT) and these options:\n"
               "  -p, --password-file FILE  read the password from the first line of FILE\n"
               "  --password-stdin          read it from the first line of standard input\n"
               "  -t, --timeout MS          reply time-out (100-600000 ms, default 10000)\n"
               "  --connect-timeout MS      connection time-out (100-600000 ms, default 10000)\n"
               "Without either password option the password is asked for on the terminal.\n\n"
               "%s\n",
               qdlql::kLoginStatusLines);
}

// Every command's help after the overview: the manual page's text.
int HelpAll() {
  Overview(stdout);
  for (const qdlql::Command& command : qdlql::Commands()) {
    std::printf("\n");
    // Puts the text written so far ahead of anything the command prints by a route other than
    // stdout's buffer.
    std::fflush(stdout);
    if (command.usage != nullptr) {
      command.usage(true);
      continue;
    }
    // The argument is a writable array because run takes char**. As in main, the list starts after
    // the command's name and here ends in a null pointer; the status run returns is ignored.
    char help[] = "--help";
    char* argv[] = {help, nullptr};
    command.run(1, argv);
  }
  std::fflush(stdout);
  return 0;
}

bool IsHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qdlql: %s\nTry 'qdlql --help'\n", message.c_str());
  return qdlql::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("a command is needed");
  if (IsHelp(argv[1]) || std::strcmp(argv[1], "help") == 0) {
    Overview(stdout);
    return 0;
  }
  // The program's own options have to be matched before the test for a leading dash below, which
  // refuses whatever is left.
  if (std::strcmp(argv[1], "--help-all") == 0) return HelpAll();
  if (std::strcmp(argv[1], "--version") == 0) {
    qdlql_tools::PrintVersion("qdlql");
    return 0;
  }
  if (argv[1][0] == '-') return UsageError(std::string("unknown option ") + argv[1]);
  for (const qdlql::Command& command : qdlql::Commands()) {
    if (std::strcmp(command.name, argv[1]) != 0) continue;
    // For a command with a usage function, a help option anywhere among its arguments wins and the
    // command is not run. The others get their arguments untouched and deal with --help
    // themselves.
    if (command.usage != nullptr) {
      for (int i = 2; i < argc; ++i) {
        if (IsHelp(argv[i])) {
          command.usage(true);
          return 0;
        }
      }
    }
    // The program and command names are cut off: "qdlql logview /logs --child" has argc 4, and run
    // gets 2 with /logs and --child.
    return command.run(argc - 2, argv + 2);
  }
  return UsageError(std::string("no command named ") + argv[1]);
}
