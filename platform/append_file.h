// A file that only grows by whole records: each append is one write at the end
// (O_APPEND) under an exclusive lock of the file, and a write that fails or comes
// up short is cut back, so that no reader ever sees half a record.
#pragma once

#include <functional>
#include <string_view>

#include "core/qd_types.h"

namespace plat {

// Appends go through an open descriptor of a regular file named by its Windows
// form. Appenders of the same file in any thread or process are serialised by
// an exclusive flock held for the one write, so their records never interleave.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();  // closes
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens for appending; with `create` a missing file is made (mode 0666 less
  // the umask). False (errno in *error) for a path that cannot be mapped, a file
  // that is not a regular one, or an open that fails.
  bool Open(std::string_view windows_path, bool create, int* error = nullptr);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Appends `count` bytes as one record. When the file holds fewer than
  // `header_count` bytes (a new file, or a header cut short by an earlier
  // failure) the file is first set back to empty and `header` is written with
  // the record in the same write. The write is one call at the end of the file;
  // when it fails or writes less, the file is truncated back to its size before
  // the call and the append fails (errno in *error: ENOSPC for a short write).
  bool Append(const void* record, u32 count, const void* header = nullptr, u32 header_count = 0,
              int* error = nullptr);
  // Data and metadata to the device.
  bool Flush();

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// For tests: a hook that decides how many of `count` bytes the next write of an
// append may pass to the kernel (a value below count makes the write short, 0
// makes it fail with ENOSPC). Null restores ordinary writes. Process-wide.
using AppendWriteHook = std::function<u32(u32 count)>;
void SetAppendWriteHookForTesting(AppendWriteHook hook);

}  // namespace plat
