// What the file and find-file request handlers share: the terminated copy of a
// path from a request, and the check that it lies inside the served roots.
#pragma once

#include <string>
#include <string_view>

#include "core/qd_file.h"
#include "server/file_roots.h"

namespace server_file {

// A path from a request as a terminated text; false for an empty path or one
// holding a zero byte (a text that would end before its stated length).
inline bool TakePath(std::string_view text, std::string* out) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  out->assign(text);
  return true;
}

// True when the path lies inside the roots of the settings now in force.
inline bool Served(const std::string& path) { return FileRoots::FromSettings().Contains(path); }
// True when a remote write may change the path (FileRoots::MayWrite).
inline bool Writable(const std::string& path) { return FileRoots::FromSettings().MayWrite(path); }

// True when the open flags ask to write, create or truncate.
inline bool WantsWrite(u32 open_flags) {
  return (open_flags & (QD_File::modeWrite | QD_File::modeReadWrite | QD_File::modeCreate)) != 0;
}

}  // namespace server_file
