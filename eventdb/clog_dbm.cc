// CLogDBM: path rules, the header mutex, access modes, the header check and
// correction, and the record reads, writes and appends of an event database file.
#include "eventdb/clog_dbm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/app_folders.h"
#include "core/path_helpers.h"
#include "core/qd_mutex.h"
#include "platform/file_attributes.h"
#include "platform/file_delete.h"
#include "platform/logger.h"
#include "platform/native_file.h"
#include "platform/profile.h"

namespace {

// The framework's open flags of the access modes.
constexpr u32 kFlagsReadOnly = QD_File::typeBinary | QD_File::modeRead;                                  // 0x8000
constexpr u32 kFlagsBackupReadWrite = QD_File::typeBinary | QD_File::shareDenyWrite | QD_File::modeReadWrite;  // 0x8022
constexpr u32 kFlagsLiveReadWrite = kFlagsBackupReadWrite | QD_File::modeNoTruncate;                     // 0xA022
constexpr u32 kFlagsLiveCreate = kFlagsLiveReadWrite | QD_File::modeCreate;                              // 0xB022
static_assert(kFlagsReadOnly == 0x8000 && kFlagsBackupReadWrite == 0x8022 && kFlagsLiveReadWrite == 0xA022 &&
              kFlagsLiveCreate == 0xB022);
// Appends open or create the file without ever truncating it.
constexpr u32 kFlagsAppend = QD_File::typeBinary | QD_File::modeCreate | QD_File::modeNoTruncate | QD_File::modeReadWrite;

std::atomic<u32> g_header_lock_wait_ms{kDefaultHeaderLockWaitMs};

std::string ToUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool NameStartsWith(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

// The leading decimal digits of a text (at most nine, so no overflow).
u32 LeadingNumber(const std::string& text) {
  u32 n = 0;
  for (std::size_t i = 0; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + static_cast<u32>(text[i] - '0');
  }
  return n;
}

void SetLastDate(EventDbHeader* header, const std::string& time_name) {
  std::memset(header->last_date, 0, sizeof(header->last_date));
  CopyToField(header->last_date, 9, time_name.substr(0, 8).c_str());
}

}  // namespace

EventDbHeaderCheck CheckEventDbHeader(const EventDbHeader& header, u64 file_size, bool backup) {
  EventDbHeaderCheck check;
  check.short_file = file_size < kEventDbHeaderSize;
  u32 offset = header.record0_offset;
  if (offset != kLiveRecord0Offset && offset != kBackupRecord0Offset) offset = Record0OffsetFor(backup);
  check.record0_offset = offset;
  check.whole_records = WholeRecordsInFile(file_size, offset);
  u64 records_end = RecordSlotOffset(offset, check.whole_records);
  check.torn_tail_bytes = file_size > records_end ? static_cast<u32>(file_size - records_end) : 0;

  check.corrected = header;
  // A correction is written by WriteHeader, which puts the layout's offset.
  u32 write_offset = Record0OffsetFor(backup);
  u64 slots = offset == write_offset ? check.whole_records : WholeRecordsInFile(file_size, write_offset);
  slots = std::min<u64>(slots, 0xFFFFFFFFu);
  check.corrected.record0_offset = write_offset;
  check.corrected.record_slots = static_cast<u32>(slots);
  check.corrected.used_records = std::min<u32>(header.used_records, static_cast<u32>(slots));
  check.consistent = !check.short_file && header.record0_offset == offset &&
                     header.record_slots == check.whole_records && header.used_records <= header.record_slots;
  return check;
}

EventDbPathInfo ParseEventDbPath(const std::string& upper_path) {
  EventDbPathInfo info;
  std::size_t b = upper_path.rfind('\\');
  std::size_t name_at = b == std::string::npos ? 0 : b + 1;
  std::size_t d = upper_path.rfind('.');
  if (d == std::string::npos || d < name_at) return info;
  static constexpr struct {
    const char* ext;
    u32 kind;
  } kKinds[] = {{".DB", kFileKindDb}, {".PK", kFileKindPk}, {".PD", kFileKindPk}, {".RD", kFileKindRd},
                {".TMP", kFileKindTmp}};
  bool known = false;
  for (const auto& k : kKinds) {
    if (upper_path.compare(d, std::strlen(k.ext), k.ext) == 0) {
      info.file_kind = k.kind;
      known = true;
      break;
    }
  }
  if (!known) return info;
  info.valid = true;
  std::string name = upper_path.substr(name_at);
  info.backup = IsBackupFileName(upper_path);
  info.channel_kind = (NameStartsWith(name, "BACKUPA") || NameStartsWith(name, "AUD")) ? kChannelAudio : kChannelCamera;
  // Digits after "BACKUPA", "BACKUP" or a three-letter name such as "CAM".
  std::size_t prefix = info.backup ? (info.channel_kind == kChannelAudio ? 7 : 6) : 3;
  std::size_t stem = d - name_at;
  info.channel_number = stem > prefix ? LeadingNumber(name.substr(prefix, stem - prefix)) : 0;
  if (upper_path.rfind("\\\\", 0) == 0) {
    std::size_t next = upper_path.find('\\', 2);
    info.host = next == std::string::npos ? upper_path : upper_path.substr(2, next - 2);
  } else {
    info.host = "local";
  }
  return info;
}

std::string HeaderMutexName(u32 channel_kind, u32 channel_number, const std::string& host) {
  std::string safe;
  for (std::size_t i = 0; i < host.size() && safe.size() < kMaxMutexHostChars; ++i) {
    char c = host[i];
    if (c == '/' || c == '\\' || c == '\0') c = '_';
    if (c == '.' && !safe.empty() && safe.back() == '.') c = '_';
    safe.push_back(c);
  }
  const char* format = channel_kind == kChannelAudio ? "QuendraUpdateAudioDatabaseHeaderByOlna %i %s"
                                                     : "QuendraUpdateDatabaseHeaderByOlna %i %s";
  char name[64 + kMaxMutexHostChars];
  std::snprintf(name, sizeof(name), format, static_cast<int>(channel_number), safe.c_str());
  return name;
}

void DeleteDatabaseFile(const std::string& path) {
  plat::FileStatus status;
  if (path.empty() || !QD_File::GetStatus(path.c_str(), status)) return;
  if (plat::IsFileInUse(path)) {
    plat::DebugLog("event database: %s is open for writing elsewhere; not deleted", path.c_str());
    return;
  }
  if (!plat::DeleteFile(path)) plat::DebugLog("event database: %s could not be deleted", path.c_str());
}

void CLogDBM::SetHeaderLockWait(u32 ms) { g_header_lock_wait_ms = ms; }
u32 CLogDBM::HeaderLockWait() { return g_header_lock_wait_ms; }

CLogDBM::CLogDBM() = default;

CLogDBM::~CLogDBM() {
  if (file_.IsOpen()) CloseFile();
  Close(FALSE);
}

u32 CLogDBM::Open(const std::string& path_in, i32 channel_number, u32 channel_kind, BOOL create,
                  DMIPCInterface* lock_callback) {
  if (header_mutex_) {
    if (file_.IsOpen()) CloseFile();
    Close(FALSE);
  }
  std::string upper = ToUpper(path_in);
  EventDbPathInfo info = ParseEventDbPath(upper);
  if (!info.valid) return kOpenRefused;
  backup_ = info.backup ? 1 : 0;
  if (channel_number > 0) {
    channel_number_ = static_cast<u32>(channel_number);
    channel_kind_ = channel_kind;
  } else {
    channel_number_ = info.channel_number;
    channel_kind_ = info.channel_kind;
  }
  file_kind_ = info.file_kind;
  host_ = info.host;
  char display[32];
  std::snprintf(display, sizeof(display), channel_kind_ == kChannelAudio ? "Audio %u" : "Camera %u", channel_number_);
  SetDisplayName(display);

  header_mutex_ = std::make_unique<QD_Mutex>(FALSE, HeaderMutexName(channel_kind_, channel_number_, host_).c_str());
  if (file_kind_ == kFileKindDb) {
    std::string ini = g_strProgramFolder + "QenDumpMutex.ini";
    i32 dump = plat::GetProfileInt(ini, "Dump", "DBMutex", 0);
    if (dump == 1 || dump == 2) {
      char tag[64];
      std::snprintf(tag, sizeof(tag), "$VK-235$ %s %u MDB", channel_kind_ == kChannelAudio ? "Aud" : "Cam",
                    channel_number_);
      header_mutex_->SetTrace(tag, dump == 2 ? ini.c_str() : nullptr);
    }
  }
  lock_callback_ = lock_callback;
  path_ = upper;

  if (!OpenForAccess(kInfiniteWait, create)) {
    Close(FALSE);
    return kOpenRefused;
  }
  if (last_check_.consistent) {
    CloseFile();
    return kOpenHeaderConsistent;
  }
  header_ = last_check_.corrected;
  if (!WriteHeader()) {
    CloseFile();
    return kOpenHeaderNotWritable;
  }
  plat::DebugLog("event database: header of %s corrected to %u slots, %u used", path_.c_str(),
                 header_.record_slots, header_.used_records);
  last_check_ = CheckEventDbHeader(header_, file_size_, backup_ != 0);
  BOOL at_end = SeekTo(static_cast<u32>(RecordSlotOffset(header_.record0_offset, header_.record_slots)));
  CloseFile();
  return at_end ? kOpenHeaderCorrected : kOpenRefused;
}

void CLogDBM::Close(BOOL delete_file) {
  file_.Close();
  ForgetWindow();
  window_.reset();
  read_end_ = kNoReadEnd;
  if (delete_file) DeleteDatabaseFile(path_);
  // A lock still held is given back rather than left to the other processes
  // as an abandoned mutex.
  if (header_mutex_) {
    while (locked_depth_ > 0) {
      header_mutex_->Unlock();
      --locked_depth_;
    }
  }
  QD_BasicDB::Reset();
  read_only_ = 0;
  backup_ = 0;
  file_kind_ = 0;
  file_size_ = 0;
  position_ = 0;
  lock_callback_ = nullptr;
  header_ = EventDbHeader{};
  host_.clear();
  path_.clear();
  header_mutex_.reset();
  last_check_ = EventDbHeaderCheck{};
}

bool CLogDBM::LockHeader(u32 timeout_ms) {
  u32 wait = timeout_ms == kInfiniteWait ? HeaderLockWait() : timeout_ms;
  if (!header_mutex_->Lock(wait)) {
    plat::DebugLog("event database: header mutex of %s not acquired within %u ms", path_.c_str(), wait);
    return false;
  }
  ++locked_depth_;
  return true;
}

BOOL CLogDBM::OpenFile(u32 open_flags, u32 timeout_ms) {
  if (!header_mutex_) return FALSE;
  if (!LockHeader(timeout_ms)) return FALSE;
  if (!OpenRaw(path_, open_flags, lock_callback_)) {
    header_mutex_->Unlock();
    --locked_depth_;
    return FALSE;
  }
  UpdateSize();
  bool ok;
  if (file_size_ < kEventDbHeaderSize) {
    ok = WriteFreshHeader();
  } else {
    SeekToBegin();
    ok = Read(&header_, sizeof(header_));
  }
  if (ok) {
    last_check_ = CheckEventDbHeader(header_, file_size_, backup_ != 0);
    header_.record0_offset = last_check_.record0_offset;
    ok = SeekTo(header_.record0_offset);
  }
  if (!ok) {
    CloseFile();
    return FALSE;
  }
  return TRUE;
}

BOOL CLogDBM::OpenForAccess(u32 timeout_ms, BOOL create) {
  if (backup_) {
    if (create) {
      read_only_ = 0;
      return OpenFile(kFlagsLiveCreate, timeout_ms);
    }
    read_only_ = 0;
    if (OpenFile(kFlagsBackupReadWrite, timeout_ms)) return TRUE;
    // A backup on read-only media (a CD-ROM) is read without writing.
    if (file_.OpenError() != EROFS) return FALSE;
    read_only_ = 1;
    return OpenFile(kFlagsReadOnly, timeout_ms);
  }
  if (IsLocalHost()) {
    read_only_ = 0;
    return OpenFile(create ? kFlagsLiveCreate : kFlagsLiveReadWrite, timeout_ms);
  }
  read_only_ = 1;
  return OpenFile(kFlagsReadOnly, timeout_ms);
}

void CLogDBM::CloseFile() {
  file_.Close();
  ForgetWindow();
  read_end_ = kNoReadEnd;
  if (header_mutex_ && locked_depth_ > 0) {
    header_mutex_->Unlock();
    --locked_depth_;
  }
}

BOOL CLogDBM::OpenRaw(const std::string& path, u32 open_flags, DMIPCInterface* lock_callback) {
  // Whatever was open is closed by the open: its window goes with it.
  ForgetWindow();
  read_end_ = kNoReadEnd;
  return file_.SafeOpen(path.c_str(), open_flags, lock_callback);
}

void CLogDBM::CloseRaw() {
  file_.Close();
  ForgetWindow();
  read_end_ = kNoReadEnd;
}

void CLogDBM::SetReadAhead(u32 window_bytes) {
  DropWindow();
  window_.reset();
  window_capacity_ = std::min(window_bytes, kMaxReadAheadBytes);
}

void CLogDBM::DropWindow() {
  if (file_at_window_end_ && position_ != window_start_ + window_len_) {
    i64 at = static_cast<i64>(position_);
    file_.SeekLocked(&at, QD_File::begin);
  }
  ForgetWindow();
}

bool CLogDBM::WorthFilling(u32 n) const {
  return window_capacity_ != 0 && n <= window_capacity_ / 2 && position_ == read_end_ &&
         position_ >= kEventDbHeaderSize;
}

const u8* CLogDBM::ReadThroughWindow(u32 n, void* partial) {
  if (WindowHolds(position_, n)) {
    const u8* bytes = window_.get() + (position_ - window_start_);
    position_ += n;
    read_end_ = position_;
    return bytes;
  }
  DropWindow();
  if (!window_) window_ = std::make_unique<u8[]>(window_capacity_);
  // One read of as much as the window holds: at the end of a growing file it
  // gets what the file holds now, and no more.
  u32 got = 0;
  file_.ReadCount(window_.get(), window_capacity_, &got);
  if (got < n) {
    if (partial != nullptr && got != 0) std::memcpy(partial, window_.get(), got);
    i64 back = static_cast<i64>(position_);
    file_.SeekLocked(&back, QD_File::begin);
    return nullptr;
  }
  window_start_ = position_;
  window_len_ = got;
  file_at_window_end_ = true;
  position_ += n;
  read_end_ = position_;
  return window_.get();
}

BOOL CLogDBM::ReadDirect(void* buffer, u32 n) {
  DropWindow();
  if (!file_.ReadExact(buffer, n)) {
    // Stand where the read began, so that a caller that reads on repeats it.
    i64 back = static_cast<i64>(position_);
    file_.SeekLocked(&back, QD_File::begin);
    return FALSE;
  }
  UpdatePosition();
  read_end_ = position_;
  return TRUE;
}

BOOL CLogDBM::Read(void* buffer, u32 n) {
  if (buffer == nullptr || n == 0 || !file_.IsOpen()) return FALSE;
  if (!WindowHolds(position_, n) && !WorthFilling(n)) return ReadDirect(buffer, n);
  const u8* bytes = ReadThroughWindow(n, buffer);
  if (bytes == nullptr) return FALSE;
  std::memcpy(buffer, bytes, n);
  return TRUE;
}

BOOL CLogDBM::Write(const void* buffer, u32 n) {
  if (read_only_ || !file_.IsOpen()) return FALSE;
  DropWindow();
  read_end_ = kNoReadEnd;
  BOOL ok = file_.WriteBuf(buffer, n);
  UpdatePosition();
  return ok;
}

BOOL CLogDBM::SeekTo(u32 position) {
  if (position > kMaxEventDbFileSize || !file_.IsOpen()) return FALSE;
  // A seek that stays in the window moves only our position; the file's own
  // position is brought back by the next operation that needs it.
  if (WindowHolds(position, 0)) {
    position_ = position;
    return TRUE;
  }
  ForgetWindow();
  i64 offset = position;
  u64 now = file_.SeekLocked(&offset, QD_File::begin);
  position_ = now;
  return now == position;
}

BOOL CLogDBM::Seek(i64 offset, u32 from) {
  if (!file_.IsOpen() || from > QD_File::end) return FALSE;
  i64 base = from == QD_File::begin ? 0 : from == QD_File::current ? static_cast<i64>(position_)
                                                                   : static_cast<i64>(file_.GetLength());
  i64 target = base + offset;
  if (target < 0 || target > static_cast<i64>(kMaxEventDbFileSize)) return FALSE;
  if (WindowHolds(static_cast<u64>(target), 0)) {
    position_ = static_cast<u64>(target);
    return TRUE;
  }
  ForgetWindow();
  u64 now = file_.SeekLocked(&target, QD_File::begin);
  position_ = now;
  return now == static_cast<u64>(target);
}

// The header and the file's end are read and written afresh: these seeks always
// leave the window.
void CLogDBM::SeekToBegin() {
  ForgetWindow();
  position_ = 0;
  if (file_.IsOpen()) file_.SeekToBeginLocked();
}

void CLogDBM::SeekToEnd() {
  ForgetWindow();
  position_ = file_.IsOpen() ? file_.SeekToEndLocked() : 0;
}

void CLogDBM::UpdateSize() { file_size_ = file_.IsOpen() ? file_.GetLength() : 0; }

void CLogDBM::UpdatePosition() {
  // Asks the file itself, so the file is brought in line with what was read.
  DropWindow();
  position_ = file_.IsOpen() ? file_.GetPosition() : 0;
}

BOOL CLogDBM::WriteFreshHeader() {
  header_ = EventDbHeader{};
  header_.created_mark = 1;
  return WriteHeader();
}

BOOL CLogDBM::WriteHeader() {
  if (read_only_ || !file_.IsOpen()) return FALSE;
  SeekToBegin();
  header_.record0_offset = Record0OffsetFor(backup_ != 0);
  if (!Write(&header_, sizeof(header_))) return FALSE;
  if (backup_) {
    char block[kBackupNameBlockSize];
    FormatBackupNameBlock(block, channel_number_);
    if (!Write(block, sizeof(block))) return FALSE;
  }
  UpdateSize();
  return TRUE;
}

u64 CLogDBM::ReadUsedRecord(EventItem2* item, BOOL skip_deleted, BOOL read_media) {
  EventItem2 scratch;
  if (item == nullptr) item = &scratch;
  item->Clear();
  if (!file_.IsOpen()) return 0;
  const i64 unused = static_cast<i64>(header_.record_slots) - static_cast<i64>(header_.used_records);
  if (unused >= kBlockReadUnusedSlots) {
    // With a window that holds a block, the block is looked at where the window
    // holds it and the records after a hit are still there for the next call.
    constexpr u32 kBlockBytes = kBlockReadRecords * static_cast<u32>(kRawEventRecordSize);
    while (position_ < file_size_) {
      u64 whole = std::min<u64>(kBlockReadRecords, (file_size_ - position_) / kRawEventRecordSize);
      if (whole == 0) return 0;
      const u64 block_start = position_;
      const u32 block_bytes = static_cast<u32>(whole * kRawEventRecordSize);
      const u8* block;
      if (window_capacity_ >= kBlockBytes && block_start >= kEventDbHeaderSize) {
        block = ReadThroughWindow(block_bytes, nullptr);
        if (block == nullptr) return 0;
      } else {
        if (!block_) block_ = std::make_unique<RawEventRecord[]>(kBlockReadRecords);
        if (!Read(block_.get(), block_bytes)) return 0;
        block = reinterpret_cast<const u8*>(block_.get());
      }
      for (u64 i = 0; i < whole; ++i) {
        const u8* bytes = block + i * kRawEventRecordSize;
        static_assert(offsetof(RawEventRecord, state) == 0);
        const u8 state = bytes[0];
        if (state == kEventDeleted && skip_deleted) continue;
        u64 at = block_start + i * kRawEventRecordSize;
        u64 after = at + kRawEventRecordSize;
        if (after < file_size_) {
          SeekTo(static_cast<u32>(after));
        } else {
          position_ = after;
        }
        if (state == kEventDeleted) return 0;
        // Copied out: the window gives no alignment for the record's fields.
        RawEventRecord record;
        std::memcpy(&record, bytes, sizeof(record));
        item->FromRecord(&record, read_media);
        return at;
      }
    }
    return 0;
  }
  RawEventRecord record;
  for (;;) {
    if (!Read(&record, sizeof(record))) return 0;
    if (record.state != kEventDeleted) {
      item->FromRecord(&record, read_media);
      return position_ - kRawEventRecordSize;
    }
    if (!skip_deleted) return 0;
  }
}

u64 CLogDBM::ReadNextUsedRecord(RawEventRecord* record) {
  if (record == nullptr) return 0;
  for (;;) {
    if (!Read(record, sizeof(*record))) return 0;
    if (record->state != kEventDeleted) return position_ - kRawEventRecordSize;
  }
}

BOOL CLogDBM::WriteRecordAt(u32 position, const RawEventRecord* record, BOOL open_and_lock) {
  if (record == nullptr) return FALSE;
  if (open_and_lock && !OpenForAccess(kInfiniteWait, FALSE)) return FALSE;
  BOOL ok = FALSE;
  const u32 offset0 = header_.record0_offset;
  // Only a whole record slot already in the file is rewritten: a position off
  // the slot grid would tear two records, one past the end would leave a hole.
  const bool on_slot = position >= offset0 && (position - offset0) % kRawEventRecordSize == 0 &&
                       static_cast<u64>(position) + kRawEventRecordSize <= file_size_;
  if (file_.IsOpen() && !read_only_ && on_slot) {
    u8 on_disk = kEventDeleted;
    bool known = SeekTo(position) && Read(&on_disk, 1);
    const EventDbHeader before = header_;
    // The used count follows the records: it changes only when a record goes
    // from in use to deleted or back.
    if (known && record->state == kEventDeleted && on_disk != kEventDeleted && header_.used_records > 0) {
      --header_.used_records;
    } else if (known && record->state != kEventDeleted && on_disk == kEventDeleted &&
               header_.used_records < header_.record_slots) {
      ++header_.used_records;
    }
    const bool header_changed = header_.used_records != before.used_records;
    bool header_ok = true;
    if (header_changed) {
      SeekToBegin();
      header_ok = Write(&header_, sizeof(header_));
    }
    if (header_ok && SeekTo(position)) ok = Write(record, sizeof(*record));
    if (!ok && header_changed) {
      header_ = before;
      SeekToBegin();
      Write(&header_, sizeof(header_));
    }
  }
  if (open_and_lock) CloseFile();
  return ok;
}

BOOL CLogDBM::AppendItem(const std::string& path, const EventItem2* item, BOOL skip_duplicates) {
  if (item == nullptr || path.empty()) return FALSE;
  RawEventRecord record;
  std::memset(&record, 0, sizeof(record));
  if (!item->ToRecord(&record, TRUE)) {
    plat::DebugLog("event database: event %s does not fit a record; not appended", item->time_name.c_str());
    return FALSE;
  }
  // The append goes through a file of its own; what this object read ahead of
  // the file may be about to change (a torn tail is overwritten).
  DropWindow();
  read_end_ = kNoReadEnd;
  const std::string upper = ToUpper(path);
  const bool backup = IsBackupFileName(upper);
  if (path_.empty()) path_ = upper;
  u32 channel = channel_number_;
  if (channel == 0) channel = ParseEventDbPath(upper).channel_number;

  // A file whose status cannot be read while it exists is left alone: only a
  // missing file is created, and an existing one is never truncated.
  plat::FileStatus status;
  if (!QD_File::GetStatus(path.c_str(), status) && PathExists(path)) return FALSE;
  u32 attributes = QD_File::GetFileAttribute(path.c_str());
  if (attributes != plat::kInvalidFileAttributes && (attributes & plat::kFileAttributeReadOnly)) {
    QD_File::SetFileAttribute(path.c_str(), attributes & ~plat::kFileAttributeReadOnly);
  }

  QD_File file(nullptr);
  if (!file.SafeOpen(path.c_str(), kFlagsAppend, nullptr)) return FALSE;
  const u64 size = file.GetLength();
  EventDbHeader header{};
  bool fresh = size < kEventDbHeaderSize;
  if (fresh) {
    header.created_mark = 1;
    header.record0_offset = Record0OffsetFor(backup);
  } else {
    i64 zero = 0;
    u64 at = 0;
    if (!file.ReadAt(&zero, &at, QD_File::begin, sizeof(header), &header)) return FALSE;
  }
  EventDbHeaderCheck check = CheckEventDbHeader(header, size, backup);
  const u32 offset0 = fresh ? Record0OffsetFor(backup) : check.record0_offset;
  const u64 whole = fresh ? 0 : check.whole_records;

  if (skip_duplicates && whole > 0) {
    std::vector<RawEventRecord> block(kBlockReadRecords);
    u64 done = 0;
    while (done < whole) {
      u32 n = static_cast<u32>(std::min<u64>(kBlockReadRecords, whole - done));
      i64 at = static_cast<i64>(RecordSlotOffset(offset0, done));
      u64 expect = static_cast<u64>(at);
      if (!file.ReadAt(&at, &expect, QD_File::begin, n * static_cast<u32>(kRawEventRecordSize), block.data())) break;
      for (u32 i = 0; i < n; ++i) {
        const RawEventRecord& r = block[i];
        if (r.state != kEventDeleted && r.folder_kind == record.folder_kind &&
            std::strncmp(r.time_name, record.time_name, sizeof(r.time_name)) == 0) {
          return TRUE;  // already there
        }
      }
      done += n;
    }
  }

  // The new record goes to the first slot after the whole records: a torn tail
  // is overwritten, never pushed in front of the new record.
  const u64 slot_at = RecordSlotOffset(offset0, whole);
  if (slot_at + kRawEventRecordSize > kMaxEventDbFileSize) return FALSE;
  header.record0_offset = offset0;
  header.record_slots = static_cast<u32>(whole + 1);
  header.used_records = std::min<u32>(header.used_records, static_cast<u32>(whole)) + 1;
  SetLastDate(&header, item->time_name);

  i64 at = static_cast<i64>(slot_at);
  if (file.SeekLocked(&at, QD_File::begin) != slot_at || !file.WriteBuf(&record, sizeof(record))) return FALSE;
  file.SeekToBeginLocked();
  if (!file.WriteBuf(&header, sizeof(header))) return FALSE;
  if (offset0 == kBackupRecord0Offset && (fresh || size < kBackupRecord0Offset)) {
    char name_block[kBackupNameBlockSize];
    FormatBackupNameBlock(name_block, channel);
    if (!file.WriteBuf(name_block, sizeof(name_block))) return FALSE;
  }
  // The append counts once it is on the device: a failed flush (where a write
  // error of the file system shows) is a failed append.
  const BOOL flushed = file.Flush();
  file.Close();
  return flushed;
}

BOOL CLogDBM::SetReadOnly(BOOL read_only) {
  if (backup_) return PathExists(path_);
  plat::FileStatus status;
  if (path_.empty() || !QD_File::GetStatus(path_.c_str(), status) || status.size == 0) return FALSE;
  file_size_ = static_cast<u32>(status.size);
  u32 attributes = QD_File::GetFileAttribute(path_.c_str());
  if (attributes == plat::kInvalidFileAttributes) return TRUE;
  const bool is_read_only = (attributes & plat::kFileAttributeReadOnly) != 0;
  if (read_only && !is_read_only) {
    QD_File::SetFileAttribute(path_.c_str(), attributes | plat::kFileAttributeReadOnly);
  } else if (!read_only && is_read_only) {
    QD_File::SetFileAttribute(path_.c_str(), attributes & ~plat::kFileAttributeReadOnly);
  }
  return TRUE;
}
