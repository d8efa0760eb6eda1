// The load and unload hook of libQDLQLServer.so: the application object is made
// and started when the library is loaded and shut down when it is unloaded (or the
// process ends). Linked last into the library only; programs and tests that link
// the static archive make their own application object.
#include "core/qd_lqlserver_app.h"

namespace {

// Made when the library is loaded, after every other global of the library (it is
// linked last); destroyed before any of them, also those that start-up made,
// whether the library is unloaded or the process exits.
class LibraryLife {
 public:
  LibraryLife() {
    try {
      app_ = new CQDLQLServerApp();
      app_->InitInstance();
    } catch (...) {
    }
  }
  ~LibraryLife() {
    if (app_ == nullptr) return;
    try {
      app_->ExitInstance();  // also stops every server the host left running
    } catch (...) {
    }
    delete app_;
  }
  LibraryLife(const LibraryLife&) = delete;
  LibraryLife& operator=(const LibraryLife&) = delete;

 private:
  CQDLQLServerApp* app_ = nullptr;  // owned
};

LibraryLife g_library_life;

}  // namespace
