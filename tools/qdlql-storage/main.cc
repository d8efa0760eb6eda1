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

#include <CLI/CLI.hpp>

#include "catalog.h"
#include "login.h"
#include "qdlql-host/accounts.h"
#include "qdlql-host/command_line.h"
#include "tools/common/program_info.h"
#include "platform/log_text.h"
#include "platform/logger.h"
#include "companions/QenNetDbMgrDll/storage_io.h"

namespace {

// Lines go through the library's log writer (level words, ISO 8601 times, none
// under journald, every text escaped), so that they and the library's own lines
// make one stream.
using plat::LogEvent;
constexpr plat::LogLevel kInfo = plat::LogLevel::kInfo;
constexpr plat::LogLevel kWarning = plat::LogLevel::kWarning;

using namespace storage_wire;

// Answers a list query with a ListBody holding the count, followed by the records as raw bytes.
// Record must therefore be trivially copyable and have the same layout on both ends. Three records
// give a count of 3 and sizeof(ListBody) + 3 * sizeof(Record) bytes.
template <typename Record>
bool SendList(int fd, const FrameHeader& request, bool ok, const std::vector<Record>& records) {
  // An unknown host or channel is told apart from an empty one: the first gets kNotFound without a
  // body, the second kOk with a count of 0.
  if (!ok) return SendFrame(fd, request.type, kNotFound, request.sequence, nullptr, 0);
  std::string body(sizeof(ListBody) + records.size() * sizeof(Record), '\0');
  const ListBody list{static_cast<u32>(records.size())};
  std::memcpy(body.data(), &list, sizeof(list));
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!records.empty()) std::memcpy(body.data() + sizeof(list), records.data(), records.size() * sizeof(Record));
  return SendFrame(fd, request.type, kOk, request.sequence, body.data(), static_cast<u32>(body.size()));
}

// Takes a request only when its size matches exactly. On false *out is left as it was, possibly
// uninitialised, so callers test the result before they read a field.
template <typename T>
bool BodyAs(const std::string& body, T* out) {
  if (body.size() != sizeof(T)) return false;
  std::memcpy(out, body.data(), sizeof(T));
  return true;
}

// One client: a login first (bounded in time), then queries until it leaves.
void Serve(int fd, const qdstorage::Catalog& catalog, const std::string& accounts_path, u16 port) {
  // Stays empty when the login ends before a name was read; the refusal is then logged with an
  // empty name.
  std::string user;
  const bool accepted = qdstorage::ServeLogin(fd, accounts_path, &user);
  if (accepted) {
    LogEvent(kInfo, "login of %s accepted", plat::QuoteLogText(user).c_str());
  } else {
    LogEvent(kWarning, "login of %s refused", plat::QuoteLogText(user).c_str());
  }
  if (!accepted) return;
  FrameHeader header;
  std::string body;
  // Unlike the login steps, a query has no time limit: a logged-in client may stay idle. The loop
  // ends when the receive fails, which is also how the shutdown in ServeCommand gets this thread
  // to finish.
  while (RecvFrame(fd, &header, &body, kMaxRequestBody, -1)) {
    bool sent = true;
    HostInfoRequest hi;
    HostRequest hr;
    ChannelRequest cr;
    DayRequest dr;
    ServerListRequest sl;
    switch (header.type) {
      case kHostInfo:
        // The host list itself cannot fail, so the one error here is a body of the wrong size.
        sent = BodyAs(body, &hi) ? SendList(fd, header, true, catalog.HostRecords())
                                 : SendFrame(fd, header.type, kBadRequest, header.sequence, nullptr, 0);
        break;
      case kCameraInfo: {
        std::vector<StorageCameraRecord> cameras;
        // The && matters: hr is filled by BodyAs and may be read only after it succeeded. A body
        // of the wrong size is answered like an unknown host, with kNotFound; the date, event and
        // path queries do the same.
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
        // The event list and the path query share DayRequest. There audio_or_mode is a plain yes
        // or no; here the whole value goes on as mode bits, so it must not be reduced to a bool.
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
        // servers is empty only when the body had the wrong size, so emptiness stands for failure
        // here.
        sent = SendList(fd, header, !servers.empty(), servers);
        break;
      }
      default:
        sent = SendFrame(fd, header.type, kBadRequest, header.sequence, nullptr, 0);
    }
    // Only a failed send ends the connection here. A bad body or an unknown type has been
    // answered, and the client may send its next query.
    if (!sent) break;
  }
}

// The initial values are the defaults of the command line: an option that is not given leaves its
// field alone. The help texts in main repeat them and have to change with them.
struct ServeOptions {
  unsigned port = 5560;
  std::string bind_address = "127.0.0.1";
  std::vector<std::string> host_specs;
};

