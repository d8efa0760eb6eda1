// The CLI11 front of every qdlql subcommand: the help's layout, the shared
// session options and the one error form of a bad command line.
#include "tools/qdlql/command_line.h"

#include <cstdio>
#include <vector>

#include "tools/qdlql/command.h"

namespace qdlql {

// Gives the subcommands one form of help and errors around a CLI::App. The constructor installs a
// Formatter that puts the usage line first, AddSession binds the shared options, and Parse turns
// CLI11's exceptions and left-over arguments into an exit status, or -1 to go on. Options have to
// be added before Parse, and AddSession called before Footer, because Footer adds the password
// note only once has_session_ is set.
const char kLoginStatusLines[] =
    "Exit status: 0 done; 1 cannot connect; 2 refused by the server; 3 too many users;\n"
    "4 the server is too old; 64 usage; 66 no password; 68 cannot resolve the host;\n"
    "69 a module of this program is missing; 70 the server or a local file refused the\n"
    "work; 73 an output file cannot be written; 75 time-out.";

namespace {

// "usage: qdlql NAME SYNOPSIS" as the help's first line, then the description,
// the rest as CLI11 lays it out.
class Formatter : public CLI::Formatter {
 public:
  explicit Formatter(std::string usage) : usage_(std::move(usage)) {}
  // Empty because make_usage already prints the description under the usage line; the help would
  // otherwise show it twice.
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_usage(const CLI::App* app, std::string) const override {
    return usage_ + "\n" + app->get_description() + "\n";
  }
  // Positionals by their name alone (the synopsis says which are optional).
  std::string make_option_opts(const CLI::Option* option) const override {
    return option->nonpositional() ? CLI::Formatter::make_option_opts(option) : std::string();
  }

 private:
  std::string usage_;
};

}  // namespace

CommandLine::CommandLine(const char* name, const char* synopsis, const char* description)
    : name_(name), app_(description, std::string("qdlql ") + name) {
  app_.formatter(std::make_shared<Formatter>(std::string("usage: qdlql ") + name + " " + synopsis));
  // Has to follow the line above, because the width is stored in the formatter installed at that
  // moment.
  app_.get_formatter()->column_width(26);
  // Without this, CLI11 throws an error whose text quotes the unexpected arguments.
  app_.allow_extras(true);  // counted by Parse, never echoed
}

// CLI11 writes the parsed values straight into the fields of options, so the object must outlive
// Parse. Call this before adding a command's own positionals, to keep HOST and USER first.
void CommandLine::AddSession(SessionOptions* options, bool required) {
  CLI::Option* host = app_.add_option("HOST", options->target,
                                      "the server: HOST, HOST:PORT or [IPV6]:PORT (default port 5552)");
  CLI::Option* user = app_.add_option("USER", options->user, "the account to log in as");
  if (required) {
    host->required();
    user->required();
  }
  // Both password sources at once are refused by Session::Open, with the others.
  app_.add_option("-p,--password-file", options->password_file, "read the password from the first line of FILE")
      ->type_name("FILE");
  app_.add_flag("--password-stdin", options->from_stdin, "read the password from the first line of standard input");
  app_.add_option("-t,--timeout", options->timeout_ms, "reply time-out in milliseconds (default 10000)")
      ->type_name("MS")
      ->check(CLI::Range(kMinTimeoutMs, kMaxTimeoutMs));
  app_.add_option("--connect-timeout", options->connect_timeout_ms,
                  "time-out of the connection in milliseconds (default 10000)")
      ->type_name("MS")
      ->check(CLI::Range(kMinTimeoutMs, kMaxTimeoutMs));
  has_session_ = true;
  // A footer that is already set is kept; a later call of Footer replaces this default.
  if (app_.get_footer().empty()) Footer(kLoginStatusLines);
}

void CommandLine::Footer(const std::string& text) {
  app_.footer(!has_session_ ? text
                            : "The password is asked for on the terminal (not echoed) otherwise; it is never\n"
                              "taken from the command line.\n" +
                                  text);
}

int CommandLine::Parse(int argc, char** argv) {
  std::vector<std::string> args;  // CLI11 takes them last first
  for (int i = argc - 1; i >= 0; --i) args.emplace_back(argv[i]);
  try {
    app_.parse(args);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler has to come first, or --help would end
    // as a usage error.
    std::fputs(app_.help().c_str(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    return Fail(e.what());
  }
  std::string options;
  size_t positionals = 0;
  for (const std::string& extra : app_.remaining()) {
    if (extra.size() > 1 && extra[0] == '-') {
      // Cut at the equals sign to leave out the value: --pass=abc is reported as --pass. A lone
      // dash counts as a positional.
      options += (options.empty() ? "" : ", ") + extra.substr(0, extra.find('='));
    } else {
      ++positionals;
    }
  }
  if (!options.empty()) return Fail("unknown option " + options);
  if (positionals == 1) return Fail("one argument too many (a password is never taken from the command line)");
  if (positionals > 1) {
    return Fail(std::to_string(positionals) +
                " arguments too many (a password is never taken from the command line)");
  }
  // Not 0, because 0 is the status after --help and callers stop on any status from 0 up.
  return -1;
}

int CommandLine::Fail(const std::string& message) const {
  std::fprintf(stderr, "qdlql %s: %s\nTry 'qdlql %s --help'\n", name_.c_str(), message.c_str(), name_.c_str());
  return kExitUsage;
}

}  // namespace qdlql
