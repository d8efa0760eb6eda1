// Command-line pieces of qdlql-host and qdlql-storage: the account commands,
// the port and listen-address checks and the usage error line.
#include "command_line.h"

#include <arpa/inet.h>

#include <cstdio>
#include <iostream>

#include "accounts.h"
#include "password_prompt.h"
#include "tools/common/program_info.h"

namespace qdhost {
namespace {

// Digits are read by hand, so a sign, a space or a hex prefix fails. The five-character cap keeps
// value at or below 99999, which cannot overflow; it also means "00080" reads as 80 while "000080"
// is refused. *port is written only on success.
bool ParsePort(const std::string& text, unsigned* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// inet_pton takes numeric literals only and looks up no names. The 16 bytes fit an IPv6 address,
// the larger of the two families; they are thrown away, since the text itself is what gets kept.
// Comparing with 1 counts both its 0 (malformed) and its -1 (unknown family) as a refusal.
bool IsAddress(const std::string& text, int family) {
  unsigned char buffer[16];
  return inet_pton(family, text.c_str(), buffer) == 1;
}

}  // namespace

// CLI11 takes an empty string from a validator as a pass and other text as the error to show.
// Sharing ParsePort with ParseListenAddresses keeps one port rule for both ways of naming a port.
CLI::Validator PortValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        unsigned port = 0;
        return ParsePort(text, &port) ? std::string() : "'" + text + "' is not a port (1 to 65535)";
      },
      "PORT");
}

// The outputs are filled entry by entry, so after a false return they may hold the entries before
// the bad one; use them only on true. An empty list succeeds with no addresses and port 0.
bool ParseListenAddresses(const std::vector<std::string>& entries, std::vector<std::string>* addresses,
                          unsigned* port, std::string* error) {
  addresses->clear();
  *port = 0;
  for (const std::string& entry : entries) {
    std::string address = entry;
    std::string port_text;
    bool v6 = false;
    // For "[::1]:5552" close is 4, so the address is the three characters "::1" and the port text
    // starts at close + 2, past the "]:".
    if (!entry.empty() && entry[0] == '[') {
      const std::size_t close = entry.find(']');
      if (close == std::string::npos || (close + 1 < entry.size() && entry[close + 1] != ':')) {
        *error = "--listen: '" + entry + "' is not [IPV6]:PORT";
        return false;
      }
      address = entry.substr(1, close - 1);
      if (close + 1 < entry.size()) port_text = entry.substr(close + 2);
      // "[::1]:" and "[::1]" both leave port_text empty, so the first is refused here, before
      // empty comes to mean that no port was named.
      if (close + 1 < entry.size() && port_text.empty()) {
        *error = "--listen: '" + entry + "' has an empty port";
        return false;
      }
      v6 = true;
    } else if (const std::size_t colon = entry.find(':');
               colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
      address = entry.substr(0, colon);
      port_text = entry.substr(colon + 1);
      if (port_text.empty()) {
        *error = "--listen: '" + entry + "' has an empty port";
        return false;
      }
    } else if (colon != std::string::npos) {
      v6 = true;  // a bare IPv6 literal: no port
    }
    if (!(v6 ? IsAddress(address, AF_INET6) : IsAddress(address, AF_INET))) {
      *error = "--listen: '" + address + "' is not an " + (v6 ? "IPv6" : "IPv4") +
               " address (names are not taken; IPv6 as [ADDR]:PORT)";
      return false;
    }
    if (!port_text.empty()) {
      unsigned value = 0;
      if (!ParsePort(port_text, &value)) {
        *error = "--listen: '" + port_text + "' in '" + entry + "' is not a port (1 to 65535)";
        return false;
      }
      // Zero can stand for "no port seen yet" because ParsePort never yields it. Entries without a
      // port skip this block, so they agree with whatever port the others name.
      if (*port != 0 && value != *port) {
        *error = "--listen: ports " + std::to_string(*port) + " and " + std::to_string(value) +
                 " differ (a server listens on one port)";
        return false;
      }
      *port = value;
    }
    for (const std::string& known : *addresses) {
      if (known == address) {
        *error = "--listen: '" + address + "' is given twice";
        return false;
      }
    }
    addresses->push_back(address);
  }
  // Counted after the loop, so a malformed entry is reported ahead of a list that is too long.
  if (addresses->size() > 8) {
    *error = "--listen: at most 8 addresses";
    return false;
  }
  return true;
}

int ExitForParseError(const CLI::App& app, const CLI::ParseError& error) {
  // CLI11 delivers help and version as exceptions too, with exit code 0, so the code is what
  // separates them from real errors. They go through app.exit, which does the printing.
  if (error.get_exit_code() == 0) {  // --help, --help-all or --version
    return app.exit(error, std::cout, std::cerr);
  }
  std::fprintf(stderr, "%s: %s\nTry '%s --help'\n", app.get_name().c_str(), error.what(), app.get_name().c_str());
  return qdlql_tools::kExitUsage;
}

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
  // Checked before CLI11 parses, so that the message can name the unknown word and list the
  // commands. An empty first argument does not start with '-' and is therefore reported as an
  // unknown command.
  if (argc >= 2 && argv[1][0] != '-') {
    std::string names;
    bool known = false;
    // The empty filter matters: it returns all registered subcommands, while the call without an
    // argument returns just the parsed ones, and nothing is parsed yet. For qdlql-host the names
    // come out as "serve, adduser, passwd, deluser, list".
    for (const CLI::App* command : app.get_subcommands({})) {
      known = known || command->get_name() == argv[1];
      names += (names.empty() ? "" : ", ") + command->get_name();
    }
    if (!known) {
      std::fprintf(stderr, "%s: '%s' is not a command (%s)\nTry '%s --help'\n", app.get_name().c_str(), argv[1],
                   names.c_str(), app.get_name().c_str());
      return qdlql_tools::kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ExitForParseError(app, e);
  }
  // Negative, so it can't be confused with an exit status; main returns at once on zero or more.
  return -1;
}

