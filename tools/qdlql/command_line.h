// A qdlql subcommand's command line, parsed by CLI11 the same way in every
// command: --help on stdout, one error line and a pointer to the help on a bad
// line, the shared session options, and the usage exit status.
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/qdlql/session.h"

namespace qdlql {

// Owns the CLI::App of one run of a command; made on the stack of the
// command's run function and gone with it.
//
//   CommandLine cli("ls", "HOST[:PORT] USER FOLDER [options]", "Lists a folder of the server.");
//   cli.AddSession(&options);
//   cli.app().add_option("FOLDER", folder, "the folder")->required();
//   if (const int status = cli.Parse(argc, argv); status >= 0) return status;
//   if (bad) return cli.Fail("FOLDER must ...");
class CommandLine {
 public:
  // `synopsis` follows "usage: qdlql NAME " on the help's first line;
  // `description` is the help's paragraph under it.
  CommandLine(const char* name, const char* synopsis, const char* description);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& app() { return app_; }

  // HOST[:PORT] and USER as the first two positionals (required unless
  // `required` is false), and the password and time-out options.
  void AddSession(SessionOptions* options, bool required = true);

  // The help's closing lines (the exit statuses; kLoginStatusLines unless
  // set), after the note on the password when the session options are there.
  void Footer(const std::string& text);

  // Parses the arguments after the command's name. -1 when the command goes
  // on; otherwise the status to exit with: 0 after --help (printed on stdout),
  // kExitUsage after one error line and "Try 'qdlql NAME --help'" on stderr.
  // Extra positionals are counted, never echoed (a password typed on the
  // command line would reach the screen and the logs).
  int Parse(int argc, char** argv);

  // For the checks a command makes after parsing: the same error form.
  int Fail(const std::string& message) const;

 private:
  std::string name_;
  CLI::App app_;
  bool has_session_ = false;
};

// The exit-status lines of the commands that log in, for their help.
extern const char kLoginStatusLines[];

}  // namespace qdlql
