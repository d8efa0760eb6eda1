// QD_File: every file of the system is read and written through it. It stands
// on the platform's NativeFile and turns every failure into a 0, empty or false
// result, so that stores and handlers can run on damaged or vanished recordings.
#pragma once

#include <string>

#include "core/dmipc_interface.h"
#include "core/qd_types.h"
#include "platform/file_attributes.h"
#include "platform/native_file.h"

// One open file, owned by one owner at a time (stores and handlers serialise
// access with their own locks). The in-use notifier is not owned: it must outlive
// the file or be gone only after Close. Closed by the destructor.
class QD_File {
 public:
  // The framework's open flags.
  static constexpr u32 modeRead = plat::kOpenRead;
  static constexpr u32 modeWrite = plat::kOpenWrite;
  static constexpr u32 modeReadWrite = plat::kOpenReadWrite;
  static constexpr u32 shareCompat = plat::kOpenShareCompat;
  static constexpr u32 shareExclusive = plat::kOpenShareExclusive;
  static constexpr u32 shareDenyWrite = plat::kOpenShareDenyWrite;
  static constexpr u32 shareDenyRead = plat::kOpenShareDenyRead;
  static constexpr u32 shareDenyNone = plat::kOpenShareDenyNone;
  static constexpr u32 modeNoInherit = plat::kOpenNoInherit;
  static constexpr u32 modeCreate = plat::kOpenCreate;
  static constexpr u32 modeNoTruncate = plat::kOpenNoTruncate;
  static constexpr u32 typeText = plat::kOpenTypeText;
  static constexpr u32 typeBinary = plat::kOpenTypeBinary;
  static constexpr u32 osNoBuffer = plat::kOpenNoBuffer;
  static constexpr u32 osWriteThrough = plat::kOpenWriteThrough;
  static constexpr u32 osRandomAccess = plat::kOpenRandomAccess;
  static constexpr u32 osSequentialScan = plat::kOpenSequentialScan;
  enum SeekPosition : u32 { begin = 0, current = 1, end = 2 };

  explicit QD_File(DMIPCInterface* notifier = nullptr);
  virtual ~QD_File();
  QD_File(const QD_File&) = delete;
  QD_File& operator=(const QD_File&) = delete;

  // Opens path (Windows form) with the framework's flags, e.g. 0x8000 read,
  // 0x8002 read and write, 0x9001 create and write. A file already open is closed
  // first. On success the notifier is kept and the drive text is the path's first
  // character. A null path gives 0.
  virtual BOOL SafeOpen(const char* path, u32 open_flags, DMIPCInterface* notifier);
  BOOL IsOpen() const;
  virtual void Close();

  // *got := bytes read; true when at least one byte was read.
  virtual BOOL ReadCount(void* buf, u32 count, u32* got);
  virtual u32 Read(void* buf, u32 count);  // bytes read, 0 on failure
  virtual BOOL ReadExact(void* buf, u32 count);
  // Writes all count bytes; 0 on any failure (a full disk included).
  virtual BOOL WriteBuf(const void* buf, u32 count);
  virtual BOOL Write(const void* buf, u32 count);

  virtual u64 GetLength();    // 0 on failure
  virtual u64 GetPosition();  // 0 on failure
  // from: 0 begin, 1 current, 2 end. The new position, 0 on failure.
  virtual u64 SeekLocked(const i64* offset, u32 from);
  virtual void SeekToBeginLocked();
  virtual u64 SeekToEndLocked();
  // Seeks (offset, from), which must succeed and land exactly on
  // *expected_position, then reads exactly count bytes.
  virtual BOOL ReadAt(const i64* offset, const u64* expected_position, u32 from, u32 count, void* buf);

  BOOL SetLength(u64 length);
  BOOL Flush();

  // The opened path in Windows form, its name and its title; empty when closed.
  virtual std::string GetFileName() const;
  virtual std::string GetFileTitle() const;
  virtual std::string GetFilePath() const;

  // errno of the last failed open (0 after a successful one).
  int OpenError() const { return open_error_; }
  // The platform file, for the media readers that stream from it.
  plat::NativeFile& native() { return file_; }

  // Static calls on a path; a null path fails at once.
  static BOOL GetStatus(const char* path, plat::FileStatus& status);
  static BOOL SetStatus(const char* path, const plat::FileStatus& status);
  static u32 GetFileAttribute(const char* path);  // plat::kInvalidFileAttributes on failure
  static BOOL SetFileAttribute(const char* path, u32 attributes);
  static BOOL GetFileAttributeEx(const char* path, plat::FileAttributeData* data);

 private:
  // Brackets one platform call with the in-use notices.
  class Notice;

  plat::NativeFile file_;
  DMIPCInterface* notifier_;  // not owned; may be null
  char drive_text_[2] = {};
  int open_error_ = 0;
};