// The recorder folders of --host NAME=FOLDER; false with the message printed.
bool ParseHosts(const std::vector<std::string>& specs, std::vector<qdstorage::Host>* hosts, int* status) {
  for (const std::string& spec : specs) {
    // The first '=' splits, so a folder may contain more of them but a name cannot:
    // "front=/rec/a=b" gives the name "front" and the folder "/rec/a=b".
    const auto eq = spec.find('=');
    // eq is also the length of the name. At 64 there would be no room for the terminator in the
    // wire field, so 63 characters is the longest name.
    if (eq == std::string::npos || eq == 0 || eq >= qdstorage::kMaxHostName) {
      std::fprintf(stderr,
                   "qdlql-storage: --host: '%s' is not NAME=FOLDER (a name of 1 to %zu characters)\n"
                   "Try 'qdlql-storage serve --help'\n",
                   spec.c_str(), static_cast<std::size_t>(qdstorage::kMaxHostName - 1));
      *status = qdlql_tools::kExitUsage;
      return false;
    }
    struct stat st {};
    const std::string folder = spec.substr(eq + 1);
    // stat follows symbolic links, so a link to a folder is accepted. "front=" leaves an empty
    // folder, for which stat fails.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "qdlql-storage: the recorder folder %s does not exist\n", folder.c_str());
      *status = 1;
      return false;
    }
    hosts->push_back({spec.substr(0, eq), folder});
  }
  if (hosts->size() > 255) {
    std::fprintf(stderr, "qdlql-storage: --host: at most 255 hosts\nTry 'qdlql-storage serve --help'\n");
    *status = qdlql_tools::kExitUsage;
    return false;
  }
  return true;
}

