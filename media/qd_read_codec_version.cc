// The codec discovery: the depth-first folder scan, the Drivers32 read with the
// load-library folder, and the packed file version of a codec module.
#include "media/qd_read_codec_version.h"

#include <cstring>
#include <optional>

#include "core/app_folders.h"
#include "core/qd_file.h"
#include "core/qd_file_find.h"
#include "core/utils.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/module_version.h"
#include "platform/path_map.h"

namespace {

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// True when the subfolder `name` of a folder whose canonical native path is
// `parent` is a folder of its own there, not a symbolic link to some other place.
bool IsRealSubfolder(const std::string& parent, const std::string& name, const std::string& child_windows) {
  const auto child = plat::CanonicalPath(child_windows);
  if (!child) return false;
  const std::string expected = parent == "/" ? "/" + name : parent + "/" + name;
  return *child == expected;
}

}  // namespace

QD_Time LocalTimeOfFileTime(i64 unix_seconds) {
  QD_Time t;
  if (unix_seconds == 0) return t;
  const plat::LocalTime local = plat::LocalTimeFromUnixSeconds(unix_seconds);
  t.wYear = local.year;
  t.wMonth = local.month;
  t.wDayOfWeek = local.day_of_week;
  t.wDay = local.day;
  t.wHour = local.hour;
  t.wMinute = local.minute;
  t.wSecond = local.second;
  t.wMilliseconds = 0;
  return t;
}

QD_ReadCodecVersion::QD_ReadCodecVersion() { Close(); }

QD_ReadCodecVersion::~QD_ReadCodecVersion() { QD_ReadCodecVersion::Close(); }

BOOL QD_ReadCodecVersion::IsWow64Process() const { return IsWow64(); }

void QD_ReadCodecVersion::Close() {
  if (keyOpen) {
    drivers32Key.Close();
    keyOpen = FALSE;
  }
  loadLibFolder.clear();
  table.Reset();
}

BOOL QD_ReadCodecVersion::Open(BOOL useLoadLib, const char* folder) {
  Close();
  if (folder != nullptr && folder[0] != '\0') {
    ScanCodecFolder(folder);
    if (useLoadLib) ScanCodecFolder(g_strProgramFolder + kLoadLibSubfolder);
    return TRUE;
  }
  const char* subkey = IsWow64Process() ? kDrivers32KeyWow64 : kDrivers32Key;
  if (!drivers32Key.Open(plat::RegistryRoot::kLocalMachine, subkey)) return FALSE;
  keyOpen = TRUE;
  ReadDrivers32(useLoadLib);
  return TRUE;
}

i32 QD_ReadCodecVersion::GetFileVersionNumber(const std::string& path) {
  plat::ModuleVersion v;
  if (path.empty() || !plat::ReadModuleVersion(path, &v)) return 0;
  return static_cast<i32>(v.parts[0]) * 1000 + static_cast<i32>(v.parts[1]) * 100 +
         static_cast<i32>(v.parts[2]) * 10 + static_cast<i32>(v.parts[3]);
}

BOOL QD_ReadCodecVersion::QueryPathValue(const std::string& valueName, std::string& out) {
  out.clear();
  if (valueName.empty() || !keyOpen) return FALSE;
  const auto value = drivers32Key.QueryValue(valueName);
  if (!value) return FALSE;
  if (value->type != plat::RegistryType::kString && value->type != plat::RegistryType::kExpandString) return FALSE;
  if (value->text.size() + 1 > kMaxPath || value->text.find('\0') != std::string::npos) return FALSE;
  out = value->text;
  if (IsWow64Process()) {
    const std::string candidate = ReplaceAll(LowerAscii(out), "system32", "syswow64");
    if (QD_File::GetFileAttribute(candidate.c_str()) != plat::kInvalidFileAttributes) out = candidate;
  }
  return TRUE;
}

void QD_ReadCodecVersion::ScanCodecFolder(const std::string& folder) { ScanCodecFolderAt(folder, 0); }

