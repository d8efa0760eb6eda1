// DeleteFile through the path map.
#include "platform/file_delete.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_map.h"

namespace plat {

bool DeleteFile(std::string_view windows_path) {
  std::optional<std::string> native = ResolvePath(windows_path);
  if (!native) return false;
  struct stat st;
  if (::lstat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlink(native->c_str()) == 0;
}

}  // namespace plat
