// DOS attributes in the extended attribute "user.qdlql.dosattrib" or the
// per-folder sidecar file, read-only in the mode bits, and FILETIME conversion.
#include "platform/file_attributes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/path_map.h"

namespace plat {
namespace {

constexpr u32 kStoredMask = kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeSystem |
                            kFileAttributeArchive | kFileAttributeTemporary | kFileAttributeOffline |
                            kFileAttributeNotContentIndexed;
constexpr std::size_t kMaxSidecarBytes = 4u << 20;  // a larger sidecar is taken as damaged
constexpr i64 kSecondsFrom1601To1970 = 11644473600LL;

std::atomic<bool> g_force_sidecar{false};

std::optional<u32> ParseBits(std::string_view text) {
  if (text.size() != 10 || text[0] != '0' || text[1] != 'x') return std::nullopt;
  u32 value = 0;
  for (char c : text.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<u32>(digit);
  }
  return value;
}

std::string FormatBits(u32 bits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", bits);
  return text;
}

enum class XattrResult { kFound, kNone, kUnsupported };

XattrResult ReadXattr(const std::string& native, u32* bits) {
  if (g_force_sidecar.load(std::memory_order_relaxed)) return XattrResult::kUnsupported;
  char buf[32];
  ssize_t n = ::getxattr(native.c_str(), kDosAttributeXattr, buf, sizeof buf);
  if (n < 0) return (errno == ENOTSUP) ? XattrResult::kUnsupported : XattrResult::kNone;
  auto parsed = ParseBits(std::string_view(buf, static_cast<std::size_t>(n)));
  if (!parsed) return XattrResult::kNone;  // a damaged record counts as none
  *bits = *parsed;
  return XattrResult::kFound;
}

// ---- The sidecar -----------------------------------------------------------

struct SidecarEntry {
  u64 inode = 0;
  u32 bits = 0;
  std::string name;
};

bool SplitNative(const std::string& native, std::string* dir, std::string* name) {
  std::string path = native;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  *dir = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
  return true;
}

std::vector<SidecarEntry> ParseSidecar(const std::string& text) {
  std::vector<SidecarEntry> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // an unfinished last line is dropped
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0) continue;
    std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 + 1 >= line.size()) continue;
    SidecarEntry e;
    bool digits_ok = true;
    for (char c : line.substr(0, sp1)) {
      if (c < '0' || c > '9' || e.inode > (~0ULL) / 10 - 1) {
        digits_ok = false;
        break;
      }
      e.inode = e.inode * 10 + static_cast<u64>(c - '0');
    }
    auto bits = ParseBits(line.substr(sp1 + 1, sp2 - sp1 - 1));
    if (!digits_ok || !bits) continue;
    e.bits = *bits;
    e.name = std::string(line.substr(sp2 + 1));
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<SidecarEntry> ReadSidecarAt(int dir_fd) {
  int fd = ::openat(dir_fd, kDosAttributeSidecar, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxSidecarBytes) {
      text.clear();
      break;
    }
  }
  ::close(fd);
  return ParseSidecar(text);
}

std::optional<u32> SidecarLookup(const std::string& native, const struct stat& st) {
  std::string dir, name;
  if (!SplitNative(native, &dir, &name)) return std::nullopt;
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  std::vector<SidecarEntry> entries = ReadSidecarAt(dir_fd);
  ::close(dir_fd);
  for (const SidecarEntry& e : entries) {
    if (e.name == name && e.inode == static_cast<u64>(st.st_ino)) return e.bits;
  }
  return std::nullopt;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SidecarStore(const std::string& native, const struct stat& st, u32 bits) {
  std::string dir, name;
  if (!SplitNative(native, &dir, &name) || name.find('\n') != std::string::npos || name == kDosAttributeSidecar) {
    return false;
  }
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  bool ok = false;
  while (::flock(dir_fd, LOCK_EX) < 0 && errno == EINTR) {
  }
  std::vector<SidecarEntry> entries = ReadSidecarAt(dir_fd);
  std::string text;
  for (const SidecarEntry& e : entries) {
    if (e.name == name) continue;
    struct stat other;  // entries of files that are gone or replaced are dropped
    if (::fstatat(dir_fd, e.name.c_str(), &other, 0) != 0 || static_cast<u64>(other.st_ino) != e.inode) continue;
    text += std::to_string(e.inode) + ' ' + FormatBits(e.bits) + ' ' + e.name + '\n';
  }
  text += std::to_string(static_cast<u64>(st.st_ino)) + ' ' + FormatBits(bits) + ' ' + name + '\n';
  std::string temp_name = std::string(kDosAttributeSidecar) + ".tmp" + std::to_string(::getpid());
  int fd = ::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::renameat(dir_fd, temp_name.c_str(), dir_fd, kDosAttributeSidecar) == 0;
    if (!ok) ::unlinkat(dir_fd, temp_name.c_str(), 0);
  }
  ::flock(dir_fd, LOCK_UN);
  ::close(dir_fd);
  return ok;
}

