// QD_File over plat::NativeFile: failure values instead of exceptions, and the
// in-use notices around the calls that touch the file.
#include "core/qd_file.h"

// Wraps one platform file so that failures come back as plain values, and tells the notifier while
// the file is being touched. Reads, writes, seeks and position or length queries check that the
// file is open, then put a Notice on the stack; its constructor and destructor send the paired
// announcements however the function is left. SafeOpen supplies the notifier and drive text these
// use. Opening, closing, SetLength, Flush and the static path calls send none. ReadExact and
// ReadAt build on Read, which goes through ReadCount. No method takes a lock here, whatever its
// name says.
class QD_File::Notice {
 public:
  explicit Notice(const QD_File& file) : file_(file) {
    if (file_.notifier_ != nullptr) file_.notifier_->NotifyDriveAccess(file_.drive_text_, TRUE);
  }
  ~Notice() {
    if (file_.notifier_ != nullptr) file_.notifier_->NotifyDriveAccess(file_.drive_text_, FALSE);
  }
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

 private:
  // A reference, so a notice must end before its file does; it lives only inside one call.
  const QD_File& file_;
};

QD_File::QD_File(DMIPCInterface* notifier) : notifier_(notifier) {}

QD_File::~QD_File() { file_.Close(); }

BOOL QD_File::SafeOpen(const char* path, u32 open_flags, DMIPCInterface* notifier) {
  if (path == nullptr) return FALSE;
  // Closed before the attempt, so after a failed open the former file is gone too and the object
  // is closed.
  file_.Close();
  if (!file_.Open(path, open_flags, &open_error_)) return FALSE;
  // Replaces the constructor's notifier, also by null. A failed open leaves the old notifier and
  // drive text in place.
  notifier_ = notifier;
  drive_text_[0] = path[0];
  drive_text_[1] = '\0';
  return TRUE;
}

BOOL QD_File::IsOpen() const { return file_.IsOpen() ? TRUE : FALSE; }

void QD_File::Close() { file_.Close(); }

BOOL QD_File::ReadCount(void* buf, u32 count, u32* got) {
  // *got is cleared before the other checks, so the caller can read it after each failure except a
  // null got.
  if (got == nullptr) return FALSE;
  *got = 0;
  if (!file_.IsOpen() || buf == nullptr || count == 0) return FALSE;
  Notice notice(*this);
  u32 n = 0;
  if (!file_.Read(buf, count, &n)) n = 0;  // a read error counts as nothing read
  *got = n;
  // A short read still succeeds: asking for 100 bytes with 40 left gives TRUE and 40. ReadExact is
  // the call that insists on the full count.
  return n >= 1 ? TRUE : FALSE;
}

u32 QD_File::Read(void* buf, u32 count) {
  u32 got = 0;
  return ReadCount(buf, count, &got) ? got : 0;
}

// Without the count test, a request for 0 bytes would equal Read's failure value 0 and count as
// success, even on a closed file.
BOOL QD_File::ReadExact(void* buf, u32 count) { return (count != 0 && Read(buf, count) == count) ? TRUE : FALSE; }

BOOL QD_File::WriteBuf(const void* buf, u32 count) {
  if (!file_.IsOpen() || buf == nullptr || count == 0) return FALSE;
  Notice notice(*this);
  return file_.Write(buf, count) ? TRUE : FALSE;
}

BOOL QD_File::Write(const void* buf, u32 count) { return WriteBuf(buf, count); }

u64 QD_File::GetLength() {
  if (!file_.IsOpen()) return 0;
  Notice notice(*this);
  u64 length = 0;
  // An empty file gives 0 as well, so 0 alone does not prove a failure.
  return file_.GetLength(&length) ? length : 0;
}

u64 QD_File::GetPosition() {
  if (!file_.IsOpen()) return 0;
  Notice notice(*this);
  u64 position = 0;
  return file_.GetPosition(&position) ? position : 0;
}

u64 QD_File::SeekLocked(const i64* offset, u32 from) {
  if (!file_.IsOpen() || offset == nullptr) return 0;
  Notice notice(*this);
  u64 position = 0;
  return file_.Seek(*offset, from, &position) ? position : 0;
}

void QD_File::SeekToBeginLocked() {
  if (!file_.IsOpen()) return;
  Notice notice(*this);
  file_.Seek(0, plat::kSeekBegin, nullptr);
}

u64 QD_File::SeekToEndLocked() {
  if (!file_.IsOpen()) return 0;
  Notice notice(*this);
  u64 position = 0;
  return file_.Seek(0, plat::kSeekEnd, &position) ? position : 0;
}

BOOL QD_File::ReadAt(const i64* offset, const u64* expected_position, u32 from, u32 count, void* buf) {
  if (offset == nullptr || expected_position == nullptr) return FALSE;
  // A failed seek is a failure even when position 0 was expected (a bare
  // SeekLocked result of 0 cannot tell the two apart).
  if (!file_.IsOpen()) return FALSE;
  u64 position = 0;
  bool moved;
  {
    // The inner block ends this notice before Read sends its own, so the notifier sees two
    // separate pairs, not one nested in the other.
    Notice notice(*this);
    moved = file_.Seek(*offset, from, &position);
  }
  // On a wrong landing the file position has already moved and is not put back; seek again before
  // the next read.
  if (!moved || position != *expected_position) return FALSE;
  return (count != 0 && Read(buf, count) == count) ? TRUE : FALSE;
}

BOOL QD_File::SetLength(u64 length) { return file_.SetLength(length) ? TRUE : FALSE; }

BOOL QD_File::Flush() { return file_.Flush() ? TRUE : FALSE; }

std::string QD_File::GetFileName() const { return file_.IsOpen() ? file_.FileName() : std::string(); }

std::string QD_File::GetFileTitle() const { return file_.IsOpen() ? file_.FileTitle() : std::string(); }

std::string QD_File::GetFilePath() const { return file_.IsOpen() ? file_.FilePath() : std::string(); }

BOOL QD_File::GetStatus(const char* path, plat::FileStatus& status) {
  return (path != nullptr && plat::GetFileStatus(path, &status)) ? TRUE : FALSE;
}

BOOL QD_File::SetStatus(const char* path, const plat::FileStatus& status) {
  return (path != nullptr && plat::SetFileStatus(path, status)) ? TRUE : FALSE;
}

u32 QD_File::GetFileAttribute(const char* path) {
  // Failure is a special value and not 0, so callers must compare with it instead of testing for
  // zero.
  return path != nullptr ? plat::GetFileAttributes(path) : plat::kInvalidFileAttributes;
}

BOOL QD_File::SetFileAttribute(const char* path, u32 attributes) {
  return (path != nullptr && plat::SetFileAttributes(path, attributes)) ? TRUE : FALSE;
}

BOOL QD_File::GetFileAttributeEx(const char* path, plat::FileAttributeData* data) {
  return (path != nullptr && plat::GetFileAttributesEx(path, data)) ? TRUE : FALSE;
}
