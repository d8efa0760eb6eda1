// The folders the server's raw file access is confined to: "QenLan.ini"
// [Security] "FileRoots", a ";"-separated list of Windows-form folders. Paths are
// resolved (symbolic links, "." and "..") before they are compared, so a path
// that leaves the roots by any spelling is outside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class FileRoots {
 public:
  // The roots of the setting when it is there and names at least one folder
  // that can be resolved, else the defaults: the program folder, the Windows
  // folder (where a recorder keeps its ini files and, for qdlql-host, its
  // recordings), the database folder ("QenMulti.ini" [General] "DOM"), the
  // log-database folder ([MDB] "Location" + "Database\") and the object-index
  // folder ("QenObjectIndex.ini" [ObjectIndex] "SavePath"), those that exist.
  static FileRoots FromSettings();

  // "QenLan.ini" [Security] "AllowFileWrites": 0 refuses every remote write
  // (opens for writing or creating, writes, status changes); default 1.
  static bool WritesAllowed();

  // True when a remote write may change the Windows-form path: writes are
  // allowed, the path is inside the roots and, unless the setting names the
  // roots, not inside the program folder (its modules are loaded and its
  // security settings read: served read-only by default).
  bool MayWrite(std::string_view windows_path) const;

  // Roots given in Windows form; those that are not folders that exist now are
  // left out.
  explicit FileRoots(const std::vector<std::string>& windows_roots);

  // True when the Windows-form path, resolved, is one of the roots or lies below
  // one. False for a path that cannot be mapped.
  bool Contains(std::string_view windows_path) const;

  // The canonical native folders of the roots.
  const std::vector<std::string>& native_roots() const { return native_roots_; }

 private:
  std::vector<std::string> native_roots_;
  std::string read_only_root_;  // the program folder when the defaults are in force
};
