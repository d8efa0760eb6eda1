// The computer name for the server (file deletion is platform/file_delete.cc).
#include "platform/host_system.h"

#include <unistd.h>

namespace plat {

std::string GetComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  std::string text(name);
  const size_t dot = text.find('.');
  if (dot != std::string::npos) text.resize(dot);
  return text;
}

}  // namespace plat