// Stores the bits where this file system keeps them.
bool StoreBits(const std::string& native, const struct stat& st, u32 bits) {
  if (!g_force_sidecar.load(std::memory_order_relaxed)) {
    std::string text = FormatBits(bits);
    if (::setxattr(native.c_str(), kDosAttributeXattr, text.data(), text.size(), 0) == 0) return true;
    if (errno != ENOTSUP) return false;
  }
  return SidecarStore(native, st, bits);
}

}  // namespace

u64 ToFileTime(const struct timespec& ts) {
  i64 seconds = static_cast<i64>(ts.tv_sec) + kSecondsFrom1601To1970;
  if (seconds < 0) return 0;
  return static_cast<u64>(seconds) * 10000000ULL + static_cast<u64>(ts.tv_nsec) / 100;
}

struct timespec FromFileTime(u64 file_time) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(static_cast<i64>(file_time / 10000000ULL) - kSecondsFrom1601To1970);
  ts.tv_nsec = static_cast<long>((file_time % 10000000ULL) * 100);
  return ts;
}

u32 NativeFileAttributes(const std::string& native_path, const struct stat& st) {
  u32 bits = 0;
  bool have = false;
  switch (ReadXattr(native_path, &bits)) {
    case XattrResult::kFound:
      have = true;
      break;
    case XattrResult::kUnsupported:
      if (auto stored = SidecarLookup(native_path, st)) {
        bits = *stored;
        have = true;
      }
      break;
    case XattrResult::kNone:
      break;
  }
  const bool is_dir = S_ISDIR(st.st_mode);
  u32 out = have ? (bits & kStoredMask) : (is_dir ? 0 : kFileAttributeArchive);
  if (is_dir) {
    out |= kFileAttributeDirectory;
  } else {
    out &= ~kFileAttributeReadOnly;
    if ((st.st_mode & 0222) == 0) out |= kFileAttributeReadOnly;
  }
  return out == 0 ? kFileAttributeNormal : out;
}

bool SetNativeFileAttributes(const std::string& native_path, u32 attributes) {
  struct stat st;
  if (::stat(native_path.c_str(), &st) != 0) return false;
  const u32 bits = attributes & kStoredMask;
  if (S_ISDIR(st.st_mode)) return StoreBits(native_path, st, bits);

  const bool want_read_only = (bits & kFileAttributeReadOnly) != 0;
  const mode_t mode = st.st_mode & 07777;
  // Storing an extended attribute needs write access: open the mode first,
  // store, then close it again when the file is to be read-only.
  if ((mode & S_IWUSR) == 0 && ::chmod(native_path.c_str(), mode | S_IWUSR) != 0) return false;
  bool ok = StoreBits(native_path, st, bits);
  mode_t final_mode = want_read_only ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (!ok) final_mode = mode;
  if (::chmod(native_path.c_str(), final_mode) != 0) ok = false;
  return ok;
}

bool NativeFileAttributeData(const std::string& native_path, FileAttributeData* out) {
  if (out == nullptr) return false;
  struct statx stx;
  if (::statx(AT_FDCWD, native_path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return false;
  struct stat st;
  if (::stat(native_path.c_str(), &st) != 0) return false;
  auto to_ts = [](const struct statx_timestamp& t) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return ts;
  };
  FileAttributeData data;
  data.attributes = NativeFileAttributes(native_path, st);
  data.last_write_time = ToFileTime(to_ts(stx.stx_mtime));
  data.last_access_time = ToFileTime(to_ts(stx.stx_atime));
  data.creation_time = (stx.stx_mask & STATX_BTIME) ? ToFileTime(to_ts(stx.stx_btime)) : data.last_write_time;
  data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<u64>(st.st_size);
  *out = data;
  return true;
}

u32 GetFileAttributes(std::string_view windows_path) {
  auto native = ResolvePath(windows_path);
  if (!native) return kInvalidFileAttributes;
  struct stat st;
  if (::stat(native->c_str(), &st) != 0) return kInvalidFileAttributes;
  return NativeFileAttributes(*native, st);
}

bool SetFileAttributes(std::string_view windows_path, u32 attributes) {
  auto native = ResolvePath(windows_path);
  return native && SetNativeFileAttributes(*native, attributes);
}

bool GetFileAttributesEx(std::string_view windows_path, FileAttributeData* out) {
  auto native = ResolvePath(windows_path);
  return native && NativeFileAttributeData(*native, out);
}

void ForceAttributeSidecarForTesting(bool force) { g_force_sidecar.store(force); }

}  // namespace plat
