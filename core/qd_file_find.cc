// QDFileFind: the framework's look-ahead search over plat::FileFind.
#include "core/qd_file_find.h"

#include "core/path_helpers.h"
#include "platform/file_attributes.h"
#include "platform/native_file.h"

// Serves a search that stays one entry ahead: the getters read found_ alone, while next_ holds the
// entry fetched but not yet shown. They therefore give empty results between FindFile and the
// first FindNextFile. Paths join the found name to the folder kept by find_, and Close drops both
// entries along with the search.
QDFileFind::~QDFileFind() { Close(); }

void QDFileFind::Close() {
  find_.Close();
  found_.reset();
  next_.reset();
}

BOOL QDFileFind::FindFile(const char* pattern, u32 /*reserved*/) {
  Close();
  more = FALSE;
  if (pattern == nullptr) return FALSE;
  plat::FoundEntry first;
  if (!find_.First(pattern, &first)) {
    Close();
    return FALSE;
  }
  next_ = std::move(first);
  return TRUE;
}

// With a.dat and b.dat, the first call shows a.dat and returns TRUE, the second shows b.dat and
// returns FALSE, and a third leaves nothing found.
BOOL QDFileFind::FindNextFile() {
  found_ = std::move(next_);
  // A moved-from optional still counts as holding a value, so without this reset the call after
  // the last entry would show a hollow one.
  next_.reset();
  BOOL result = FALSE;
  if (found_ && find_.IsOpen()) {
    plat::FoundEntry entry;
    if (find_.Next(&entry)) {
      next_ = std::move(entry);
      result = TRUE;
    }
  }
  more = result;
  return result;
}

u32 QDFileFind::CheckFoundItem() {
  // An entry with another behind it is reported as 1 without being checked; the tests below see
  // only the last one.
  if (FindNextFile()) return 1;
  if (!found_) return 65535;
  if (found_->IsDots()) return 0;
  const std::string path = GetFilePath();
  if (found_->IsDirectory()) {
    return DirectoryExists(path.c_str(), TRUE, 0, nullptr) ? 0 : 65535;
  }
  return plat::GetFileAttributes(path) != plat::kInvalidFileAttributes ? 0 : 65535;
}

std::string QDFileFind::GetFileName() const { return found_ ? found_->name : std::string(); }

std::string QDFileFind::GetFileTitle() const { return found_ ? plat::WindowsFileTitle(found_->name) : std::string(); }

std::string QDFileFind::GetFilePath() const { return found_ ? find_.Folder() + found_->name : std::string(); }

std::string QDFileFind::GetRoot() const { return find_.IsOpen() ? find_.Folder() : std::string(); }

BOOL QDFileFind::IsDots() const { return (found_ && found_->IsDots()) ? TRUE : FALSE; }

BOOL QDFileFind::IsDirectory() const { return MatchesMask(plat::kFileAttributeDirectory); }

BOOL QDFileFind::IsReadOnly() const { return MatchesMask(plat::kFileAttributeReadOnly); }

BOOL QDFileFind::IsHidden() const { return MatchesMask(plat::kFileAttributeHidden); }

BOOL QDFileFind::IsSystem() const { return MatchesMask(plat::kFileAttributeSystem); }

BOOL QDFileFind::IsArchived() const { return MatchesMask(plat::kFileAttributeArchive); }

// One shared bit is enough for a match, and a mask of 0 never matches.
BOOL QDFileFind::MatchesMask(u32 mask) const { return (found_ && (found_->attributes & mask) != 0) ? TRUE : FALSE; }

u32 QDFileFind::GetAttributes() const { return found_ ? found_->attributes : 0; }

u64 QDFileFind::GetLength() const { return found_ ? found_->size : 0; }

u64 QDFileFind::GetCreationTime() const { return found_ ? found_->creation_time : 0; }

u64 QDFileFind::GetLastAccessTime() const { return found_ ? found_->last_access_time : 0; }

u64 QDFileFind::GetLastWriteTime() const { return found_ ? found_->last_write_time : 0; }
