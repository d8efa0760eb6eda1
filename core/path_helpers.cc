// PathExists, FindPathUnderFolder, BuildHostMediaPath, FindFilesByDate,
// DirectoryExists and GetModuleFolder over the platform's folder search and path
// map.
#include "core/path_helpers.h"

#include <cctype>
#include <vector>

#include "core/ascii_text.h"
#include "core/app_folders.h"
#include "core/qd_file_find.h"
#include "platform/file_attributes.h"
#include "platform/file_find.h"
#include "platform/folders.h"
#include "platform/path_map.h"

namespace {

// CString::Replace: every occurrence, left to right; an empty old text changes nothing.
void ReplaceAll(std::string& text, const std::string& old_text, const std::string& new_text) {
  // An empty text is found at every position, so without this test the loop below would never end.
  if (old_text.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(old_text, pos)) != std::string::npos) {
    text.replace(pos, old_text.size(), new_text);
    // Going on behind the inserted text keeps a new_text that contains old_text from being
    // replaced again.
    pos += new_text.size();
  }
}

std::string WithoutDashes(std::string text) {
  std::erase(text, '-');
  return text;
}

// atoi on a short slice: leading digits, 0 when there are none.
u16 SliceNumber(const std::string& text, std::size_t pos, std::size_t len) {
  unsigned value = 0;
  // The second bound lets a text shorter than the slice through: "7" with pos 0 and len 2 gives 7.
  for (std::size_t i = pos; i < pos + len && i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return static_cast<u16>(value);
}

}  // namespace

BOOL PathExists(const std::string& path) {
  plat::FileFind find;
  return find.First(path, nullptr) ? TRUE : FALSE;
}

// Tries the longest tail first. With folder "E:\" and path "D:\Rec\a.dat" it tests "E:\Rec\a.dat",
// then "E:\a.dat"; after that no backslash is left and the result is empty.
std::string FindPathUnderFolder(const std::string& folder, const std::string& path) {
  std::string rest = path;
  for (;;) {
    std::size_t slash = rest.find('\\');
    if (slash == std::string::npos) return {};
    rest = rest.substr(slash + 1);
    std::string candidate = folder + rest;
    if (PathExists(candidate)) return candidate;
  }
}

BOOL BuildHostMediaPath(const std::string& host, const std::string& path, std::string* out) {
  if (out == nullptr || PathExists(path)) return FALSE;

  // A host other than "local" settles the answer alone: no later place is tried, and *out holds
  // the moved path even when the result is FALSE.
  if (!host.empty() && !EqualsNoCase(host, "local")) {
    std::string moved = path;
    std::string old_root;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
      std::size_t slash = path.find('\\', 2);
      // For "\\REC1\share\a.dat" the root is "\\REC1". Without a further backslash slash is npos
      // and the whole path is the root.
      old_root = path.substr(0, slash);
    } else {
      // The drive with its colon is the root: for host REC2, "D:\Rec\a.dat" becomes
      // "\\REC2\Rec\a.dat". An empty path gives an empty root, which ReplaceAll leaves alone.
      old_root = path.substr(0, 2);
    }
    ReplaceAll(moved, old_root, "\\\\" + host);
    *out = moved;
    return PathExists(*out);
  }

  const std::string& program = g_strProgramFolder;
  if (!g_strUncHostPrefix.empty()) {
    // The colon is dropped and the drive letter becomes a folder: "D:\Rec\a.dat" gives
    // "D\Rec\a.dat". The offset falls back to 1 so that a one-character path stays in range.
    std::string rel = path.empty() ? std::string() : path.substr(0, 1) + path.substr(path.size() >= 2 ? 2 : 1);
    *out = g_strUncHostPrefix + rel;
    if (PathExists(*out)) return TRUE;
    *out = FindPathUnderFolder(g_strUncHostPrefix, rel);
    // Once a UNC prefix is set, the places further down are not tried; a failed search leaves *out
    // empty.
    return out->empty() ? FALSE : TRUE;
  }

  const bool program_on_drive = program.size() >= 2 && program[0] != '\\' && program[1] != '\\';
  // On the same drive the moved path would be the one already found missing. The test for an empty
  // path protects substr(1) below, which throws on an empty string.
  if (program_on_drive && !EqualsNoCase(program.substr(0, 3), path.substr(0, 3)) && !path.empty()) {
    std::string moved = program.substr(0, 1) + path.substr(1);
    if (PathExists(moved)) {
      *out = moved;
      return TRUE;
    }
  }

  // The program folder itself: camera\day\file when both folders are known,
  // else the bare file name.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // The bound is <= so that an empty path or one ending in a backslash still adds a last, empty
  // part; parts.back() needs at least one.
  while (pos <= path.size()) {
    std::size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  // parts: the drive or the empty start of a UNC path first, then the folders,
  // then the file name.
  std::size_t first_folder = 1;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') first_folder = 3;  // "", "", host
  const std::string file = parts.back();
  std::string day, camera;
  // The size tests keep a drive or host from being taken for a folder.
  // "D:\Cam1\2024-01-31\12-30.dat" has four parts, giving day "2024-01-31" and camera "Cam1";
  // "D:\2024-01-31\12-30.dat" has three, so camera stays empty and the bare file name is used.
  if (parts.size() >= first_folder + 2) day = parts[parts.size() - 2];
  if (parts.size() >= first_folder + 3) camera = parts[parts.size() - 3];
  if (!day.empty() && !camera.empty()) {
    std::string candidate = program + camera + "\\" + day + "\\" + file;
    if (PathExists(candidate)) {
      *out = candidate;
      return TRUE;
    }
  }
  *out = program + file;
  return TRUE;
}

