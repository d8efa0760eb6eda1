// Sibling temporary files and the replacing rename, over POSIX calls.
#include "platform/sibling_temp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_attributes.h"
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
  if (::rename(native_from->c_str(), native_to->c_str()) != 0) return false;
  const size_t slash = native_to->rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : native_to->substr(0, slash));
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // the rename is done either way; a failed sync is not a failed replace
    ::close(dir);
  }
  return true;
}

bool CopyFileMetadata(std::string_view from, std::string_view to) {
  std::optional<std::string> native_from = ResolvePath(from);
  std::optional<std::string> native_to = ResolvePath(to);
  if (!native_from || !native_to) return false;
  struct stat st {};
  if (::stat(native_from->c_str(), &st) != 0) return false;
  const u32 attributes = NativeFileAttributes(*native_from, st);
  const int fd = ::open(native_to->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // The owner first (it may clear set-id bits), where allowed: only a privileged
  // process may give a file away; the group needs membership.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  const bool mode_ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  ::close(fd);
  if (!mode_ok) return false;
  if (attributes == kInvalidFileAttributes) return false;
  return SetNativeFileAttributes(*native_to, attributes & ~kFileAttributeDirectory);
}

bool RemoveFile(std::string_view windows_path) {
  std::optional<std::string> native = ResolvePath(windows_path);
  if (!native) return false;
  return ::unlink(native->c_str()) == 0 || errno == ENOENT;
}

}  // namespace plat
