// qdlql shell: one pooled, logged-in link to a server for a session of several
// commands read line by line (list the days, pick an event, fetch its frames),
// each run by the same code as the command of that name, without logging in
// again.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "client/qd_client.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

// Splits a line into words; quotes group, a backslash is kept as it is (paths
// of the server's own form). False for an open quote.
bool SplitLine(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0) return false;
  if (in_word) words->push_back(word);
  return true;
}

void ListCommands() {
  std::printf("commands (as their qdlql forms, without HOST and USER):\n");
  for (const Command& c : Commands()) {
    if (std::strcmp(c.name, "shell") == 0) continue;
    std::printf("  %-12s %s\n", c.name, c.summary);
  }
  std::printf("  %-12s %s\n", "quit", "end the session");
  std::fflush(stdout);
}

const Command* Find(const std::string& name) {
  static const std::vector<Command> commands = Commands();
  for (const Command& c : commands) {
    if (name == c.name && name != "shell") return &c;
  }
  return nullptr;
}

int RunShell(int argc, char** argv) {
  SessionOptions options;
  CommandLine cli("shell", "HOST[:PORT] USER [options]",
                  "Logs in once and then reads commands from standard input, one a line, each\n"
                  "written as the qdlql command of that name without HOST and USER, as in\n"
                  "  cameras\n"
                  "  days 1 200901\n"
                  "  events 1 20090102\n"
                  "  avi-frames 'C:\\rec\\CAM01\\20090102\\Event20090102030405000.Avi'\n"
                  "Every command works through the one link. \"help\" lists the commands,\n"
                  "\"quit\" (or the end of the input) ends the session. Texts with blanks go in\n"
                  "single or double quotes. With --password-stdin the first line is the\n"
                  "password.");
  cli.AddSession(&options);
  cli.Footer("Exit status: the login's status when it fails (1-4, 64, 66, 68, 69, 75); else 0\n"
             "when every command succeeded, or 70 when one failed.");
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  Session session;
  if (const int status = session.OpenPooled(options); status != 0) return status;
  Session::Share(&session);
  const bool prompt = isatty(STDIN_FILENO) != 0;
  std::printf("logged in to %s:%u as %s (server version %d)\n", session.host().c_str(), session.port(),
              options.user.c_str(), session.client()->GetPeerVersion());
  std::fflush(stdout);
  int result = 0;
  std::string line;
  std::vector<std::string> words;
  for (;;) {
    if (prompt) {
      std::printf("qdlql> ");
      std::fflush(stdout);
    }
    if (!std::getline(std::cin, line)) break;
    if (!SplitLine(line, &words)) {
      std::fprintf(stderr, "qdlql: a quote is not closed\n");
      result = kExitFailed;
      continue;
    }
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "quit" || words[0] == "exit") break;
    if (words[0] == "help") {
      ListCommands();
      continue;
    }
    const Command* command = Find(words[0]);
    if (command == nullptr) {
      std::fprintf(stderr, "qdlql: no command named %s (\"help\" lists them)\n", EscapeText(words[0]).c_str());
      result = kExitFailed;
      continue;
    }
    // The command's own line: HOST USER, then what was typed after its name.
    std::vector<std::string> args = {options.target, options.user};
    args.insert(args.end(), words.begin() + 1, words.end());
    std::vector<char*> argv_of;
    for (std::string& a : args) argv_of.push_back(a.data());
    argv_of.push_back(nullptr);
    const int status = command->run(static_cast<int>(args.size()), argv_of.data());
    std::fflush(stdout);
    if (status != 0) {
      std::fprintf(stderr, "qdlql: %s ended with status %d\n", command->name, status);
      result = kExitFailed;
    }
    // A link the server dropped is brought back for the next command.
    if (QDClient* link = session.client(); link != nullptr && !link->IsReady(1000)) link->Reconnect();
  }
  Session::Share(nullptr);
  return result;
}

const CommandRegistrar kShell({"shell", "run several commands over one logged-in link", RunShell});

}  // namespace
}  // namespace qdlql
