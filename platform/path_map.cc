// Provisional path mapping: drive C: is the native root, nothing else maps.
#include "platform/path_map.h"

#include <algorithm>

namespace plat {

std::optional<std::string> ResolvePath(std::string_view windows_path) {
  if (windows_path.size() < 3 || (windows_path[0] != 'C' && windows_path[0] != 'c') || windows_path[1] != ':' ||
      windows_path[2] != '\\' || windows_path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string native(windows_path.substr(2));
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

std::string ToWindowsPath(std::string_view native_path) {
  if (native_path.empty() || native_path[0] != '/') return {};
  std::string out = "C:";
  out.append(native_path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace plat
