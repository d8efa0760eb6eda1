// A host program of the installed library: links libQDLQLServer.so, starts a
// recorder-mode server on a loopback port, checks that the port answers and that
// the companion modules came from the installed private folder, and stops it.
// Usage: qdlql_consumer <private folder>. Prints "CONSUMER OK" and exits 0 when
// every check held.
#include <arpa/inet.h>
#include <link.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QDLQLServer.h"

namespace {

int g_failures = 0;
void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++g_failures;
  }
}

unsigned FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  unsigned port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool PortAnswers(unsigned port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// The folder each loaded object named `file` came from.
struct Seen {
  const char* file;
  std::string folder;
};

int Visit(dl_phdr_info* info, size_t, void* data) {
  auto* seen = static_cast<Seen*>(data);
  const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos && name.compare(slash + 1, std::string::npos, seen->file) == 0) {
    char* real = realpath(name.substr(0, slash).c_str(), nullptr);
    if (real != nullptr) {
      seen->folder = real;
      std::free(real);
    }
  }
  return 0;
}

std::string LoadedFrom(const char* file) {
  Seen seen{file, {}};
  dl_iterate_phdr(Visit, &seen);
  return seen.folder;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char* real = realpath(argv[1], nullptr);
  if (real == nullptr) {
    std::printf("FAILED: no private folder %s\n", argv[1]);
    return 1;
  }
  const std::string private_folder = real;
  std::free(real);

  QenLQSvr_Initial();
  // Linked at build time (through the library's run path) and loaded at run time.
  for (const char* module : {"NetWeave.so", "QdCrypto.so", "QdDBMan.so"}) {
    const std::string folder = LoadedFrom(module);
    if (folder != private_folder) std::printf("%s loaded from \"%s\"\n", module, folder.c_str());
    Check(folder == private_folder, "a companion module from the private folder");
  }

  IQCallBack_8500 host;
  // A port handed out as free can be taken by another program before the server
  // binds it: a start that fails is tried again on a new port.
  unsigned port = 0;
  QDServer* server = nullptr;
  for (int attempt = 0; attempt < 5 && server == nullptr; ++attempt) {
    port = FreePort();
    server = QenLanPlaydexServer_Start(&host, 0, port);
  }
  Check(server != nullptr, "a recorder-mode server starts");
  Check(server != nullptr && PortAnswers(port), "its loopback port answers");
  QenLanPlaydexServer_Stop(&server);
  Check(server == nullptr, "Stop clears the variable");
  Check(!PortAnswers(port), "the port is closed after Stop");
  QenLQSvr_UnInit();
  std::printf("%s\n", g_failures == 0 ? "CONSUMER OK" : "CONSUMER FAILED");
  return g_failures == 0 ? 0 : 1;
}
