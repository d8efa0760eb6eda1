// NativeFile over a POSIX descriptor, the static status calls, and the in-use
// test that looks for writers in /proc.
#include "platform/native_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/file_attributes.h"
#include "platform/path_map.h"

namespace plat {

// Either separator counts, so "C:\dir\a.txt" and "C:/dir/a.txt" both give "a.txt". A path with no
// separator comes back whole, and one that ends in a separator gives an empty string.
std::string WindowsFileName(std::string_view windows_path) {
  std::size_t slash = windows_path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? windows_path : windows_path.substr(slash + 1));
}

// Only the last extension is cut: "a.tar.gz" gives "a.tar", and ".cfg" gives an empty string. Pass
// a bare file name, because a dot in a directory part would be cut at as well.
std::string WindowsFileTitle(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  return std::string(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
}

NativeFile::~NativeFile() { Close(); }

// Whatever was open is closed first, so after a failure the object is closed and its paths are
// empty. `error` may be null; otherwise it receives an errno value, or 0 on success.
bool NativeFile::Open(std::string_view windows_path, u32 flags, int* error) {
  Close();
  auto fail = [&](int err) {
    if (error != nullptr) *error = err;
    return false;
  };
  auto mapped = MapPath(windows_path);
  auto native = ResolvePath(windows_path);
  if (!mapped || !native) return fail(ENOENT);
  // O_NONBLOCK keeps open() from hanging on a FIFO that has no peer, before the file type can be
  // checked below.
  int oflags = O_CLOEXEC | O_NONBLOCK;
  switch (flags & 3) {
    case kOpenRead:
      oflags |= O_RDONLY;
      break;
    case kOpenWrite:
      oflags |= O_WRONLY;
      break;
    case kOpenReadWrite:
      oflags |= O_RDWR;
      break;
    default:
      return fail(EINVAL);
  }
  if (flags & kOpenCreate) {
    oflags |= O_CREAT;
    // kOpenNoTruncate matters only together with kOpenCreate; without kOpenCreate an existing file
    // keeps its contents anyway.
    if ((flags & kOpenNoTruncate) == 0) oflags |= O_TRUNC;
  }
  if (flags & kOpenWriteThrough) oflags |= O_DSYNC;

  int fd;
  do {
    fd = ::open(native->c_str(), oflags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno);
  struct stat st;
  // The check uses the descriptor, not the path, so it describes the very file that was opened
  // even if the name is replaced meanwhile.
  const bool have_stat = ::fstat(fd, &st) == 0;
  if (!have_stat || !S_ISREG(st.st_mode)) {
    // Taken before close(), which may overwrite errno.
    int err = !have_stat ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    return fail(err);
  }
  // The flag was needed only for the open itself, so the descriptor goes back to blocking mode.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  fd_ = fd;
  windows_path_ = mapped->windows;
  native_path_ = *native;
  if (error != nullptr) *error = 0;
  return true;
}

// Resetting fd_ makes a second call harmless, such as the destructor's after an explicit Close.
void NativeFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  windows_path_.clear();
  native_path_.clear();
}

// Loops over short reads until `count` bytes or end of file. End of file is success: asking for 16
// bytes with 10 left returns true with *got = 10. After an error *got still tells how many bytes
// arrived.
bool NativeFile::Read(void* buf, u32 count, u32* got) {
  u32 done = 0;
  bool ok = fd_ >= 0 && (buf != nullptr || count == 0);
  while (ok && done < count) {
    ssize_t n = ::read(fd_, static_cast<char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<u32>(n);
  }
  if (got != nullptr) *got = done;
  return ok;
}

// True means that every byte was accepted. On false a first part may already be in the file, with
// the position moved past it.
bool NativeFile::Write(const void* buf, u32 count) {
  if (fd_ < 0 || (buf == nullptr && count != 0)) return false;
  u32 done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, static_cast<const char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<u32>(n);
  }
  return true;
}

// *new_position is written only on success. Seeking past the end is allowed and does not itself
// lengthen the file.
bool NativeFile::Seek(i64 offset, u32 from, u64* new_position) {
  if (fd_ < 0) return false;
  int whence;
  switch (from) {
    case kSeekBegin:
      whence = SEEK_SET;
      break;
    case kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      return false;
  }
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos < 0) return false;
  if (new_position != nullptr) *new_position = static_cast<u64>(pos);
  return true;
}

bool NativeFile::GetPosition(u64* position) const {
  if (fd_ < 0) return false;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return false;
  if (position != nullptr) *position = static_cast<u64>(pos);
  return true;
}

bool NativeFile::GetLength(u64* length) const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  if (length != nullptr) *length = static_cast<u64>(st.st_size);
  return true;
}

