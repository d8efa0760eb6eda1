// qdlql-storage: the storage system that QenNetDbMgrDll.so talks to. It serves the
// recordings of several recorder folders (hosts, cameras, dates, events, media
// paths) over TCP to logged-in accounts of its own (salted hashes, never passwords).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../qdlql-host/accounts.h"
#include "catalog.h"
#include "login.h"
#include "companions/QenNetDbMgrDll/storage_io.h"

namespace {

using namespace storage_wire;

std::mutex g_log_mutex;
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  std::tm local{};
  localtime_r(&now, &local);  // std::localtime shares one buffer between threads
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::fprintf(stderr, "%s qdlql-storage: %s\n", stamp, text);
}

void Wipe(void* data, std::size_t size) {
  volatile char* p = static_cast<volatile char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

std::string DefaultAccountsPath() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.config/qdlql/storage-accounts";
}

template <typename Record>
bool SendList(int fd, const FrameHeader& request, bool ok, const std::vector<Record>& records) {
  if (!ok) return SendFrame(fd, request.type, kNotFound, request.sequence, nullptr, 0);
  std::string body(sizeof(ListBody) + records.size() * sizeof(Record), '\0');
  const ListBody list{static_cast<u32>(records.size())};
  std::memcpy(body.data(), &list, sizeof(list));
  if (!records.empty()) std::memcpy(body.data() + sizeof(list), records.data(), records.size() * sizeof(Record));
  return SendFrame(fd, request.type, kOk, request.sequence, body.data(), static_cast<u32>(body.size()));
}

template <typename T>
bool BodyAs(const std::string& body, T* out) {
  if (body.size() != sizeof(T)) return false;
  std::memcpy(out, body.data(), sizeof(T));
  return true;
}

// One client: a login first (bounded in time), then queries until it leaves.
void Serve(int fd, const qdstorage::Catalog& catalog, const std::string& accounts_path, u16 port) {
  std::string user;
  const bool accepted = qdstorage::ServeLogin(fd, accounts_path, &user);
  Log("login of \"%s\" %s", user.c_str(), accepted ? "accepted" : "refused");
  if (!accepted) return;
  FrameHeader header;
  std::string body;
  while (RecvFrame(fd, &header, &body, kMaxRequestBody, -1)) {
    bool sent = true;
    HostInfoRequest hi;
    HostRequest hr;
    ChannelRequest cr;
    DayRequest dr;
    ServerListRequest sl;
    switch (header.type) {
      case kHostInfo:
        sent = BodyAs(body, &hi) ? SendList(fd, header, true, catalog.HostRecords())
                                 : SendFrame(fd, header.type, kBadRequest, header.sequence, nullptr, 0);
        break;
      case kCameraInfo: {
        std::vector<StorageCameraRecord> cameras;
        const bool ok = BodyAs(body, &hr) && catalog.Cameras(hr.host_number, FieldText(hr.host), &cameras);
        sent = SendList(fd, header, ok, cameras);
        break;
      }
      case kDateList: {
        std::vector<StorageDateRecord> dates;
        const bool ok = BodyAs(body, &cr) && catalog.Dates(cr.host.host_number, FieldText(cr.host.host),
                                                           cr.channel_index, cr.audio != 0, &dates);
        sent = SendList(fd, header, ok, dates);
        break;
      }
      case kEventList: {
        std::vector<StorageEventRecord> events;
        const bool ok = BodyAs(body, &dr) && catalog.Events(dr.host.host_number, FieldText(dr.host.host),
                                                            dr.channel_index, dr.audio_or_mode != 0, dr.time, &events);
        sent = SendList(fd, header, ok, events);
        break;
      }
      case kEventPath: {
        std::string path;
        PathBody reply{};
        if (BodyAs(body, &dr) && catalog.Path(dr.host.host_number, FieldText(dr.host.host), dr.channel_index,
                                              dr.time, dr.audio_or_mode, &path)) {
          CopyToField(reply.path, sizeof(reply.path), path.c_str());
          sent = SendFrame(fd, header.type, kOk, header.sequence, &reply, sizeof(reply));
        } else {
          sent = SendFrame(fd, header.type, kNotFound, header.sequence, nullptr, 0);
        }
        break;
      }
      case kServerList: {
        std::vector<StorageServerRecord> servers;
        if (BodyAs(body, &sl)) {
          StorageServerRecord r{};
          r.number = 1;
          r.address[0] = 127;
          r.address[3] = 1;
          r.value = port;
          CopyToField(r.name, sizeof(r.name), "qdlql-storage");
          servers.push_back(r);
        }
        sent = SendList(fd, header, !servers.empty(), servers);
        break;
      }
      default:
        sent = SendFrame(fd, header.type, kBadRequest, header.sequence, nullptr, 0);
    }
    if (!sent) break;
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: qdlql-storage serve [--port N] [--bind ADDRESS] [--accounts FILE] --host NAME=FOLDER...\n"
               "       qdlql-storage adduser [--accounts FILE] [--password-stdin] USER\n"
               "serve: serves the recorder folders (one host each) until SIGINT or SIGTERM; port 0\n"
               "picks a free port (printed as \"listening on port N\"); the default address is 127.0.0.1.\n"
               "adduser: adds or replaces a user; the password is kept only as a salted hash.\n");
  return 2;
}

