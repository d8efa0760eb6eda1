// Sibling temporary files and the replacing rename, over POSIX calls.
#include "platform/sibling_temp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/path_map.h"

namespace plat {

bool CreateSiblingTempFile(std::string_view windows_path, std::string_view tag, std::string* temp_windows_path) {
  std::optional<std::string> native = ResolvePath(windows_path);
  if (!native || native->empty() || temp_windows_path == nullptr) return false;
  std::string name = *native + "." + std::string(tag) + "-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  std::string windows = ToWindowsPath(name);
  if (windows.empty()) {
    ::unlink(name.c_str());
    return false;
  }
  *temp_windows_path = windows;
  return true;
}

bool ReplaceFileWith(std::string_view to, std::string_view from) {
  std::optional<std::string> native_to = ResolvePath(to);
  std::optional<std::string> native_from = ResolvePath(from);
  if (!native_to || !native_from) return false;
  return ::rename(native_from->c_str(), native_to->c_str()) == 0;
}

bool RemoveFile(std::string_view windows_path) {
  std::optional<std::string> native = ResolvePath(windows_path);
  if (!native) return false;
  return ::unlink(native->c_str()) == 0 || errno == ENOENT;
}

}  // namespace plat
