// A test host: loads libQDLQLServer.so from the build's program folder and runs the life-cycle
// checks that need a real library load, printing one line per failed check.
// Exit code 0 when every check held. Usage: qdlql_lib_host <port> <port2>.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "QDLQLServer.h"

namespace {

int g_failures = 0;
void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++g_failures;
  }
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

template <typename Fn>
Fn Entry(void* module, const char* name) {
  return reinterpret_cast<Fn>(dlsym(module, name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const unsigned port = static_cast<unsigned>(std::atoi(argv[1]));
  const unsigned port2 = static_cast<unsigned>(std::atoi(argv[2]));
  const std::string library = QDLQL_LIBRARY_LINK;

  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::printf("FAILED: load %s: %s\n", library.c_str(), dlerror());
    return 1;
  }
  auto start = Entry<decltype(&QenLanPlaydexServer_Start)>(module, "QenLanPlaydexServer_Start");
  auto start2 = Entry<decltype(&QenLanPlaydexServer_Start2)>(module, "QenLanPlaydexServer_Start2");
  auto stop = Entry<decltype(&QenLanPlaydexServer_Stop)>(module, "QenLanPlaydexServer_Stop");
  auto do_modal = Entry<decltype(&QenLanPlaydexServer_DoModal)>(module, "QenLanPlaydexServer_DoModal");
  auto computer_name =
      Entry<decltype(&QenLanPlaydexClient_GetComputerName)>(module, "QenLanPlaydexClient_GetComputerName");
  auto initial = Entry<decltype(&QenLQSvr_Initial)>(module, "QenLQSvr_Initial");
  auto uninit = Entry<decltype(&QenLQSvr_UnInit)>(module, "QenLQSvr_UnInit");
  if (!start || !start2 || !stop || !do_modal || !computer_name || !initial || !uninit) {
    std::printf("FAILED: exports missing\n");
    return 1;
  }
  initial();

  IQCallBack_8500 host;
  QDServer* server = start(&host, 0, port);
  Check(server != nullptr, "first recorder-mode start");
  Check(PortAnswers(port), "the port answers");
  Check(start(&host, 0, port2) == nullptr, "a second recorder-mode start on the same thread is refused");
  QDServer* from_thread = nullptr;
  std::thread([&] { from_thread = start2(&host, 0, port2); }).join();
  Check(from_thread == nullptr, "a second recorder-mode start on another thread is refused");
  Check(!PortAnswers(port2), "a refused start leaves no listener");

  stop(&server);
  Check(server == nullptr, "Stop clears the variable");
  Check(!PortAnswers(port), "the port is closed after Stop");
  QDServer* none = nullptr;
  stop(&none);
  stop(nullptr);

  server = start2(&host, 0, port);
  Check(server != nullptr, "a start after the stop succeeds");
  QDServer* stale = server;
  stop(&server);
  stop(&stale);  // a second stop of the same server does nothing

  Check(do_modal(0) == 2 && do_modal(12345) == 2, "DoModal answers 2");
  char name[4] = {'x', 'x', 'x', 'x'};
  computer_name(nullptr, name, sizeof(name));
  Check(std::strcmp(name, "Rec") == 0, "computer name cut to the buffer");

  // A server left running is stopped when the library is unloaded.
  QDServer* left = start(&host, 0, port);
  Check(left != nullptr, "start of the server left running");
  uninit();
  dlclose(module);
  if (dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr) {
    Check(!PortAnswers(port), "unloading the library stopped the server");
  } else {
    // The C++ runtime may keep the library mapped until the process ends; its
    // unload hook then stops the server at exit (this process must still exit 0).
    std::printf("library stays loaded until exit\n");
  }
  std::printf("%s\n", g_failures == 0 ? "ALL OK" : "SOME FAILED");
  return g_failures == 0 ? 0 : 1;
}