// Runs the server from start to stop and returns the exit status. The host folders are checked
// before a socket is opened, and all threads are joined before the return, because they hold
// references to locals of this function.
int ServeCommand(const ServeOptions& options, const std::string& accounts) {
  const unsigned long port = options.port;
  const std::string& bind_address = options.bind_address;
  std::vector<qdstorage::Host> hosts;
  int status = 0;
  if (!ParseHosts(options.host_specs, &hosts, &status)) return status;
  {
    qdhost::AccountFile file;
    std::string error;
    // This read only reports the state of the file in the log. No outcome stops the start:
    // ServeLogin loads the accounts again for each login, so a file created or repaired later
    // counts without a restart.
    switch (qdhost::ReadAccountFile(accounts, &file, &error)) {
      case qdhost::ReadResult::kMissing:
        LogEvent(kWarning, "there is no account file %s: every login is refused", accounts.c_str());
        break;
      case qdhost::ReadResult::kRefused:
        LogEvent(kWarning, "%s: every login is refused", error.c_str());
        break;
      case qdhost::ReadResult::kOk:
        for (int line : file.BadLines()) {
          LogEvent(kWarning, "%s line %d is not an account line; it is ignored", accounts.c_str(), line);
        }
        LogEvent(kInfo, "accounts %s (%zu)", accounts.c_str(), file.Accounts().size());
        break;
    }
  }
  qdstorage::Catalog catalog(std::move(hosts));

  // SIGHUP is taken too: the accounts are read at every login, so it only logs.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // Must come before the first thread is started here, since threads inherit the mask. With the
  // signals blocked everywhere they stay pending for sigwait below; in a thread that left them
  // unblocked, SIGTERM would end the process at once.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // An IPv4 or IPv6 literal (checked by the option).
  sockaddr_storage address{};
  socklen_t length = 0;
  if (bind_address.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u16>(port));
    ::inet_pton(AF_INET, bind_address.c_str(), &v4->sin_addr);
    length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u16>(port));
    ::inet_pton(AF_INET6, bind_address.c_str(), &v6->sin6_addr);
    length = sizeof(sockaddr_in6);
  }
  const int listener = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Has to be set before bind. It lets a restarted server take its port again while old
  // connections are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 16) != 0) {
    std::fprintf(stderr, "qdlql-storage: cannot listen on %s port %lu: %s\n", bind_address.c_str(), port,
                 std::strerror(errno));
    return 3;
  }
  // The port has to be read back because with port 0 the system chooses it. length is an input as
  // well, and is set to the full size of address again.
  length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const u16 bound_port = ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  LogEvent(kInfo, "listening on port %u with %zu hosts", bound_port, catalog.hosts().size());

  std::mutex clients_mutex;  // guards clients
  std::list<std::pair<int, std::thread>> clients;
  std::thread acceptor([&] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Neither error concerns the listener itself: the call was interrupted, or a client left
        // before it was accepted.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      std::lock_guard<std::mutex> lock(clients_mutex);
      // fd is captured by value because each round of the loop has its own. The catalog and
      // accounts are shared by reference between all client threads and are only read there.
      clients.emplace_back(fd, std::thread([fd, &catalog, &accounts, bound_port] {
                             Serve(fd, catalog, accounts, bound_port);
                             ::shutdown(fd, SHUT_RDWR);
                           }));
    }
  });
  int signal_number = 0;
  for (;;) {
    // The signal is collected in ordinary code and not in a handler, so logging here is allowed.
    // SIGHUP goes round the loop; SIGINT and SIGTERM leave it.
    sigwait(&stop_signals, &signal_number);
    if (signal_number != SIGHUP) break;
    LogEvent(kInfo, "SIGHUP: the account file %s is read at every login; nothing to reload", accounts.c_str());
  }
  LogEvent(kInfo, "stopping (%s)", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  ::shutdown(listener, SHUT_RDWR);
  // The shutdown before this wakes the blocked accept4. Once the acceptor has ended no client can
  // be added, which is why the loop below goes through clients without the mutex.
  acceptor.join();
  ::close(listener);
  // The order matters for each client: the shutdown wakes a thread waiting in RecvFrame, the join
  // waits until it no longer uses the socket, and only then is the descriptor closed. Closing
  // first could let the number be reused under a running thread.
  for (auto& [fd, thread] : clients) {
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
  LogEvent(kInfo, "stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qdhost::AccountCommands commands;
  CLI::App app{"qdlql-storage: the storage system of recorder folders that QenNetDbMgrDll.so talks to"};
  app.name("qdlql-storage");
  // Exactly one subcommand has to be given. After a successful parse it is therefore either serve
  // or one of the account commands, which the last two lines rely on.
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "help of every command");
  // Throwing CLI::Success ends the parse as a successful exit, so --version works without the
  // required subcommand.
  app.add_flag_callback("--version", [] {
    qdlql_tools::PrintVersion("qdlql-storage");
    throw CLI::Success();
  }, "print the version and the protocol version");
  app.footer(
      "SIGHUP is logged and ignored: the account file is read at every login.\n"
      "Exit status: 0 stopped by SIGINT or SIGTERM (serve) or done; 1 a recorder folder or\n"
      "the account file cannot be used; 3 the address cannot be bound; 64 a bad command line.\n"
      "The account file is refused when another user owns it or its folder or when group\n"
      "or others may write them.");

  // The options below keep references to these fields and fill them during the parse, so serve has
  // to live until then.
  ServeOptions serve;
  CLI::App* serve_command = app.add_subcommand("serve", "serve the recorder folders until SIGINT or SIGTERM");
  serve_command
      ->add_option("-p,--port", serve.port,
                   "TCP port (0 to 65535, default 5560; 0 picks a free port, printed as \"listening on port N\")")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // An empty string means accepted. The limit of five digits keeps the number at 99999
            // or less, so stoul cannot overflow, and it is not called at all for empty or
            // non-digit text. "65535" passes; "65536" and "-1" get the message.
            const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
            return digits && std::stoul(text) <= 65535 ? std::string() : "'" + text + "' is not a port (0 to 65535)";
          },
          "PORT"));
  serve_command
      ->add_option("-b,--bind", serve.bind_address, "the local IPv4 or IPv6 address to listen on (default 127.0.0.1)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Sized for an IPv6 address; an IPv4 one fills four bytes. The result is thrown away,
            // as ServeCommand converts the text again and relies on this check having passed.
            unsigned char buffer[16];
            return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1
                       ? std::string()
                       : "'" + text + "' is not an IPv4 or IPv6 address";
          },
          "ADDRESS"));
  // Each --host takes exactly one value and repeated ones are collected. Without expected(1) a
  // vector option would also take the words that follow it.
  serve_command->add_option("--host", serve.host_specs, "NAME=FOLDER: a recorder folder served as host NAME (1 to 255)")
      ->required()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  commands.AddAccountsOption(serve_command);
  commands.Register(&app, "qdlql-storage", 0xFFFD, false);

  // A status of 0 or more means the program is finished, after help or an error for instance; a
  // negative one means go on.
  if (const int status = qdhost::ParseCommandLine(app, argc, argv); status >= 0) return status;
  const std::string accounts = commands.AccountsPath("storage-accounts");
  if (accounts.empty()) {
    std::fprintf(stderr, "qdlql-storage: no home folder is known: name the account file with --accounts\n");
    return 1;
  }
  if (serve_command->parsed()) return ServeCommand(serve, accounts);
  return commands.Run(accounts);
}
