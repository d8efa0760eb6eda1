// The backup, delete and merge log files: one file per kind and year
// ("Backup2024.log", "Delete2024.log", "Merge2024.log"), a 264-byte zero header,
// then records back to back. The in-memory record, the on-disk versions, the file
// objects that read and append them, the log folders and the append of one action.
#pragma once

#include <cstddef>
#include <string>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "platform/append_file.h"
#include "platform/native_file.h"

// One logged action, the same for the three kinds (zero-filled on construction).
struct LogFileRecord {
  u64 cameraMask;         // bit n-1 = camera n (1..64)
  u32 value1;             // backup: log-database files; delete: files; merge: audio value
  u32 value2;             // backup: object-index files; else 0
  char selectedTime[20];  // 17-digit stamp YYYYMMDDhhmmssmmm, terminated
  char startTime[20];
  char endTime[20];
  char userId[40];        // who did it
  char target[260];       // backup and merge: where the copy went; delete: empty
  LogFileRecord();
};
static_assert(sizeof(LogFileRecord) == 376, "LogFileRecord is 376 bytes");
static_assert(offsetof(LogFileRecord, selectedTime) == 16 && offsetof(LogFileRecord, userId) == 76 &&
              offsetof(LogFileRecord, target) == 116);

// The file header: u32 0, then 260 zero bytes.
struct LogFileHeader {
  u32 first;
  u8 zero[260];
};
static_assert(sizeof(LogFileHeader) == 264, "LogFileHeader is 264 bytes");

enum class LogKind : int { kBackup = 0, kDelete = 1, kMerge = 2 };

// On-disk record sizes, the 4-byte version word included.
//   backup  version 2 (written) 380: u32 2, u64 mask, u32 value1, u32 value2, 3 x char[20] times,
//                                    char[40] user, char[260] target
//           version 1 (read)    376: u32 1, u32 mask (cameras 1-32), value1, value2, times, user, target
//           version 0 (read)    628: u32 0, u32 mask, times, user, target, 260 bytes ignored
//   delete and merge
//           version 1 (written) 376: u32 1, u32 value1, u64 mask, times, user, target
//           version 0 (read)    372: u32 0, u32 value1, u32 mask, times, user, target
inline constexpr u32 kBackupLogVersion = 2;
inline constexpr u32 kDeleteLogVersion = 1;
inline constexpr u32 kBackupRecordBytes = 380;
inline constexpr u32 kDeleteRecordBytes = 376;
// The longest record of any version (backup version 0).
inline constexpr u32 kLogRecordMaxBytes = 628;

// A log file of one kind, opened for reading or for appending. Not copyable;
// the destructor closes it. One object serves one thread; appenders of the same
// file in other objects, threads or processes never interleave (each record is
// one locked write at the end, see plat::AppendFile).
class LogFileBase {
 public:
  virtual ~LogFileBase();
  LogFileBase(const LogFileBase&) = delete;
  LogFileBase& operator=(const LogFileBase&) = delete;

  // 0 when already open. For writing: opens the file, making it (with its header)
  // when missing. For reading: opens an existing file and reads its header (a
  // short header does not keep it from opening).
  virtual BOOL Open(const std::string& path, BOOL forWrite);
  // The next record into `rec`: 0 at the end of the file (fewer than 4 bytes
  // left), for a version this kind does not have, or when not open for reading.
  // A record cut short by the end of the file still gives 1 with the missing
  // bytes left as they were in `rec`, and counts in cut_records(). Every text
  // field is terminated within its width afterwards.
  virtual BOOL ReadRecord(LogFileRecord* rec);
  // Appends the record in the current version of the kind as one write. 0 when
  // not open for writing or when the write fails (nothing of it stays in the file).
  virtual BOOL AppendRecord(const LogFileRecord* rec);
  virtual void Flush();
  virtual void Close();

  BOOL isOpen() const { return is_open_ ? TRUE : FALSE; }
  const LogFileHeader& header() const { return header_; }
  // Records read that the end of the file cut short (their missing bytes unread).
  u32 cut_records() const { return cut_records_; }
  // errno of the last failed open or append (0 after a success).
  int last_error() const { return last_error_; }
  LogKind kind() const { return kind_; }

 protected:
  explicit LogFileBase(LogKind kind);

 private:
  const LogKind kind_;
  bool is_open_ = false;
  bool for_write_ = false;
  LogFileHeader header_{};
  plat::NativeFile reader_;
  plat::AppendFile writer_;
  u32 cut_records_ = 0;
  int last_error_ = 0;
};

class BackupLogFile : public LogFileBase {
 public:
  BackupLogFile() : LogFileBase(LogKind::kBackup) {}
};
class DeleteLogFile : public LogFileBase {
 public:
  DeleteLogFile() : LogFileBase(LogKind::kDelete) {}

 protected:
  explicit DeleteLogFile(LogKind kind) : LogFileBase(kind) {}
};
// Merge logs share the delete logs' format.
class MergeLogFile : public DeleteLogFile {
 public:
  MergeLogFile() : DeleteLogFile(LogKind::kMerge) {}
};

// The bytes of a record in the version written today (380 backup, 376 else).
u32 EncodeLogRecord(LogKind kind, const LogFileRecord& rec, u8* out, u32 size);

// --- Folders, names and the append of one action ------------------------------------

// "Backup", "Delete", "Merge"; null for another kind.
const char* LogFilePrefix(int kind);
// folder + prefix + year + ".log" ("Backup2024.log").
std::string LogFilePath(const std::string& folder, LogKind kind, int year);

// The folder the writers use (with a trailing backslash). serverMode 0: [MDB]
// "Location" of "QenMulti.ini" + "DataBase\"; otherwise, or when that is empty,
// the program folder + "DataBase\". Empty when backup or merge logging is to be
// skipped because the program folder lies on a read-only medium and no
// Location is set (then *skip is true). The folder is created when missing.
std::string LogWriteFolder(LogKind kind, u32 serverMode, bool* skip);

// The folder the viewers and the has-log-files test read: choice non-zero: the
// program folder + "DataBase\" (the program folder when that does not exist);
// choice 0: [MDB] "Location" + "DataBase\" (program folder + "DataBase\" when
// empty).
std::string GetDataBaseFolder(u32 choice);

// Whether a log file of the kind ("Backup????.log", ...) lies in the folder of
// GetDataBaseFolder(choice); 0 for a kind other than 0, 1, 2.
BOOL LogFilesExist(int kind, u32 choice);

// The fields of one logged action as the log commands give them.
struct LogAction {
  const char* userId = nullptr;  // null = empty; cut to 39 characters
  const char* target = nullptr;  // backup and merge; null = empty; cut to 259
  u32 value1 = 0;
  u32 value2 = 0;                // backup only
  u64 cameraMask = 0;
  QD_Time selected;              // its year chooses the file
  QD_Time start;
  QD_Time end;
};

// Appends one record of the kind to the year file in the writers' folder for
// serverMode. 1 when written (or skipped for a read-only program folder, as
// backup and merge logging does); 0 when the file cannot be opened or created,
// the selected time has no year in 0..9999, or the write fails. A new file makes
// the call pause 500 ms before it returns.
BOOL AppendLogAction(LogKind kind, u32 serverMode, const LogAction& action);

// For tests: the pause after creating a year file (default 500 ms).
void SetLogNewFilePauseForTesting(u32 ms);
