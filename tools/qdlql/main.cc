// qdlql: the stand-in for the playback program, a command-line host of the
// client side. `qdlql login HOST[:PORT] USER` connects to a recorder's playback
// server, logs in with an enciphered password and prints what the server tells.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "core/qd_lqlserver_app.h"

namespace {

constexpr int kExitUsage = 64;     // bad command line
constexpr int kExitNoPassword = 66;  // the password could not be read
constexpr u32 kDefaultPort = 5552;
constexpr u32 kDefaultTimeoutMs = 10000;

void WipeText(std::string* text) {
  volatile char* p = text->data();
  for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
}

int Usage() {
  std::fprintf(stderr,
               "usage: qdlql login HOST[:PORT] USER [--password-file FILE | --password-stdin] [--timeout MS]\n"
               "login: logs in to a recorder's playback server (default port %u) and prints the\n"
               "server's protocol version, kind and name and the user's rights. The password is\n"
               "asked for on the terminal (not echoed), or read from the first line of FILE or of\n"
               "standard input; it is never taken from the command line.\n"
               "Exit status: 0 logged in; 1 cannot connect; 2 refused; 3 too many users;\n"
               "4 the server is too old; %d usage; %d no password.\n",
               kDefaultPort, kExitUsage, kExitNoPassword);
  return kExitUsage;
}

// The first line of a stream, without its line end.
bool ReadLine(std::istream& in, std::string* line) {
  if (!std::getline(in, *line) && line->empty()) return false;
  while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
  return true;
}

bool ReadPassword(const std::string& file, bool from_stdin, std::string* password) {
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "qdlql: cannot read the password file %s: %s\n", file.c_str(), std::strerror(errno));
      return false;
    }
    return ReadLine(in, password);
  }
  if (from_stdin || !isatty(STDIN_FILENO)) {
    if (!from_stdin) {
      std::fprintf(stderr, "qdlql: no terminal to ask for the password (use --password-stdin)\n");
      return false;
    }
    return ReadLine(std::cin, password);
  }
  std::fprintf(stderr, "password: ");
  std::fflush(stderr);
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  const bool ok = ReadLine(std::cin, password);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::fprintf(stderr, "\n");
  return ok;
}

// "HOST" or "HOST:PORT"; a text with more than one colon is taken as a host.
bool ParseTarget(const std::string& target, std::string* host, u32* port) {
  *port = kDefaultPort;
  const size_t colon = target.find(':');
  if (colon == std::string::npos || target.find(':', colon + 1) != std::string::npos) {
    *host = target;
    return !host->empty();
  }
  *host = target.substr(0, colon);
  const std::string digits = target.substr(colon + 1);
  if (host->empty() || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *port = static_cast<u32>(std::strtoul(digits.c_str(), nullptr, 10));
  return *port >= 1 && *port <= 65535;
}

// The cameras of a 64-camera mask as numbers, runs shown as ranges: "1-16, 33".
std::string CameraList(const u16 mask[4]) {
  std::string out;
  int camera = 1;
  while (camera <= 64) {
    const auto has = [&](int n) { return (mask[(n - 1) / 16] >> ((n - 1) % 16) & 1) != 0; };
    if (!has(camera)) {
      ++camera;
      continue;
    }
    int last = camera;
    while (last < 64 && has(last + 1)) ++last;
    if (!out.empty()) out += ", ";
    out += std::to_string(camera);
    if (last > camera) out += "-" + std::to_string(last);
    camera = last + 1;
  }
  return out.empty() ? "none" : out;
}

const char* KindText(i32 kind) {
  if (kind == 0) return "recorder";
  if (kind == 99) return "storage system";
  return "unknown";
}

int Login(int argc, char** argv) {
  std::string target;
  std::string user;
  std::string password_file;
  bool from_stdin = false;
  u32 timeout_ms = kDefaultTimeoutMs;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--password-file" && i + 1 < argc) {
      password_file = argv[++i];
    } else if (arg == "--password-stdin") {
      from_stdin = true;
    } else if (arg == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || value < 100 || value > 600000) return Usage();
      timeout_ms = static_cast<u32>(value);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else if (target.empty()) {
      target = arg;
    } else if (user.empty()) {
      user = arg;
    } else {
      return Usage();
    }
  }
  if (target.empty() || user.empty() || (from_stdin && !password_file.empty())) return Usage();
  std::string host;
  u32 port = 0;
  if (!ParseTarget(target, &host, &port)) {
    std::fprintf(stderr, "qdlql: not a server address: %s\n", target.c_str());
    return kExitUsage;
  }
  std::string password;
  if (!ReadPassword(password_file, from_stdin, &password)) {
    if (password.empty()) std::fprintf(stderr, "qdlql: no password was given\n");
    WipeText(&password);
    return kExitNoPassword;
  }

  // The library's start-up: the crypto module from this program's folder, the
  // transport; the exit stops the client transport and unloads the modules.
  CQDLQLServerApp app;
  app.InitInstance();

  QDClientParams params;
  params.host = host.c_str();
  params.port = port;
  params.user = user.c_str();
  params.password = password.c_str();
  QDClientOptions options;
  options.timing.reply_timeout_ms = timeout_ms;
  QDClientData data(params, options);
  WipeText(&password);

  int status = data.status();
  if (data.client() != nullptr) {
    QDClient* client = data.client();
    const UserBlock block = client->user_block();
    std::printf("logged in to %s:%u as %s\n", host.c_str(), port, user.c_str());
    std::printf("peer version: %d\n", client->GetPeerVersion());
    std::printf("peer kind: %d (%s)\n", client->GetServerKind(), KindText(client->GetServerKind()));
    std::printf("peer name: %s\n", client->peer_name().c_str());
    std::printf("rights: 0x%04X\n", block.rights);
    std::printf("cameras (mask 0): %s\n", CameraList(block.camera_mask0).c_str());
    std::printf("cameras (mask 1): %s\n", CameraList(block.camera_mask1).c_str());
    if (status == kLoginCodecMissing) {
      std::fprintf(stderr, "qdlql: warning: %s\n", LoginStatusMessage(status));
      status = kLoginOk;
    }
    std::fflush(stdout);
    data.DeleteClient();  // leaves the server and closes the link
  } else {
    const std::string note = data.note();
    std::fprintf(stderr, "qdlql: login to %s:%u failed: %s", host.c_str(), port, LoginStatusMessage(status));
    if (!note.empty() && note != LoginStatusMessage(status)) std::fprintf(stderr, " (%s)", note.c_str());
    std::fprintf(stderr, "\n");
  }
  app.ExitInstance();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "login") return Login(argc - 2, argv + 2);
  if (command == "--help" || command == "-h" || command == "help") {
    Usage();
    return 0;
  }
  return Usage();
}
