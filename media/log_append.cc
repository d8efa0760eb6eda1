// The log folders of the writers and of the viewers, the year file names, the
// has-log-files test and the append of one logged action.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/app_folders.h"
#include "core/path_helpers.h"
#include "core/qd_file_find.h"
#include "media/log_files.h"
#include "platform/file_attributes.h"
#include "platform/folder_tree.h"
#include "platform/native_file.h"
#include "platform/profile.h"
#include "platform/sleep.h"

namespace {

std::atomic<u32> g_new_file_pause_ms{500};

// [MDB] "Location" of "QenMulti.ini" in the Windows folder, at most 259 characters.
std::string MdbLocation() {
  std::string value = plat::GetProfileString(g_strWindowsFolder + "QenMulti.ini", "MDB", "Location", "");
  if (value.size() > kMaxPath - 1) value.resize(kMaxPath - 1);
  return value;
}

std::string DataBaseUnder(const std::string& folder) {
  if (!folder.empty() && folder.back() == '\\') return folder + "DataBase\\";
  return folder + "\\DataBase\\";
}

template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  if (text == nullptr) return;
  size_t n = 0;
  while (n < N - 1 && text[n] != '\0') ++n;
  std::memcpy(field, text, n);
}

template <size_t N>
void CopyStamp(char (&field)[N], const QD_Time& time) {
  const std::string stamp = time.ToText();
  CopyText(field, stamp.c_str());
}

}  // namespace

void SetLogNewFilePauseForTesting(u32 ms) { g_new_file_pause_ms.store(ms); }

const char* LogFilePrefix(int kind) {
  switch (kind) {
    case 0: return "Backup";
    case 1: return "Delete";
    case 2: return "Merge";
    default: return nullptr;
  }
}

std::string LogFilePath(const std::string& folder, LogKind kind, int year) {
  const char* prefix = LogFilePrefix(static_cast<int>(kind));
  if (prefix == nullptr) return std::string();
  return folder + prefix + std::to_string(year) + ".log";
}

std::string LogWriteFolder(LogKind kind, u32 serverMode, bool* skip) {
  if (skip != nullptr) *skip = false;
  std::string folder;
  if (serverMode == 0) {
    const std::string location = MdbLocation();
    if (!location.empty()) folder = DataBaseUnder(location);
  }
  if (folder.empty()) {
    // A program folder on a medium that cannot be written (the original's
    // CD-ROM test) makes backup and merge logging a silent success.
    if (kind != LogKind::kDelete && g_strProgramFolder.size() >= 2 &&
        plat::IsOnReadOnlyMedium(g_strProgramFolder)) {
      if (skip != nullptr) *skip = true;
      return std::string();
    }
    folder = g_strProgramFolder + "DataBase\\";
  }
  if (!DirectoryExists(folder.c_str(), TRUE, 0, nullptr)) plat::CreateFolderTree(folder);
  return folder;
}

std::string GetDataBaseFolder(u32 choice) {
  if (choice != 0) {
    const std::string folder = g_strProgramFolder + "DataBase\\";
    return DirectoryExists(folder.c_str(), TRUE, 0, nullptr) ? folder : g_strProgramFolder;
  }
  const std::string location = MdbLocation();
  if (location.empty()) return g_strProgramFolder + "DataBase\\";
  return DataBaseUnder(location);
}

BOOL LogFilesExist(int kind, u32 choice) {
  const char* prefix = LogFilePrefix(kind);
  if (prefix == nullptr) return FALSE;
  const std::string pattern = GetDataBaseFolder(choice) + prefix + "????.log";
  QDFileFind find;
  BOOL working = find.FindFile(pattern.c_str(), 0);
  while (working) {
    working = find.FindNextFile();
    if (!find.IsDots() && !find.IsDirectory()) return TRUE;
  }
  return FALSE;
}

BOOL AppendLogAction(LogKind kind, u32 serverMode, const LogAction& action) {
  if (kind != LogKind::kBackup && kind != LogKind::kDelete && kind != LogKind::kMerge) return FALSE;
  // The year names the file: only a number of four digits at most reaches the path.
  const int year = action.selected.wYear;
  if (year > 9999) return FALSE;
  bool skip = false;
  const std::string folder = LogWriteFolder(kind, serverMode, &skip);
  if (skip) return TRUE;
  if (folder.empty()) return FALSE;
  const std::string path = LogFilePath(folder, kind, year);
  plat::FileStatus status;
  const bool existed = plat::GetFileStatus(path, &status);

  std::unique_ptr<LogFileBase> file;
  if (kind == LogKind::kBackup) file = std::make_unique<BackupLogFile>();
  else if (kind == LogKind::kDelete) file = std::make_unique<DeleteLogFile>();
  else file = std::make_unique<MergeLogFile>();
  if (!file->Open(path, TRUE)) return FALSE;

  LogFileRecord rec;
  CopyStamp(rec.selectedTime, action.selected);
  CopyStamp(rec.startTime, action.start);
  CopyStamp(rec.endTime, action.end);
  CopyText(rec.userId, action.userId);
  if (kind != LogKind::kDelete) CopyText(rec.target, action.target);
  rec.cameraMask = action.cameraMask;
  rec.value1 = action.value1;
  rec.value2 = kind == LogKind::kBackup ? action.value2 : 0;
  const BOOL written = file->AppendRecord(&rec);
  if (written && kind != LogKind::kMerge) file->Flush();
  file->Close();
  if (!written) return FALSE;
  if (!existed) {
    const u32 pause = g_new_file_pause_ms.load();
    if (pause > 0) plat::SleepMilliseconds(pause);
  }
  return TRUE;
}
