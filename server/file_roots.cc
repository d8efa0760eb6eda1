// FileRoots: the served folders, from the setting or the defaults, and the check
// that a path resolves inside one of them.
#include "server/file_roots.h"

#include "core/app_folders.h"
#include "platform/folders.h"
#include "platform/path_map.h"
#include "platform/profile.h"

namespace {

std::vector<std::string> SplitRoots(const std::string& setting) {
  std::vector<std::string> roots;
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(';', start);
    if (end == std::string::npos) end = setting.size();
    std::string part = setting.substr(start, end - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.erase(part.begin());
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.pop_back();
    if (!part.empty()) roots.push_back(part);
    start = end + 1;
  }
  return roots;
}

}  // namespace

FileRoots FileRoots::FromSettings() {
  const std::string setting =
      plat::GetProfileString(g_strProgramFolder + "QenLan.ini", "Security", "FileRoots", "");
  FileRoots configured(SplitRoots(setting));
  if (!configured.native_roots_.empty()) return configured;
  std::vector<std::string> defaults = {g_strProgramFolder, g_strWindowsFolder};
  const std::string multi = g_strWindowsFolder + "QenMulti.ini";
  const std::string dom = plat::GetProfileString(multi, "General", "DOM", "");
  if (!dom.empty()) defaults.push_back(dom);
  std::string mdb = plat::GetProfileString(multi, "MDB", "Location", "");
  if (!mdb.empty()) {
    if (mdb.back() != '\\') mdb += '\\';
    defaults.push_back(mdb + "Database\\");
  }
  const std::string object_index =
      plat::GetProfileString(g_strProgramFolder + "QenObjectIndex.ini", "ObjectIndex", "SavePath", "");
  if (!object_index.empty()) defaults.push_back(object_index);
  FileRoots roots(defaults);
  if (const std::optional<std::string> program = plat::CanonicalPath(g_strProgramFolder)) {
    roots.read_only_root_ = *program;
    while (roots.read_only_root_.size() > 1 && roots.read_only_root_.back() == '/')
      roots.read_only_root_.pop_back();
  }
  return roots;
}

bool FileRoots::MayWrite(std::string_view windows_path) const {
  if (!Contains(windows_path) || !WritesAllowed()) return false;
  if (read_only_root_.empty()) return true;
  const std::optional<std::string> native = plat::CanonicalPath(windows_path);
  return native && !plat::PathIsWithin(*native, read_only_root_);
}

bool FileRoots::WritesAllowed() {
  return plat::GetProfileInt(g_strProgramFolder + "QenLan.ini", "Security", "AllowFileWrites", 1) != 0;
}

FileRoots::FileRoots(const std::vector<std::string>& windows_roots) {
  for (const std::string& root : windows_roots) {
    if (!plat::FolderCanBeEntered(root)) continue;
    std::optional<std::string> native = plat::CanonicalPath(root);
    if (!native || native->empty()) continue;
    while (native->size() > 1 && native->back() == '/') native->pop_back();
    native_roots_.push_back(*native);
  }
}

bool FileRoots::Contains(std::string_view windows_path) const {
  const std::optional<std::string> native = plat::CanonicalPath(windows_path);
  if (!native || native->empty()) return false;
  for (const std::string& root : native_roots_) {
    if (plat::PathIsWithin(*native, root)) return true;
  }
  return false;
}
