// QDFileFind: folder searches with the framework's look-ahead (find-first
// fetches the first entry, each find-next moves it in and fetches the one after),
// over plat::FileFind, with failure results instead of exceptions.
#pragma once

#include <optional>
#include <string>

#include "core/qd_types.h"
#include "platform/file_find.h"

// A search owned by one owner at a time; the destructor closes it.
//
//   QDFileFind find;
//   BOOL working = find.FindFile("D:\\Rec\\*.dat", 0);
//   while (working) { working = find.FindNextFile(); use(find.GetFilePath()); }
class QDFileFind {
 public:
  QDFileFind() = default;
  virtual ~QDFileFind();
  QDFileFind(const QDFileFind&) = delete;
  QDFileFind& operator=(const QDFileFind&) = delete;

  // Starts a search on a Windows pattern; 0 when nothing matches. A null pattern
  // gives 0 (there is no current folder to search).
  virtual BOOL FindFile(const char* pattern, u32 reserved = 0);
  // Moves the fetched entry in as the found one; the result (also kept in `more`)
  // says whether another entry follows. After the last entry has been moved in,
  // a further call leaves no found entry.
  virtual BOOL FindNextFile();
  // Advances like FindNextFile; 1 when more entries follow; for the last entry 0
  // when it is "." or "..", a folder that DirectoryExists finds or a file whose
  // attributes can be read, else 65535.
  virtual u32 CheckFoundItem();
  void Close();

  BOOL more = FALSE;  // the result of the last find-next step

  // The found entry; empty texts, 0 or false when there is none.
  std::string GetFileName() const;
  std::string GetFileTitle() const;  // the name without its extension
  std::string GetFilePath() const;   // folder + name, Windows form
  std::string GetRoot() const;       // the searched folder with a trailing backslash
  BOOL IsDots() const;
  BOOL IsDirectory() const;
  BOOL IsReadOnly() const;
  BOOL IsHidden() const;
  BOOL IsSystem() const;
  BOOL IsArchived() const;
  BOOL MatchesMask(u32 mask) const;
  u32 GetAttributes() const;
  u64 GetLength() const;
  u64 GetCreationTime() const;  // FILETIME
  u64 GetLastAccessTime() const;
  u64 GetLastWriteTime() const;
  BOOL HasFound() const { return found_.has_value() ? TRUE : FALSE; }

 private:
  plat::FileFind find_;
  std::optional<plat::FoundEntry> found_;
  std::optional<plat::FoundEntry> next_;
};
