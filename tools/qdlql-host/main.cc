// qdlql-host: the stand-in for the recorder's host program. It loads
// libQDLQLServer.so, answers the server's account checks from an account file of
// salted password hashes, serves one port until SIGINT or SIGTERM, and edits users.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QDLQLServer.h"
#include "accounts.h"
#include "command_line.h"
#include "password_prompt.h"
#include "tools/common/program_info.h"
#include "tools/common/library_path.h"
#include "tools/common/service_notify.h"
#include "platform/log_text.h"
#include "platform/logger.h"

namespace {

// Lines go through the library's log writer (level words, ISO 8601 times, none
// under journald, every text escaped), so that they and the library's own lines
// make one stream.
using plat::LogEvent;
constexpr plat::LogLevel kInfo = plat::LogLevel::kInfo;
constexpr plat::LogLevel kWarning = plat::LogLevel::kWarning;

// Exit statuses of qdlql-host (listed in --help).
constexpr int kExitSetup = 1;         // recorder folder, account file or home folder unusable
constexpr int kExitModule = 2;        // the library or a module it needs is missing
constexpr int kExitInstance = 3;      // another server holds the instance lock
constexpr int kExitAddress = 4;       // the listen address cannot be bound
constexpr int kExitStartFailed = 5;   // the server did not start for another reason

// Reads the account file for the log: how many accounts, and a warning per
// line that is not one. The number of accounts, or -1 when there are none to use.
int ReportAccounts(const std::string& path) {
  qdhost::AccountFile file;
  std::string error;
  switch (qdhost::ReadAccountFile(path, &file, &error)) {
    case qdhost::ReadResult::kMissing:
      LogEvent(kWarning, "there is no account file %s: every login is refused", path.c_str());
      return -1;
    case qdhost::ReadResult::kRefused:
      LogEvent(kWarning, "%s: every login is refused", error.c_str());
      return -1;
    case qdhost::ReadResult::kOk:
      break;
  }
  for (int line : file.BadLines()) {
    LogEvent(kWarning, "%s line %d is not an account line; it is ignored", path.c_str(), line);
  }
  return static_cast<int>(file.Accounts().size());
}

// The host object: every link is accepted and logged; an account check succeeds
// when the user is in the account file and the password matches; then the user
// gets the file's rights word and every camera. The file is read at every
// check, so an edit counts from the next login. The server asks code 11 and then
// code 3 for one login (or code 5 alone): the hash of code 11 is derived once and
// its success stands for the code 3 that follows on the same block and thread.
// The login notice and every log line carry the user name, never the password.
class Host final : public IQCallBack_8500 {
 public:
  explicit Host(std::string accounts_path) : accounts_path_(std::move(accounts_path)) {}

  BOOL AcceptLink(const char* peer) override {
    LogEvent(kInfo, "link from %s", peer != nullptr ? peer : "?");
    return TRUE;
  }
  void OnLogin(const char* peer, const char* user, BOOL failed) override {
    LogEvent(kInfo, "login of %s from %s %s", plat::QuoteLogText(user != nullptr ? user : "").c_str(),
        peer != nullptr ? peer : "?", failed ? "refused" : "accepted");
  }
  void OnLinkClosed(const char* peer, UserBlock* user) override {
    const std::string name =
        user != nullptr ? std::string(user->user_name, strnlen(user->user_name, sizeof(user->user_name))) : "";
    LogEvent(kInfo, "link of %s from %s closed", plat::QuoteLogText(name).c_str(), peer != nullptr ? peer : "?");
  }
  uint16_t CheckAccount(uint32_t code, UserRecord204* record) override {
    if (record == nullptr) return 1;
    uint16_t rights = 0;
    if (!Check(code, record, record->user_name, record->password, &rights)) return 1;
    record->rights = rights;
    record->camera_mask0 = record->camera_mask1 = 0xFFFF;
    return 0;
  }
  uint16_t CheckAccount2(uint32_t code, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock)) return 1;
    uint16_t rights = 0;
    if (!Check(code, user, user->user_name, user->password, &rights)) return 1;
    user->rights = rights;
    for (int i = 0; i < 4; ++i) user->camera_mask0[i] = user->camera_mask1[i] = 0xFFFF;
    return 0;
  }

 private:
  bool Check(uint32_t code, const void* block, const char* user_field, const char* password_field,
             uint16_t* rights) {
    if (code != 11 && code != 3 && code != 5) return false;
    const std::string user(user_field, strnlen(user_field, 33));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const bool follows = code == 3 && last_.block == block && last_.thread == std::this_thread::get_id() &&
                           last_.user == user;
      const Verified last = last_;
      last_ = Verified();
      if (follows) {
        *rights = last.rights;
        return true;
      }
    }
    if (!Verify(user, password_field, rights)) return false;
    if (code == 11) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = Verified{block, std::this_thread::get_id(), user, *rights};
    }
    return true;
  }

  bool Verify(const std::string& user, const char* password_field, uint16_t* rights) {
    std::string password(password_field, strnlen(password_field, 33));
    std::string error;
    const auto accounts = qdhost::LoadAccounts(accounts_path_, nullptr, &error);
    if (!accounts) LogEvent(kWarning, "%s: the login is refused", error.c_str());
    const auto account = qdhost::CheckLogin(accounts.value_or(std::vector<qdhost::Account>{}), user, password);
    qdhost::WipeText(&password);
    if (!account) return false;
    *rights = account->rights;
    return true;
  }

  struct Verified {
    const void* block = nullptr;
    std::thread::id thread;
    std::string user;
    uint16_t rights = 0;
  };
  const std::string accounts_path_;
  std::mutex mutex_;
  Verified last_;  // guarded by mutex_: the code-11 success a code 3 may follow
};

