// A native file opened by its Windows-form path with the framework's open
// flags: the stand-in for the framework's file class, reporting every failure as
// a result. Also the static status calls and the in-use test for writers.
#pragma once

#include <string>
#include <vector>
#include <string_view>

#include "core/qd_types.h"

namespace plat {

// The framework's open flags, as the callers pass them.
inline constexpr u32 kOpenRead = 0x0000;
inline constexpr u32 kOpenWrite = 0x0001;
inline constexpr u32 kOpenReadWrite = 0x0002;
inline constexpr u32 kOpenShareCompat = 0x0000;
inline constexpr u32 kOpenShareExclusive = 0x0010;
inline constexpr u32 kOpenShareDenyWrite = 0x0020;
inline constexpr u32 kOpenShareDenyRead = 0x0030;
inline constexpr u32 kOpenShareDenyNone = 0x0040;
inline constexpr u32 kOpenNoInherit = 0x0080;
inline constexpr u32 kOpenCreate = 0x1000;
inline constexpr u32 kOpenNoTruncate = 0x2000;
inline constexpr u32 kOpenTypeText = 0x4000;
inline constexpr u32 kOpenTypeBinary = 0x8000;
inline constexpr u32 kOpenNoBuffer = 0x10000;
inline constexpr u32 kOpenWriteThrough = 0x20000;
inline constexpr u32 kOpenRandomAccess = 0x40000;
inline constexpr u32 kOpenSequentialScan = 0x80000;

enum SeekFrom : u32 { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Open rules:
//  - access is flags & 3: read, write or both; 3 is refused.
//  - create without no-truncate makes a new empty file (an existing one is
//    truncated); create with no-truncate opens or makes it; without create the
//    file must exist. New files get mode 0666 less the umask.
//  - only regular files open: folders, pipes, devices and sockets are refused
//    (a pipe would block the opening thread).
//  - the share flags are accepted and not enforced (Linux has no share modes);
//    writers are told apart by IsFileInUse. Handles are never inherited by child
//    processes (close-on-exec), whatever the no-inherit flag says.
//  - text and binary are the same; write-through opens with O_DSYNC.
class NativeFile {
 public:
  NativeFile() = default;
  ~NativeFile();  // closes
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  // Opens (a file already open is closed first). On failure *error (when given)
  // gets the errno value and the object stays closed.
  bool Open(std::string_view windows_path, u32 flags, int* error = nullptr);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Reads up to count bytes at the position (fewer only at the end of the file);
  // false on a read error, with *got the bytes read before it.
  bool Read(void* buf, u32 count, u32* got);
  // Writes all count bytes or fails (a full disk or a size limit is a failure).
  bool Write(const void* buf, u32 count);
  // Moves the position; a resulting position below 0 is refused.
  bool Seek(i64 offset, u32 from, u64* new_position);
  bool GetPosition(u64* position) const;
  bool GetLength(u64* length) const;
  bool SetLength(u64 length);
  bool Flush();  // data and metadata to the device (fsync)

  // Windows forms of the opened path: normalised full path, the name after the
  // last backslash, and the title (the name without its extension).
  const std::string& FilePath() const { return windows_path_; }
  std::string FileName() const;
  std::string FileTitle() const;
  const std::string& NativePath() const { return native_path_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string windows_path_;
  std::string native_path_;
};

// The framework's file status: times in seconds since 1970 (0 = not set), the
// size, the DOS attribute byte and the normalised Windows path.
struct FileStatus {
  i64 ctime = 0;  // creation (birth time where kept, else last write)
  i64 mtime = 0;  // last write
  i64 atime = 0;  // last access
  u64 size = 0;
  u8 attribute = 0;
  char full_name[kMaxPath] = {};
};
bool GetFileStatus(std::string_view windows_path, FileStatus* status);
// Sets the times (the last-write time only when mtime is not 0; the last-access
// time only when atime is not 0; a creation time cannot be set on Linux and is
// ignored) and then the attributes when they differ.
bool SetFileStatus(std::string_view windows_path, const FileStatus& status);

// True when some process other than this one holds the file open for writing.
// The test walks /proc/<pid>/fd of every process it may look at (the same user's,
// or all for root), matching device and inode, and reads the access mode from
// /proc/<pid>/fdinfo. Writable shared memory mappings without an open descriptor
// are not seen. With include_self the calling process counts as well.
bool IsFileInUse(std::string_view windows_path, bool include_self = false);
bool IsNativeFileInUse(const std::string& native_path, bool include_self = false);
// The same test for many files in one walk of /proc: one entry per path, in
// order (false for a path that cannot be looked at).
std::vector<bool> NativeFilesInUse(const std::vector<std::string>& native_paths, bool include_self = false);

// The name after the last backslash and the title (name without extension, as
// the framework splits it: ".hidden" has an empty title).
std::string WindowsFileName(std::string_view windows_path);
std::string WindowsFileTitle(std::string_view file_name);

}  // namespace plat
