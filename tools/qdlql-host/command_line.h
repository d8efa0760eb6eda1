// The command-line pieces qdlql-host and qdlql-storage share: the account
// commands (adduser, passwd, deluser, list), port and listen-address checks,
// and the one way a bad command line is told.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace qdhost {

// Accepts 1 to 65535 and names the range otherwise.
CLI::Validator PortValidator();

// Reads "ADDR", "ADDR:PORT", "[V6ADDR]" or "[V6ADDR]:PORT" (a bare IPv6 literal
// has no port) into IP literals. All entries that name a port must name the
// same one (a server listens on one port); *port is it, 0 when none does.
// False with a message naming the bad entry.
bool ParseListenAddresses(const std::vector<std::string>& entries, std::vector<std::string>* addresses,
                          unsigned* port, std::string* error);

// --help (of the program or a command) on stdout with status 0; any other
// error as one line naming the argument, then "Try '<program> --help'", status 64.
int ExitForParseError(const CLI::App& app, const CLI::ParseError& error);

// Parses the command line: -1 when the program goes on, else the exit status
// (help and version printed, or the error told as ExitForParseError does). A
// first word that is neither an option nor a command is named as such.
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// The account commands and their --accounts option. Made before parsing and
// kept until Run returns (CLI11 writes the options into it).
class AccountCommands {
 public:
  // Adds adduser, passwd, deluser and list to `app`. New users get
  // `default_rights`; --rights is offered when `with_rights`.
  void Register(CLI::App* app, const char* program, uint16_t default_rights, bool with_rights);
  // Adds -a/--accounts FILE to a command of the program's own.
  void AddAccountsOption(CLI::App* command);
  // The --accounts given, else the default file `name` of this user; empty
  // when no home folder is known.
  std::string AccountsPath(const char* name) const;
  // Runs the account command that was parsed; its exit status.
  int Run(const std::string& accounts) const;

 private:
  int AddOrPasswd(const std::string& accounts, bool add) const;
  int Delete(const std::string& accounts) const;
  int List(const std::string& accounts) const;

  const char* program_ = "";
  std::string accounts_;
  std::string user_;
  std::string rights_text_;
  uint16_t default_rights_ = 0x0110;
  bool from_stdin_ = false;
  CLI::App* add_ = nullptr;
  CLI::App* passwd_ = nullptr;
  CLI::App* delete_ = nullptr;
  CLI::App* list_ = nullptr;
};

}  // namespace qdhost