std::string ExecutableFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "./";
  path[n] = '\0';
  std::string folder(path);
  return folder.substr(0, folder.rfind('/') + 1);
}

struct ServeOptions {
  unsigned port = 5552;
  bool port_given = false;
  std::vector<std::string> listen;
  std::string recorder;
  bool storage = false;
  std::string storage_address;
};

// The exit status of a start the library refused, by the reason it gives.
int StartFailureStatus(int32_t code) {
  switch (code) {
    case QDLQL_START_INSTANCE_HELD:
      return kExitInstance;
    case QDLQL_START_LISTEN_FAILED:
      return kExitAddress;
    case QDLQL_START_MODULE_MISSING:
      return kExitModule;
    default:
      return kExitStartFailed;
  }
}

int Serve(const ServeOptions& options, const std::string& accounts) {
  std::vector<std::string> addresses;
  unsigned port = options.port;
  if (!options.listen.empty()) {
    std::string error;
    unsigned listen_port = 0;
    if (!qdhost::ParseListenAddresses(options.listen, &addresses, &listen_port, &error)) {
      std::fprintf(stderr, "qdlql-host: %s\nTry 'qdlql-host serve --help'\n", error.c_str());
      return qdlql_tools::kExitUsage;
    }
    if (listen_port != 0 && options.port_given && listen_port != options.port) {
      std::fprintf(stderr, "qdlql-host: --listen: port %u differs from --port %u (a server is one port)\n"
                   "Try 'qdlql-host serve --help'\n", listen_port, options.port);
      return qdlql_tools::kExitUsage;
    }
    if (listen_port != 0) port = listen_port;
  }
  std::string recorder = options.recorder;
  if (!recorder.empty()) {
    struct stat st {};
    if (stat(recorder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "qdlql-host: the recorder folder %s does not exist\n", recorder.c_str());
      return kExitSetup;
    }
    // Made absolute: the library takes only an absolute Windows folder (a relative
    // one would be ignored and the per-user default served in its place).
    if (char* real = realpath(recorder.c_str(), nullptr)) {
      recorder = real;
      free(real);
    }
    // The library finds the recorder's ini files (QenMulti.ini, ...) in the Windows folder.
    setenv("QDLQL_WINDOWS_DIR", recorder.c_str(), 1);
  }
  // Where the library's storage talkers find the storage system.
  if (!options.storage_address.empty()) setenv("QDLQL_STORAGE_ADDRESS", options.storage_address.c_str(), 1);
  const int account_count = ReportAccounts(accounts);

  // SIGINT and SIGTERM stop, SIGHUP re-reads the account file: all taken by
  // sigwait below, on this thread only (the library's threads inherit the mask).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const std::string library = qdlql_tools::ServerLibraryPath(ExecutableFolder());
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "qdlql-host: cannot load %s: %s\n", library.c_str(), dlerror());
    return kExitModule;
  }
  auto start = reinterpret_cast<decltype(&QenLanPlaydexServer_Start2)>(dlsym(module, "QenLanPlaydexServer_Start2"));
  auto stop = reinterpret_cast<decltype(&QenLanPlaydexServer_Stop)>(dlsym(module, "QenLanPlaydexServer_Stop"));
  auto last_error =
      reinterpret_cast<decltype(&QenLanPlaydexServer_GetLastError)>(dlsym(module, "QenLanPlaydexServer_GetLastError"));
  auto set_addresses = reinterpret_cast<decltype(&QenLanPlaydexServer_SetListenAddresses)>(
      dlsym(module, "QenLanPlaydexServer_SetListenAddresses"));
  if (start == nullptr || stop == nullptr || last_error == nullptr || set_addresses == nullptr) {
    std::fprintf(stderr, "qdlql-host: %s lacks the server exports\n", library.c_str());
    dlclose(module);
    return kExitModule;
  }
  std::string joined;
  for (const std::string& address : addresses) joined += (joined.empty() ? "" : ",") + address;
  if (set_addresses(joined.c_str()) == 0) {
    std::fprintf(stderr, "qdlql-host: the library refuses the listen addresses %s\n", joined.c_str());
    dlclose(module);
    return qdlql_tools::kExitUsage;
  }
  Host host(accounts);
  QDServer* server = start(&host, options.storage ? 1 : 0, port);
  if (server == nullptr) {
    char reason[512] = {};
    const int32_t code = last_error(reason, sizeof(reason));
    std::fprintf(stderr, "qdlql-host: cannot start the %s server on port %u: %s\n",
                 options.storage ? "storage" : "recorder", port, reason[0] != '\0' ? reason : "no reason given");
    dlclose(module);
    return StartFailureStatus(code);
  }
  std::string where;
  for (const std::string& address : addresses) {
    where += (where.empty() ? "" : " ") + (address.find(':') != std::string::npos ? "[" + address + "]" : address);
  }
  if (where.empty()) where = options.storage ? "127.0.0.1" : "0.0.0.0";
  const int count = account_count < 0 ? 0 : account_count;
  LogEvent(kInfo, "serving on port %u at %s (%s mode%s), accounts %s (%d account%s)", port, where.c_str(),
      options.storage ? "storage" : "recorder",
      recorder.empty() ? "" : (", recorder " + recorder).c_str(), accounts.c_str(), count,
      count == 1 ? "" : "s");
  qdlql_tools::NotifyServiceManager("READY=1");
  int signal_number = 0;
  for (;;) {
    sigwait(&signals, &signal_number);
    if (signal_number != SIGHUP) break;
    const int reread = std::max(ReportAccounts(accounts), 0);
    LogEvent(kInfo, "SIGHUP: account file %s re-read (%d account%s); the server's settings are read at start only",
        accounts.c_str(), reread, reread == 1 ? "" : "s");
  }
  LogEvent(kInfo, "stopping (%s)", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  qdlql_tools::NotifyServiceManager("STOPPING=1");
  stop(&server);
  dlclose(module);
  LogEvent(kInfo, "stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qdhost::AccountCommands commands;
  CLI::App app{"qdlql-host: the host program of a recorder server (libQDLQLServer.so)"};
  app.name("qdlql-host");
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "help of every command");
  app.add_flag_callback("--version", [] {
    qdlql_tools::PrintVersion("qdlql-host");
    throw CLI::Success();
  }, "print the version and the protocol version");
  app.footer(
      "Exit status: 0 stopped by SIGINT or SIGTERM (serve) or done; 1 the recorder folder,\n"
      "the account file or the home folder cannot be used; 2 the library or a module it\n"
      "needs is missing; 3 another server holds the instance lock; 4 the listen address\n"
      "cannot be bound (in use, not on this machine); 5 the server failed to start for\n"
      "another reason; 64 a bad command line.\n"
      "SIGHUP re-reads the account file and logs it; the server's settings are read at\n"
      "start only. The account file is refused when another user owns it or its folder\n"
      "or when group or others may write them.");

  ServeOptions serve;
  CLI::App* serve_command = app.add_subcommand("serve", "serve recorder files until SIGINT or SIGTERM");
  serve_command->add_option("-p,--port", serve.port, "TCP port (1 to 65535, default 5552)")
      ->check(qdhost::PortValidator());
  serve_command
      ->add_option("-l,--listen", serve.listen,
                   "address to listen on: ADDR, ADDR:PORT, IPv6 as [ADDR]:PORT (repeatable; one port for all)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  serve_command->add_option("-r,--recorder", serve.recorder, "the recorder's folder (its ini files)");
  serve_command->add_flag("--storage", serve.storage,
                          "a storage-mode server (loopback unless --listen); logins are checked by the storage "
                          "system at --storage-address");
  serve_command->add_option("--storage-address", serve.storage_address,
                            "HOST:PORT of the storage system (default 127.0.0.1:5560, a qdlql-storage)");
  commands.AddAccountsOption(serve_command);
  commands.Register(&app, "qdlql-host", 0x0110, true);

  if (const int status = qdhost::ParseCommandLine(app, argc, argv); status >= 0) return status;
  serve.port_given = serve_command->count("--port") > 0;
  const std::string accounts = commands.AccountsPath("accounts");
  if (accounts.empty()) {
    std::fprintf(stderr, "qdlql-host: no home folder is known: name the account file with --accounts\n");
    return kExitSetup;
  }
  if (serve_command->parsed()) return Serve(serve, accounts);
  return commands.Run(accounts);
}
