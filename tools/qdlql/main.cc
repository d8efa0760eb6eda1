// qdlql: the stand-in for the playback program, a command-line host of the client
// side. Each subcommand lives in a file of its own (command.h); this file only
// finds the one named on the command line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/qdlql/command.h"

namespace qdlql {
namespace {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const Command& command) { Registry().push_back(command); }

std::vector<Command> Commands() {
  std::vector<Command> sorted = Registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  return sorted;
}

}  // namespace qdlql

namespace {

int Overview(bool to_stdout) {
  FILE* out = to_stdout ? stdout : stderr;
  std::fprintf(out, "usage: qdlql COMMAND [ARGUMENTS]   (qdlql COMMAND --help for its help)\n\ncommands:\n");
  for (const qdlql::Command& command : qdlql::Commands()) std::fprintf(out, "  %-12s %s\n", command.name, command.summary);
  return to_stdout ? 0 : qdlql::kExitUsage;
}

bool IsHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "help") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Overview(false);
  if (IsHelp(argv[1])) return Overview(true);
  for (const qdlql::Command& command : qdlql::Commands()) {
    if (std::strcmp(command.name, argv[1]) != 0) continue;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        command.usage(true);
        return 0;
      }
    }
    return command.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "qdlql: no command named %s\n", argv[1]);
  return Overview(false);
}
