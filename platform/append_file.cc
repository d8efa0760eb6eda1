// AppendFile over a POSIX descriptor opened with O_APPEND: flock, one write, and
// ftruncate back to the size before the write when it fails or is short.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/path_map.h"

namespace plat {
namespace {

std::mutex g_hook_mutex;        // guards g_hook
AppendWriteHook g_hook;

u32 AllowedBytes(u32 count) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  return g_hook ? std::min(g_hook(count), count) : count;
}

// Holds an exclusive flock for a scope (released by the close of the scope).
class FlockScope {
 public:
  explicit FlockScope(int fd) : fd_(fd) {
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    locked_ = rc == 0;
  }
  ~FlockScope() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  FlockScope(const FlockScope&) = delete;
  FlockScope& operator=(const FlockScope&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

}  // namespace

void SetAppendWriteHookForTesting(AppendWriteHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = std::move(hook);
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(std::string_view windows_path, bool create, int* error) {
  Close();
  auto fail = [&](int err) {
    if (error != nullptr) *error = err;
    return false;
  };
  const auto native = ResolvePath(windows_path);
  if (!native) return fail(ENOENT);
  int oflags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
  if (create) oflags |= O_CREAT;
  int fd;
  do {
    fd = ::open(native->c_str(), oflags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return fail(err);
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  fd_ = fd;
  if (error != nullptr) *error = 0;
  return true;
}

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AppendFile::Append(const void* record, u32 count, const void* header, u32 header_count,
                        int* error) {
  auto fail = [&](int err) {
    if (error != nullptr) *error = err;
    return false;
  };
  if (fd_ < 0) return fail(EBADF);
  if ((record == nullptr && count != 0) || (header == nullptr && header_count != 0)) return fail(EINVAL);
  FlockScope lock(fd_);
  if (!lock.locked()) return fail(errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(errno);
  off_t before = st.st_size;

  // The bytes of this one write: the header first when the file lacks it.
  std::vector<u8> joined;
  const u8* bytes = static_cast<const u8*>(record);
  u64 total = count;
  if (header_count > 0 && static_cast<u64>(before) < header_count) {
    if (before != 0) {
      if (::ftruncate(fd_, 0) != 0) return fail(errno);
      before = 0;
    }
    try {
      joined.resize(u64{header_count} + count);
    } catch (...) {
      return fail(ENOMEM);
    }
    std::memcpy(joined.data(), header, header_count);
    if (count != 0) std::memcpy(joined.data() + header_count, record, count);
    bytes = joined.data();
    total = joined.size();
  }
  if (total == 0) return true;  // nothing to add (the header is there)
  if (total > 0x7FFFFFFF) return fail(EFBIG);

  const u32 allowed = AllowedBytes(static_cast<u32>(total));
  ssize_t written;
  do {
    written = allowed == 0 ? -1 : ::write(fd_, bytes, allowed);
  } while (written < 0 && errno == EINTR && allowed != 0);
  int err = written < 0 ? (allowed == 0 ? ENOSPC : errno) : 0;
  if (written >= 0 && static_cast<u64>(written) == total) return true;
  if (written >= 0) err = ENOSPC;  // short: the device is full or a limit was met
  // Nothing of a failed record stays behind.
  while (::ftruncate(fd_, before) != 0 && errno == EINTR) {
  }
  return fail(err);
}

bool AppendFile::Flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

}  // namespace plat
