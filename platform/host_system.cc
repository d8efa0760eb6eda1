// The computer name and file deletion for the server.
#include "platform/host_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/path_map.h"

namespace plat {

std::string GetComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  std::string text(name);
  const size_t dot = text.find('.');
  if (dot != std::string::npos) text.resize(dot);
  return text;
}

bool DeleteFile(std::string_view windows_path) {
  const std::optional<std::string> native = ResolvePath(windows_path);
  if (!native || native->empty()) return false;
  struct stat st {};
  if (lstat(native->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(native->c_str()) == 0;
}

}  // namespace plat
