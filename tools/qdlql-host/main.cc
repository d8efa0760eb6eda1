// qdlql-host: the stand-in for the recorder's host program. It loads
// libQDLQLServer.so, answers the server's account checks from an account file of
// salted password hashes, serves one port until SIGINT or SIGTERM, and adds users.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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
#include "platform/logger.h"

namespace {

// The host's lines go through the library's log writer (the same line form,
// levels, escaping and QDLQL_LOG / QDLQL_LOG_LEVEL settings), so that they and
// the library's own lines make one stream on stderr or in the journal. Log
// writes at the info level, LogV at the one given.
void LogV(plat::LogLevel level, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  plat::LogEventText(level, text);
}
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(plat::LogLevel::kInfo, format, args);
  va_end(args);
}

std::string DefaultAccountsPath() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/qdlql/accounts";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.config/qdlql/accounts";
}

// The host object: every link is accepted and logged; an account check succeeds
// when the user is in the account file and the password matches; then the user
// gets the file's rights word and every camera. The server asks code 11 and then
// code 3 for one login (or code 5 alone): the hash of code 11 is derived once and
// its success stands for the code 3 that follows on the same block and thread.
// The login notice and every log line carry the user name, never the password.
class Host final : public IQCallBack_8500 {
 public:
  explicit Host(std::string accounts_path) : accounts_path_(std::move(accounts_path)) {}

  BOOL AcceptLink(const char* peer) override {
    Log("link from %s", peer != nullptr ? peer : "?");
    return TRUE;
  }
  void OnLogin(const char* peer, const char* user, BOOL failed) override {
    Log("login of \"%s\" from %s %s", user != nullptr ? user : "", peer != nullptr ? peer : "?",
        failed ? "refused" : "accepted");
  }
  void OnLinkClosed(const char* peer, UserBlock* user) override {
    Log("link of \"%s\" from %s closed", user != nullptr ? user->user_name : "", peer != nullptr ? peer : "?");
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
    const auto accounts = qdhost::LoadAccounts(accounts_path_);
    const auto account = qdhost::CheckLogin(accounts.value_or(std::vector<qdhost::Account>{}), user, password);
    volatile char* p = password.data();
    for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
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

std::string ReadPassword(bool from_stdin) {
  std::string password;
  const bool tty = !from_stdin && isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "password: ");
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::getline(std::cin, password);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  return password;
}

int Usage() {
  std::fprintf(stderr,
               "usage: qdlql-host serve [--port N] [--recorder FOLDER] [--accounts FILE] [--storage]\n"
               "                        [--storage-address HOST:PORT]\n"
               "       qdlql-host adduser [--accounts FILE] [--rights HEX] [--password-stdin] USER\n"
               "serve: starts a recorder server (default port 5552) until SIGINT or SIGTERM.\n"
               "--storage: a storage-mode server on loopback; logins are checked by the storage\n"
               "system at --storage-address (default 127.0.0.1:5560, a qdlql-storage).\n"
               "adduser: adds or replaces a user; the password is read from the terminal or stdin\n"
               "and kept only as a salted PBKDF2-SHA256 hash (file mode 0600).\n");
  return 2;
}

std::string ExecutableFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "./";
  path[n] = '\0';
  std::string folder(path);
  return folder.substr(0, folder.rfind('/') + 1);
}

int AddUser(int argc, char** argv) {
  std::string accounts = DefaultAccountsPath();
  std::string user;
  unsigned long rights = 0x0110;
  bool from_stdin = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--accounts" && i + 1 < argc) {
      accounts = argv[++i];
    } else if (arg == "--rights" && i + 1 < argc) {
      rights = std::strtoul(argv[++i], nullptr, 16) & 0xFFFF;
    } else if (arg == "--password-stdin") {
      from_stdin = true;
    } else if (user.empty() && arg[0] != '-') {
      user = arg;
    } else {
      return Usage();
    }
  }
  if (user.empty()) return Usage();
  std::string password = ReadPassword(from_stdin);
  std::string error;
  const bool ok = qdhost::SetAccount(accounts, user, password, static_cast<uint16_t>(rights),
                                     qdhost::kDefaultIterations, &error);
  volatile char* p = password.data();
  for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
  if (!ok) {
    std::fprintf(stderr, "qdlql-host: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "qdlql-host: user \"%s\" saved in %s\n", user.c_str(), accounts.c_str());
  return 0;
}

int Serve(int argc, char** argv) {
  unsigned long port = 5552;
  std::string accounts = DefaultAccountsPath();
  std::string recorder;
  bool storage = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port < 1 || port > 65535) return Usage();
    } else if (arg == "--accounts" && i + 1 < argc) {
      accounts = argv[++i];
    } else if (arg == "--recorder" && i + 1 < argc) {
      recorder = argv[++i];
    } else if (arg == "--storage") {
      storage = true;
    } else if (arg == "--storage-address" && i + 1 < argc) {
      // Where the library's storage talkers find the storage system.
      setenv("QDLQL_STORAGE_ADDRESS", argv[++i], 1);
    } else {
      return Usage();
    }
  }
  if (!recorder.empty()) {
    struct stat st {};
    if (stat(recorder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "qdlql-host: the recorder folder %s does not exist\n", recorder.c_str());
      return 1;
    }
    // The library finds the recorder's ini files (QenMulti.ini, ...) in the Windows folder.
    setenv("QDLQL_WINDOWS_DIR", recorder.c_str(), 1);
  }
  if (!qdhost::LoadAccounts(accounts)) Log("no account file at %s: every login is refused", accounts.c_str());

  // SIGINT and SIGTERM are taken by sigwait below, on this thread only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::string library = ExecutableFolder() + "libQDLQLServer.so";
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "qdlql-host: cannot load %s: %s\n", library.c_str(), dlerror());
    return 1;
  }
  auto start = reinterpret_cast<decltype(&QenLanPlaydexServer_Start2)>(dlsym(module, "QenLanPlaydexServer_Start2"));
  auto stop = reinterpret_cast<decltype(&QenLanPlaydexServer_Stop)>(dlsym(module, "QenLanPlaydexServer_Stop"));
  if (start == nullptr || stop == nullptr) {
    std::fprintf(stderr, "qdlql-host: %s lacks the server exports\n", library.c_str());
    dlclose(module);
    return 1;
  }
  Host host(accounts);
  QDServer* server = start(&host, storage ? 1 : 0, static_cast<uint32_t>(port));
  if (server == nullptr) {
    std::fprintf(stderr,
                 "qdlql-host: cannot start the %s server on port %lu: another %s server already runs "
                 "for this user%s, or the port is in use\n",
                 storage ? "storage" : "recorder", port, storage ? "storage" : "recorder",
                 storage ? " on this port" : "");
    dlclose(module);
    return 3;
  }
  Log("serving on port %lu%s", port, recorder.empty() ? "" : (" over " + recorder).c_str());
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  Log("stopping (%s)", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  stop(&server);
  dlclose(module);
  Log("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "serve") return Serve(argc - 2, argv + 2);
  if (command == "adduser") return AddUser(argc - 2, argv + 2);
  return Usage();
}
