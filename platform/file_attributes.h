// DOS file attributes and Windows file times for native files. The attributes
// the system sets (hidden, system, archive, ...) are kept in an extended
// attribute, or in a per-folder sidecar file where the file system has none.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/qd_types.h"

namespace plat {

inline constexpr u32 kFileAttributeReadOnly = 0x01;
inline constexpr u32 kFileAttributeHidden = 0x02;
inline constexpr u32 kFileAttributeSystem = 0x04;
inline constexpr u32 kFileAttributeDirectory = 0x10;
inline constexpr u32 kFileAttributeArchive = 0x20;
inline constexpr u32 kFileAttributeNormal = 0x80;
inline constexpr u32 kFileAttributeTemporary = 0x100;
inline constexpr u32 kFileAttributeOffline = 0x1000;
inline constexpr u32 kFileAttributeNotContentIndexed = 0x2000;
inline constexpr u32 kInvalidFileAttributes = 0xFFFFFFFF;

// Where the attributes live:
//  - the extended attribute "user.qdlql.dosattrib" of the file, the text
//    "0x%08x" of the stored bits;
//  - where the file system has no user extended attributes (ENOTSUP), the
//    sidecar file ".qdlql-dosattrib" in the same folder, one line per file:
//    "<inode> 0x%08x <name>". A line counts only while the inode still matches,
//    so a renamed or replaced file does not inherit a stale entry. The sidecar is
//    rewritten whole (temporary file, rename) under an flock on the folder.
// Read-only is the mode bits on files (no write bit for anyone); setting it
// clears all write bits, clearing it gives the owner write access again. On
// folders read-only is only stored, as Windows does not stop writes into a
// read-only folder. Directory comes from the file type. A file without any stored
// record reads as archive (what Windows gives a file a program wrote), a folder as
// directory; a record whose bits are all clear reads as normal.
inline constexpr char kDosAttributeXattr[] = "user.qdlql.dosattrib";
inline constexpr char kDosAttributeSidecar[] = ".qdlql-dosattrib";

// Windows FILETIME: 100 ns intervals since 1601-01-01 UTC. Times before 1601 are 0.
u64 ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(u64 file_time);

// GetFileAttributesA on a Windows path; kInvalidFileAttributes when it cannot be
// mapped or does not exist.
u32 GetFileAttributes(std::string_view windows_path);
// SetFileAttributesA: the directory and normal bits are ignored; false when the
// path is missing or the attributes cannot be stored.
bool SetFileAttributes(std::string_view windows_path, u32 attributes);

// GetFileAttributesExA with the standard information level.
struct FileAttributeData {
  u32 attributes = 0;
  u64 creation_time = 0;  // FILETIME; birth time where the file system keeps it, else the last-write time
  u64 last_access_time = 0;
  u64 last_write_time = 0;
  u64 size = 0;  // 0 for folders
};
bool GetFileAttributesEx(std::string_view windows_path, FileAttributeData* out);

// The same on a native path whose stat result the caller already has (folder
// searches, open files).
u32 NativeFileAttributes(const std::string& native_path, const struct stat& st);
bool NativeFileAttributeData(const std::string& native_path, FileAttributeData* out);
bool SetNativeFileAttributes(const std::string& native_path, u32 attributes);

// Tests: behave as if the file system had no extended attributes, so that the
// sidecar is used. Not to be switched while other threads touch attributes.
void ForceAttributeSidecarForTesting(bool force);

}  // namespace plat