void QD_ReadCodecVersion::ScanCodecFolderAt(const std::string& folder, int depth) {
  if (depth > kMaxCodecScanDepth) {
    plat::DebugLog("codec scan: %s lies deeper than %d folders, passed over", folder.c_str(), kMaxCodecScanDepth);
    return;
  }
  const bool ends_in_separator = !folder.empty() && folder.back() == '\\';
  const std::string pattern = folder + (ends_in_separator ? "*.*" : "\\*.*");
  QDFileFind find;
  BOOL working = find.FindFile(pattern.c_str());
  if (!working) return;
  std::optional<std::string> parent;  // canonical native path of this folder, made when first needed
  while (working) {
    working = find.FindNextFile();
    if (!find.HasFound() || find.IsDots()) continue;
    const std::string full = find.GetFilePath();
    if (find.IsDirectory()) {
      if (!parent) parent = plat::CanonicalPath(find.GetRoot()).value_or(std::string());
      if (parent->empty() || !IsRealSubfolder(*parent, find.GetFileName(), full)) {
        plat::DebugLog("codec scan: %s is a link to another folder, not followed", full.c_str());
        continue;
      }
      ScanCodecFolderAt(full, depth + 1);
      continue;
    }
    ConsiderFile(full);
  }
}

void QD_ReadCodecVersion::ConsiderFile(const std::string& full_path) {
  // Only a copy is upper-cased, for the name test; every read uses the path as found.
  const std::string upper = UpperAscii(full_path);
  int index = -1;
  for (int i = 0; i < kCodecEntryCount; ++i) {
    if (upper.find(kCodecLibraries[i].file_name) != std::string::npos) {
      index = i;
      break;
    }
  }
  if (index < 0) return;
  plat::FileStatus status;
  if (!QD_File::GetStatus(full_path.c_str(), status)) return;
  const i32 v = GetFileVersionNumber(full_path);
  const QD_Time written = LocalTimeOfFileTime(status.mtime);
  if (v > table.version[index] || (v > 0 && v == table.version[index] && written > table.modified[index])) {
    FillEntry(index, status, full_path, v);
  }
}

void QD_ReadCodecVersion::FillEntry(int index, const plat::FileStatus& record, const std::string& path, i32 version) {
  table.version[index] = version;
  table.fileSize[index] = static_cast<u32>(record.size);
  table.path[index] = path;
  table.modified[index] = LocalTimeOfFileTime(record.mtime);
}

void QD_ReadCodecVersion::ReadDrivers32(BOOL preferLoadLib) {
  if (QueryPathValue(kLoadLibPathValue, loadLibFolder) && !loadLibFolder.empty() && loadLibFolder.back() != '\\') {
    loadLibFolder += '\\';
  }
  for (int index : kDrivers32FillOrder) {
    const CodecLibraryInfo& info = kCodecLibraries[index];
    plat::FileStatus record;
    bool found = false;
    if (preferLoadLib) found = FindLibraryInLoadLibFolder(info.base_name, info.try_debug_name, record);
    if (!found) found = FindLibraryByValues(info.values, info.value_count, record);
    if (!found) record.full_name[0] = '\0';
    if (record.full_name[0] == '\0') {
      table.ResetEntry(index);
      continue;
    }
    const std::string path(record.full_name, strnlen(record.full_name, sizeof(record.full_name)));
    FillEntry(index, record, path, GetFileVersionNumber(path));
  }
}

BOOL QD_ReadCodecVersion::FindLibraryByValues(const char* const* names, int count, plat::FileStatus& record) {
  if (names == nullptr) return FALSE;
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr) continue;
    std::string value;
    if (QueryPathValue(names[i], value) && QD_File::GetStatus(value.c_str(), record)) return TRUE;
  }
  return FALSE;
}

BOOL QD_ReadCodecVersion::FindLibraryInLoadLibFolder(const char* baseName, BOOL tryDebugName,
                                                     plat::FileStatus& record) {
  if (loadLibFolder.empty() || baseName == nullptr) return FALSE;
  const std::string plain = loadLibFolder + baseName + ".dll";
  if (QD_File::GetStatus(plain.c_str(), record)) return TRUE;
  if (!tryDebugName) return FALSE;
  const std::string debug = loadLibFolder + baseName + "D.dll";
  return QD_File::GetStatus(debug.c_str(), record);
}
