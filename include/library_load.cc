// The load and unload hook of libQDLQLServer.so: the application object is made
// and started when the library is loaded and shut down when it is unloaded (or the
// process ends). Linked last into the library only; programs and tests that link
// the static archive make their own application object.
#include "core/qd_lqlserver_app.h"

namespace {

CQDLQLServerApp* g_library_app = nullptr;  // owned; from load to unload

__attribute__((constructor)) void LibraryLoaded() {
  try {
    g_library_app = new CQDLQLServerApp();
    g_library_app->InitInstance();
  } catch (...) {
  }
}

__attribute__((destructor)) void LibraryUnloaded() {
  if (g_library_app == nullptr) return;
  try {
    g_library_app->ExitInstance();  // also stops every server the host left running
  } catch (...) {
  }
  delete g_library_app;
  g_library_app = nullptr;
}

}  // namespace
