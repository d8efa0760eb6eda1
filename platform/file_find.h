// Folder searches on Windows-form patterns ("D:\Rec\*.dat"): the stand-in for
// FindFirstFile / FindNextFile, with Windows' wildcard rules matched without
// regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/qd_types.h"

namespace plat {

// One entry found: its stored name and what GetFileAttributesEx tells of it.
struct FoundEntry {
  std::string name;
  u32 attributes = 0;
  u64 creation_time = 0;  // FILETIME, 100 ns since 1601
  u64 last_access_time = 0;
  u64 last_write_time = 0;
  u64 size = 0;

  bool IsDirectory() const { return (attributes & 0x10) != 0; }
  bool IsDots() const { return name == "." || name == ".."; }
};

// Windows wildcard matching of one name, ASCII case ignored. The rules are those
// FindFirstFile applies for programs (no 8.3 short names are matched):
//  - '*' matches any run of characters, dots included;
//  - '?' matches one character; at a dot or at the end of the name it also
//    matches nothing, so "file?.txt" matches "file.txt" and "a??" matches "a";
//    it never matches the dot itself;
//  - '*' followed by '.' matches only up to the name's last dot, so "*." matches
//    names without an extension;
//  - '.' followed by '*' or '?', or ending the pattern, also matches the end of
//    a name: "*.*" matches every name, "abc.*" matches "abc".
// Matching is O(pattern x name), whatever the pattern.
bool MatchWildcard(std::string_view pattern, std::string_view name);
bool HasWildcards(std::string_view text);

// A search. The pattern's last component is matched in the folder before it:
//  - a pattern ending in a separator finds nothing ("D:\Rec\" fails while
//    "D:\Rec" finds the folder Rec), and so does a drive or share root itself;
//  - a last component without wildcards finds that one entry (looked up as the
//    path map does, so with the stored spelling of its name);
//  - "." and ".." are reported first, as Windows does, except in the root of a
//    drive ("C:\*") or of a share ("\\host\share\*");
//  - the other entries come in Windows' case-blind order; names that cannot be
//    written in a Windows path (with a backslash) and the attribute sidecar are
//    left out; at most kMaxFindEntries entries are listed.
// An entry that vanishes between listing and reading is skipped.
class FileFind {
 public:
  FileFind() = default;
  ~FileFind() = default;
  FileFind(const FileFind&) = delete;
  FileFind& operator=(const FileFind&) = delete;

  // Starts a search (a running one is closed) and gives its first entry; false
  // when the pattern cannot be mapped or nothing matches.
  bool First(std::string_view windows_pattern, FoundEntry* out);
  // The next entry; false at the end or when no search runs.
  bool Next(FoundEntry* out);
  void Close();
  bool IsOpen() const { return open_; }

  // The searched folder in normalised Windows form with a trailing backslash
  // ("C:\Rec\"), valid while the search runs.
  const std::string& Folder() const { return folder_; }

 private:
  bool Fill(std::size_t index, FoundEntry* out) const;

  bool open_ = false;
  std::string folder_;         // Windows form
  std::string native_folder_;  // with a trailing "/"
  std::vector<std::string> names_;
  std::size_t next_ = 0;
};

inline constexpr std::size_t kMaxFindEntries = std::size_t{1} << 20;

}  // namespace plat