// Each command that gets this option writes to the same accounts_, so AccountsPath need not know
// which command was parsed.
void AccountCommands::AddAccountsOption(CLI::App* command) {
  command->add_option("-a,--accounts", accounts_, "the account file (default ~/.config/qdlql/...)");
}

// The program pointer is stored without copying the text, and the subcommands belong to `app`, so
// both must outlive Run.
void AccountCommands::Register(CLI::App* app, const char* program, uint16_t default_rights, bool with_rights) {
  program_ = program;
  default_rights_ = default_rights;
  add_ = app->add_subcommand("adduser", "add a user or give one a new password (and rights)");
  passwd_ = app->add_subcommand("passwd", "give an existing user a new password");
  delete_ = app->add_subcommand("deluser", "remove a user");
  list_ = app->add_subcommand("list", "list the users and their rights");
  for (CLI::App* command : {add_, passwd_, delete_, list_}) AddAccountsOption(command);
  for (CLI::App* command : {add_, passwd_, delete_}) {
    command->add_option("user", user_, "the user name (1 to 32 characters, no ':' or control characters)")
        ->required();
  }
  for (CLI::App* command : {add_, passwd_}) {
    command->add_flag("--password-stdin", from_stdin_,
                      "read the password from the first line of standard input (else asked twice on the "
                      "terminal); at most 32 characters");
  }
  // Without the option rights_text_ stays empty, and AddOrPasswd falls back on default_rights_.
  if (with_rights) {
    add_->add_option("--rights", rights_text_, "the rights word in hex (default 0110; needs 0100 or 0010)");
  }
}

std::string AccountCommands::AccountsPath(const char* name) const {
  return accounts_.empty() ? DefaultAccountsPath(name) : accounts_;
}

// The null checks cover an object on which Register was never called; that case ends in the usage
// status.
int AccountCommands::Run(const std::string& accounts) const {
  if (add_ != nullptr && add_->parsed()) return AddOrPasswd(accounts, true);
  if (passwd_ != nullptr && passwd_->parsed()) return AddOrPasswd(accounts, false);
  if (delete_ != nullptr && delete_->parsed()) return Delete(accounts);
  if (list_ != nullptr && list_->parsed()) return List(accounts);
  return qdlql_tools::kExitUsage;
}

int AccountCommands::AddOrPasswd(const std::string& accounts, bool add) const {
  // Name and rights are checked before the password is asked for, so a typing error does not cost
  // the user two password entries. The name rules apply to adduser only; passwd hands the name to
  // SetPassword as typed.
  if (std::string problem = UserNameProblem(user_); add && !problem.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'\n", program_, problem.c_str(), program_);
    return qdlql_tools::kExitUsage;
  }
  uint16_t rights = default_rights_;
  if (add && !rights_text_.empty()) {
    if (std::string problem = ParseRights(rights_text_, &rights); !problem.empty()) {
      std::fprintf(stderr, "%s: %s\nTry '%s --help'\n", program_, problem.c_str(), program_);
      return qdlql_tools::kExitUsage;
    }
  }
  std::string password;
  std::string error;
  if (!ReadNewPassword(from_stdin_, &password, &error)) {
    std::fprintf(stderr, "%s: %s\n", program_, error.c_str());
    return 1;
  }
  const bool ok = add ? SetAccount(accounts, user_, password, rights, kDefaultIterations, &error)
                      : SetPassword(accounts, user_, password, kDefaultIterations, &error);
  // Wiped before the result is looked at, so the success and failure paths both leave no password
  // in this string.
  WipeText(&password);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", program_, error.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s: user \"%s\" saved in %s\n", program_, user_.c_str(), accounts.c_str());
  return 0;
}

int AccountCommands::Delete(const std::string& accounts) const {
  std::string error;
  if (!DeleteAccount(accounts, user_, &error)) {
    std::fprintf(stderr, "%s: %s\n", program_, error.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s: user \"%s\" removed from %s\n", program_, user_.c_str(), accounts.c_str());
  return 0;
}

int AccountCommands::List(const std::string& accounts) const {
  AccountFile file;
  std::string error;
  const ReadResult read = ReadAccountFile(accounts, &file, &error);
  if (read == ReadResult::kRefused) {
    std::fprintf(stderr, "%s: %s\n", program_, error.c_str());
    return 1;
  }
  // A missing file is a failure with status 1, not an empty list.
  if (read == ReadResult::kMissing) {
    std::fprintf(stderr, "%s: there is no account file %s\n", program_, accounts.c_str());
    return 1;
  }
  // Bad lines are warned about on stderr and don't change the status. Stdout then holds nothing
  // but "user rights" lines, with rights 0x0110 printed as 0110.
  for (int line : file.BadLines()) {
    std::fprintf(stderr, "%s: warning: %s line %d is not an account line\n", program_, accounts.c_str(), line);
  }
  for (const Account& account : file.Accounts()) std::printf("%s %04x\n", account.user.c_str(), account.rights);
  return 0;
}

}  // namespace qdhost
