// The one mapping from the system's Windows-form paths ("C:\rec\CAM01.DB",
// "\\host\share\x.avi") to native paths. Every file or folder the system touches
// is resolved here at the moment it is touched; nothing else converts paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// How a Windows path becomes a native one:
//  - "X:\a\b" goes through the drive table: drive letter (either case) -> native
//    folder. Default: "C:" is "/", no other drive. "X:" alone is the drive root.
//  - "\\host\a\b" goes through the host table: host name (compared without case)
//    -> native folder. Default: no host, so every UNC path is unreachable.
//  - "\" and "/" both separate; repeated separators collapse; "." is dropped and
//    ".." removes the previous component. A ".." at the mapped root is refused.
//  - Refused (fails like a missing path): empty, relative ("a\b", "\a", "C:a"),
//    device forms ("\\?\", "\\.\"), a NUL byte, more than 259 characters, an
//    unmapped drive or host.
//  - When the native path does not exist as spelled, each component is looked up
//    case-insensitively (ASCII) in its folder, since the stored names come from a
//    case-insensitive system. The exact spelling always wins; among several names
//    that differ only in case the smallest in byte order is taken. Components that
//    do not exist at all keep their spelling, so that a file to be created lands
//    in the folder that matched. Resolved folders are kept in a bounded cache; a
//    cached entry is checked on use and dropped when it no longer exists.
//
// Settings, read once at first use (the API below overrides them):
//   QDLQL_DRIVES="C=/;D=/srv/rec"       replaces the whole drive table
//   QDLQL_UNC_HOSTS="rec1=/srv/rec1"    the host table ("\\rec1\x" is /srv/rec1/x)
// Each native folder must be absolute. A malformed setting is ignored as a whole
// and the default stays.

// Resolves a Windows-form path to the native path to open. Empty when the path
// cannot be mapped (unmapped drive or host, relative path, NUL byte, a ".." that
// would leave the mapped root): such a path fails like a missing one. A trailing
// separator of the Windows path is kept as a trailing "/".
std::optional<std::string> ResolvePath(std::string_view windows_path);

// The Windows form of a native absolute path, as the system shows it
// ("/opt/qdlql/" is "C:\opt\qdlql\"). Empty when no mapping covers it. The
// mapping whose native folder is the longest prefix wins; drives before hosts,
// lower drive letters first.
std::string ToWindowsPath(std::string_view native_path);

// A Windows path split and checked as ResolvePath does it, without touching the
// file system.
struct MappedPath {
  std::string root;        // the native folder of the drive or host, no trailing "/" except "/" itself
  std::string native;      // root joined with the components, spelled as given
  std::string windows;     // normalised Windows form: "C:\a\b" or "\\host\a\b" (drive letter as given)
  std::size_t depth = 0;   // number of components below the root
  bool trailing_separator = false;
};
std::optional<MappedPath> MapPath(std::string_view windows_path);

// The canonical native path of a Windows path (symbolic links, "." and ".."
// resolved by the file system), for checks that a path stays inside a served
// root. When the last components do not exist yet, the longest existing prefix is
// made canonical and the rest appended. Empty when the path cannot be mapped or
// the existing prefix cannot be resolved.
std::optional<std::string> CanonicalPath(std::string_view windows_path);

// True when native_path is native_root or lies below it (both canonical,
// compared by whole components).
bool PathIsWithin(std::string_view native_path, std::string_view native_root);

// The Windows path normalised as MapPath gives it; empty when it is refused.
std::string NormalizeWindowsPath(std::string_view windows_path);

// Drive table. native_folder must be absolute; an empty one removes the drive.
// Returns false for a bad letter or a relative folder. Clears the name cache.
bool SetDriveMapping(char drive_letter, std::string_view native_folder);
// Host table, same rules; host names are compared without case.
bool SetHostMapping(std::string_view host, std::string_view native_folder);
// Replaces the tables from setting texts in the QDLQL_DRIVES / QDLQL_UNC_HOSTS
// form. All or nothing: false leaves the table as it was.
bool LoadDriveMappings(std::string_view setting);
bool LoadHostMappings(std::string_view setting);
// Back to the defaults and the environment settings (tests).
void ResetPathMappings();

// The case-insensitive name cache.
struct PathCacheStats {
  std::size_t entries = 0;
  std::size_t hits = 0;
  std::size_t misses = 0;
  std::size_t stale = 0;  // cached entries found gone and dropped
};
PathCacheStats GetPathCacheStats();
void ClearPathCache();
inline constexpr std::size_t kPathCacheCapacity = 4096;

}  // namespace plat
