// CreateFolderTree and IsOnReadOnlyMedium over mkdir and statvfs, through the
// path map.
#include "platform/folder_tree.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <string>

#include "platform/path_map.h"

namespace plat {
namespace {

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

bool MakeTree(const std::string& native, int depth) {
  struct stat st {};
  if (::stat(native.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (depth > 256) return false;
  const std::string parent = ParentOf(native);
  if (parent != native && !MakeTree(parent, depth + 1)) return false;
  return ::mkdir(native.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace

bool CreateFolderTree(std::string_view windows_path) {
  const auto mapped = MapPath(windows_path);
  if (!mapped) return false;
  // A folder that exists in another spelling is found by ResolvePath.
  if (const auto resolved = ResolvePath(windows_path)) {
    struct stat st {};
    if (::stat(resolved->c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  }
  std::string native = mapped->native;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return MakeTree(native, 0);
}

bool IsOnReadOnlyMedium(std::string_view windows_path) {
  const auto mapped = MapPath(windows_path);
  if (!mapped) return false;
  std::string native = mapped->native;
  for (int i = 0; i < 256; ++i) {
    struct statvfs vfs {};
    if (::statvfs(native.c_str(), &vfs) == 0) return (vfs.f_flag & ST_RDONLY) != 0;
    if (native == "/") return false;
    native = ParentOf(native);
  }
  return false;
}

}  // namespace plat