int AddUser(int argc, char** argv) {
  std::string accounts = DefaultAccountsPath();
  std::string user;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--accounts" && i + 1 < argc) {
      accounts = argv[++i];
    } else if (arg == "--password-stdin") {
      // the password is always read from stdin (a terminal echoes it: use a pipe)
    } else if (user.empty() && arg[0] != '-') {
      user = arg;
    } else {
      return Usage();
    }
  }
  if (user.empty()) return Usage();
  std::string password;
  std::getline(std::cin, password);
  std::string error;
  const bool ok = qdhost::SetAccount(accounts, user, password, 0xFFFD, qdhost::kDefaultIterations, &error);
  Wipe(password.data(), password.size());
  if (!ok) {
    std::fprintf(stderr, "qdlql-storage: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "qdlql-storage: user \"%s\" saved in %s\n", user.c_str(), accounts.c_str());
  return 0;
}

int ServeCommand(int argc, char** argv) {
  unsigned long port = 5560;
  std::string bind_address = "127.0.0.1";
  std::string accounts = DefaultAccountsPath();
  std::vector<qdstorage::Host> hosts;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) return Usage();
    } else if (arg == "--bind" && i + 1 < argc) {
      bind_address = argv[++i];
    } else if (arg == "--accounts" && i + 1 < argc) {
      accounts = argv[++i];
    } else if (arg == "--host" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto eq = spec.find('=');
      if (eq == std::string::npos || eq == 0 || eq >= qdstorage::kMaxHostName) return Usage();
      struct stat st {};
      const std::string folder = spec.substr(eq + 1);
      if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qdlql-storage: the recorder folder %s does not exist\n", folder.c_str());
        return 1;
      }
      hosts.push_back({spec.substr(0, eq), folder});
    } else {
      return Usage();
    }
  }
  if (hosts.empty() || hosts.size() > 255) return Usage();
  qdstorage::Catalog catalog(std::move(hosts));

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u16>(port));
  if (::inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 16) != 0) {
    std::fprintf(stderr, "qdlql-storage: cannot listen on %s:%lu\n", bind_address.c_str(), port);
    return 3;
  }
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const u16 bound_port = ntohs(address.sin_port);
  Log("listening on port %u with %zu hosts", bound_port, catalog.hosts().size());

  std::mutex clients_mutex;  // guards clients
  std::list<std::pair<int, std::thread>> clients;
  std::thread acceptor([&] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      std::lock_guard<std::mutex> lock(clients_mutex);
      clients.emplace_back(fd, std::thread([fd, &catalog, &accounts, bound_port] {
                             Serve(fd, catalog, accounts, bound_port);
                             ::shutdown(fd, SHUT_RDWR);
                           }));
    }
  });
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  Log("stopping (%s)", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  ::close(listener);
  for (auto& [fd, thread] : clients) {
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
  Log("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "serve") return ServeCommand(argc - 2, argv + 2);
  if (command == "adduser") return AddUser(argc - 2, argv + 2);
  return Usage();
}