// A length above INT64_MAX would turn negative as an off_t, so it is refused first. The file
// position stays where it was, even when the file becomes shorter.
bool NativeFile::SetLength(u64 length) {
  if (fd_ < 0 || length > static_cast<u64>(INT64_MAX)) return false;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool NativeFile::Flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

std::string NativeFile::FileName() const { return WindowsFileName(windows_path_); }

std::string NativeFile::FileTitle() const { return WindowsFileTitle(FileName()); }

// The result is built in a local and copied out last, so a failed call leaves *status untouched.
bool GetFileStatus(std::string_view windows_path, FileStatus* status) {
  if (status == nullptr) return false;
  auto mapped = MapPath(windows_path);
  auto native = ResolvePath(windows_path);
  FileAttributeData data;
  if (!mapped || !native || !NativeFileAttributeData(*native, &data)) return false;
  // A zero file time stays 0 instead of being converted; SetFileStatus in turn takes 0 as "leave
  // this time alone".
  auto seconds = [](u64 file_time) { return file_time == 0 ? i64{0} : static_cast<i64>(FromFileTime(file_time).tv_sec); };
  FileStatus out;
  out.ctime = seconds(data.creation_time);
  out.mtime = seconds(data.last_write_time);
  out.atime = seconds(data.last_access_time);
  out.size = data.size;
  out.attribute = static_cast<u8>(data.attributes & 0xFF);
  // A longer path is cut to leave room for the terminator.
  const std::size_t len = std::min(mapped->windows.size(), sizeof out.full_name - 1);
  std::memcpy(out.full_name, mapped->windows.data(), len);
  out.full_name[len] = '\0';
  *status = out;
  return true;
}

// An mtime of 0 skips both times, even if atime is set. A failed step does not stop the later
// ones; it only makes the result false.
bool SetFileStatus(std::string_view windows_path, const FileStatus& status) {
  auto native = ResolvePath(windows_path);
  if (!native) return false;
  struct stat st;
  if (::stat(native->c_str(), &st) != 0) return false;
  // Masked to the byte that FileStatus carries, since higher bits would make the comparison with
  // `wanted` differ every time.
  const u32 current = NativeFileAttributes(*native, st) & 0xFF;
  const u32 wanted = status.attribute;
  bool ok = true;
  // A read-only file gets its new attributes first, or its times could not be set.
  if (wanted != current && (current & kFileAttributeReadOnly)) ok = SetNativeFileAttributes(*native, wanted) && ok;
  if (status.mtime != 0) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(status.atime);
    // UTIME_OMIT keeps the file's present access time.
    times[0].tv_nsec = status.atime != 0 ? 0 : UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(status.mtime);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, native->c_str(), times, 0) != 0) ok = false;
  }
  // Otherwise the attributes go last, because the new ones may make the file read-only.
  if (wanted != current && !(current & kFileAttributeReadOnly)) ok = SetNativeFileAttributes(*native, wanted) && ok;
  return ok;
}

namespace {

// Picks process and descriptor entries out of /proc listings, skipping names such as "self", "."
// and "..".
bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The access mode of an open descriptor, from the "flags:" line of its fdinfo.
bool OpenForWriting(const std::string& fdinfo_path) {
  FILE* f = std::fopen(fdinfo_path.c_str(), "re");
  if (f == nullptr) return false;
  bool writing = false;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "flags:", 6) == 0) {
      // The value is octal: 0100002 masked with O_ACCMODE leaves 2, O_RDWR, which counts as
      // writing.
      unsigned long flags = std::strtoul(line + 6, nullptr, 8);
      writing = (flags & O_ACCMODE) != O_RDONLY;
      break;
    }
  }
  std::fclose(f);
  return writing;
}

}  // namespace

// Result i belongs to path i. Only descriptors open for writing count; a path that cannot be
// examined, or a process whose descriptors cannot be listed, adds no true entry.
std::vector<bool> NativeFilesInUse(const std::vector<std::string>& native_paths, bool include_self) {
  std::vector<bool> in_use(native_paths.size(), false);
  // The files by device and inode; several paths may name one file.
  std::map<std::pair<dev_t, ino_t>, std::vector<std::size_t>> wanted;
  for (std::size_t i = 0; i < native_paths.size(); ++i) {
    struct stat target;
    // Two hard links to one file at indexes 0 and 1 share one key holding {0, 1}, so one writer
    // marks both.
    if (::stat(native_paths[i].c_str(), &target) == 0) wanted[{target.st_dev, target.st_ino}].push_back(i);
  }
  if (wanted.empty()) return in_use;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return in_use;
  const std::string self = std::to_string(::getpid());
  while (!wanted.empty()) {
    dirent* p = ::readdir(proc);
    if (p == nullptr) break;
    if (!IsNumber(p->d_name) || (!include_self && self == p->d_name)) continue;
    std::string base = std::string("/proc/") + p->d_name;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (fds == nullptr) continue;  // gone, or another user's
    while (dirent* f = ::readdir(fds)) {
      if (!IsNumber(f->d_name)) continue;
      struct stat st;
      // Follows the /proc link to the open file itself, so the match is by identity and not by
      // path text.
      if (::fstatat(::dirfd(fds), f->d_name, &st, 0) != 0) continue;
      auto it = wanted.find({st.st_dev, st.st_ino});
      // A read-only descriptor leaves the file in `wanted`, as a later one may still be a writer.
      if (it == wanted.end() || !OpenForWriting(base + "/fdinfo/" + f->d_name)) continue;
      for (std::size_t i : it->second) in_use[i] = true;
      // One writer settles the file; once `wanted` is empty both loops end early.
      wanted.erase(it);
      if (wanted.empty()) break;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return in_use;
}

bool IsNativeFileInUse(const std::string& native_path, bool include_self) {
  return NativeFilesInUse({native_path}, include_self)[0];
}

// A path that does not resolve is reported as not in use.
bool IsFileInUse(std::string_view windows_path, bool include_self) {
  auto native = ResolvePath(windows_path);
  return native && IsNativeFileInUse(*native, include_self);
}

}  // namespace plat