// Recurses one level only: the top call passes each subfolder's title as dateName, and a call with
// a dateName skips folders. Only the top call clears out, or each date folder would wipe the
// results of the one before.
void FindFilesByDate(const char* folder, const char* dateName, std::vector<std::string>* out,
                     const QD_TimeRange* range) {
  if (folder == nullptr || out == nullptr) return;
  const bool top = dateName == nullptr;
  if (top) out->clear();
  const std::string date = top ? std::string() : std::string(dateName);
  std::string search = folder;
  if (search.empty() || search.back() != '\\') search += '\\';
  search += top ? "*.*" : "*.dat";

  QDFileFind find;
  BOOL working = find.FindFile(search.c_str(), 0);
  while (working) {
    // Comes before the getters because it moves to the entry handled in this round. Its result
    // governs only the next round, so the last entry is still handled.
    working = find.FindNextFile();
    if (find.IsDots()) continue;
    if (find.IsDirectory()) {
      if (top) FindFilesByDate(find.GetFilePath().c_str(), WithoutDashes(find.GetFileTitle()).c_str(), out, range);
      continue;
    }
    const std::string time_text = WithoutDashes(find.GetFileTitle());
    if (range != nullptr) {
      QD_Time probe;
      probe.ParseDate(date, false);
      probe.wHour = SliceNumber(time_text, 0, 2);
      // The last two characters are the minute: "1230" gives hour 12 and minute 30. A title
      // shorter than two characters starts at 0, since the subtraction would wrap around.
      probe.wMinute = SliceNumber(time_text, time_text.size() >= 2 ? time_text.size() - 2 : 0, 2);
      probe.wSecond = 0;
      probe.wMilliseconds = 0;
      if (!range->Contains(probe)) continue;
    }
    out->push_back(date + time_text);
  }
}

BOOL DirectoryExists(const char* path, BOOL /*restore*/, int bufSize, char* previousFolder) {
  if (path == nullptr || path[0] == '\0') return FALSE;
  // Filled before path is tested, so the caller gets the current folder even when the result is
  // FALSE.
  if (previousFolder != nullptr && bufSize > 0) {
    std::string current = plat::CurrentFolder();
    // Strictly greater, to leave room for the terminating zero: "C:\Data" has 7 characters and
    // needs a bufSize of 8.
    if (!current.empty() && static_cast<std::size_t>(bufSize) > current.size()) {
      CopyToField(previousFolder, static_cast<std::size_t>(bufSize), current.c_str());
    }
  }
  return plat::FolderCanBeEntered(path) ? TRUE : FALSE;
}

void GetModuleFolder(void* module, std::string& out) {
  out.clear();
  auto folder = plat::ModuleFolder(module);
  if (folder) out = plat::ToWindowsPath(*folder);
}
