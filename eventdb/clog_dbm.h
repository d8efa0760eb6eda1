// CLogDBM: one event database file (a camera's or an audio channel's record
// file, or a backup copy of it): path rules, the named header mutex shared with
// the recorder, access modes, the header check and correction, record reads and
// writes.
#pragma once

#include <memory>
#include <string>

#include "core/dmipc_interface.h"
#include "core/qd_file.h"
#include "core/qd_types.h"
#include "eventdb/event_db_format.h"
#include "eventdb/event_item2.h"
#include "eventdb/qd_basic_db.h"

class QD_Mutex;

// File kinds, by the extension after the last ".".
inline constexpr u32 kFileKindDb = 0;     // ".DB"
inline constexpr u32 kFileKindPk = 128;   // ".PK", ".PD"
inline constexpr u32 kFileKindRd = 255;   // ".RD"
inline constexpr u32 kFileKindTmp = 512;  // ".TMP"

// Results of CLogDBM::Open.
inline constexpr u32 kOpenHeaderConsistent = 0;
inline constexpr u32 kOpenHeaderCorrected = 1;
inline constexpr u32 kOpenRefused = 2;
inline constexpr u32 kOpenHeaderNotWritable = 3;

// The wait for "forever" on the header mutex. A recorder holds the mutex only
// while it writes a header and a record, so a wait this long means a stuck
// process: the access is logged and fails rather than hanging a server thread.
inline constexpr u32 kInfiniteWait = 0xFFFFFFFF;
inline constexpr u32 kDefaultHeaderLockWaitMs = 120'000;

// Read-ahead of sequential record reads: the bytes of the file after the last
// read are kept in a window of this size and small reads are served from it.
// SetReadAhead(0) turns it off; sizes are capped at kMaxReadAheadBytes.
inline constexpr u32 kReadAheadBytes = 64 * 1024;
inline constexpr u32 kMaxReadAheadBytes = 1024 * 1024;

// What the header check found: the header on disk, the one the file's size
// calls for, and whether they differ.
struct EventDbHeaderCheck {
  bool consistent = true;
  bool short_file = false;      // shorter than a header: needs a fresh one
  u32 record0_offset = 0;       // where records start (32 or 292)
  u64 whole_records = 0;        // whole records in the file
  u32 torn_tail_bytes = 0;      // bytes of a partial record at the end
  EventDbHeader corrected{};    // the header to write when not consistent
};

// Checks a header against the size of its file. The offset of record 0 is taken
// from the header when it names one of the two layouts (32 or 292), otherwise
// the layout of the file name (0 and anything else are damage). The corrected
// header counts the whole records and bounds the used count by them.
EventDbHeaderCheck CheckEventDbHeader(const EventDbHeader& header, u64 file_size, bool backup);

// The channel and host a database path names (upper-cased Windows form).
struct EventDbPathInfo {
  bool valid = false;  // the extension is one of the file kinds
  bool backup = false;
  u32 file_kind = 0;
  u32 channel_kind = kChannelCamera;
  u32 channel_number = 0;
  std::string host;  // "local" or the host of a UNC path
};
EventDbPathInfo ParseEventDbPath(const std::string& upper_path);

// The name of the header mutex of a channel's file on a host. The host text is
// made safe for an object name: "/", "\" and NUL become "_", ".." becomes "._",
// and it is cut to kMaxMutexHostChars characters.
inline constexpr std::size_t kMaxMutexHostChars = 128;
std::string HeaderMutexName(u32 channel_kind, u32 channel_number, const std::string& host);

// Deletes one database file (nothing for an empty path or a missing file).
void DeleteDatabaseFile(const std::string& path);

// The record file. Calling order: Open once (it checks and corrects the header
// and leaves the file closed), then for each access OpenForAccess ... reads and
// writes ... CloseFile, finally Close (the destructor also closes). The lock
// callback passed to Open is not owned and must outlive the object's accesses.
// Not thread-safe; the header mutex serialises it with other processes.
//
// Reads that follow each other are served from a read-ahead window filled by
// one read of the file; results, positions and file bytes are those of one file
// read per call. The window only ever holds bytes the file held when it was
// filled, and a read it cannot serve whole refills it from the file, so records
// appended by another writer are seen once the reader passes the window's end.
// It is dropped on every seek that leaves it, every write, CloseFile, Close and
// (re)open; the header (the first 32 bytes) is never served from it.
class CLogDBM : public QD_BasicDB {
 public:
  CLogDBM();
  ~CLogDBM() override;

  // 0 header consistent, 1 corrected and rewritten, 2 refused or failed, 3
  // inconsistent and not writable (see the kOpen* results). With a channel
  // number > 0 the given number and kind are taken, else both come from the name.
  virtual u32 Open(const std::string& path, i32 channel_number, u32 channel_kind, BOOL create,
                   DMIPCInterface* lock_callback);
  // Closes and resets the object; with delete_file the database file goes first.
  virtual void Close(BOOL delete_file);
  // Takes the header mutex (timeout in ms; kInfiniteWait waits the long finite
  // time of SetHeaderLockWait), opens the file, reads or creates the header and
  // stands at record 0. Every failure leaves the file closed and the mutex free.
  virtual BOOL OpenFile(u32 open_flags, u32 timeout_ms);
  // Chooses the access mode of the file (read-only for backups on read-only
  // media and for other hosts) and calls OpenFile.
  virtual BOOL OpenForAccess(u32 timeout_ms, BOOL create);
  // Closes the file and releases the header mutex.
  virtual void CloseFile();
  // Reads the next record in use (or, without skip_deleted, the next record)
  // into the item. The record's position, 0 when none.
  virtual u64 ReadUsedRecord(EventItem2* item, BOOL skip_deleted, BOOL read_media);
  // Reads forward to the next record in use. Its position, 0 when none.
  virtual u64 ReadNextUsedRecord(RawEventRecord* record);
  // Writes a record over the record slot at position and keeps the used count.
  virtual BOOL WriteRecordAt(u32 position, const RawEventRecord* record, BOOL open_and_lock);
  // Appends an item's record to the file at path (created when missing). Takes no
  // lock: a caller appending to a file the recorder may write holds the mutex.
  virtual BOOL AppendItem(const std::string& path, const EventItem2* item, BOOL skip_duplicates);
  // 1 only when all n bytes were read.
  virtual BOOL Read(void* buffer, u32 n);
  // Writes the header (and a backup's name block). 0 when read-only.
  virtual BOOL WriteHeader();
  // Sets or clears the read-only attribute. 0 when the file is missing or empty.
  virtual BOOL SetReadOnly(BOOL read_only);

  BOOL SeekTo(u32 position);
  BOOL Seek(i64 offset, u32 from);  // from: 0 begin, 1 current, 2 end
  void SeekToBegin();
  void SeekToEnd();
  BOOL Write(const void* buffer, u32 n);
  void UpdateSize();
  void UpdatePosition();
  BOOL IsLocalHost() const { return host_ == "local"; }
  BOOL IsBackup() const { return backup_ != 0; }
  BOOL OpenRaw(const std::string& path, u32 open_flags, DMIPCInterface* lock_callback);
  void CloseRaw();

  const EventDbHeader& header() const { return header_; }
  u32 record0_offset() const { return header_.record0_offset; }
  u64 file_size() const { return file_size_; }
  u64 position() const { return position_; }
  const std::string& path() const { return path_; }
  const std::string& host() const { return host_; }
  u32 file_kind() const { return file_kind_; }
  BOOL IsReadOnly() const { return read_only_ != 0; }
  BOOL IsFileOpen() const { return file_.IsOpen(); }
  // What the last Open found (the header check), for callers that report damage.
  const EventDbHeaderCheck& last_check() const { return last_check_; }

  // Size of this object's read-ahead window in bytes (0: every read goes to the
  // file); drops the current window. The default is kReadAheadBytes.
  void SetReadAhead(u32 window_bytes);
  u32 read_ahead() const { return window_capacity_; }

  // The wait that stands for "forever" on the header mutex (all objects).
  static void SetHeaderLockWait(u32 ms);
  static u32 HeaderLockWait();

 private:
  BOOL WriteFreshHeader();
  bool LockHeader(u32 timeout_ms);

  // One read of n bytes from the file at its own position, as without a window.
  BOOL ReadDirect(void* buffer, u32 n);
  // Whether a read of n bytes at the position should fill the window: it is on,
  // the read is small beside it, follows the previous read and is past the header.
  bool WorthFilling(u32 n) const;
  // The n bytes at the position, in memory: from the window, or from a fill of
  // it that starts at the position. Advances the position past them. Null on a
  // short read, after which the file stands where the read began and the bytes
  // that were there are copied to partial (when not null), as a direct read
  // leaves them in its buffer. Requires n <= window_capacity_.
  const u8* ReadThroughWindow(u32 n, void* partial);
  bool WindowHolds(u64 at, u64 n) const {
    return window_len_ != 0 && at >= window_start_ && at - window_start_ + n <= window_len_;
  }
  // Brings the file's own position back to position_ (it stands at the end of
  // the window after a fill), then forgets the window.
  void DropWindow();
  // Forgets the window without moving the file: for callers that seek or close.
  void ForgetWindow() {
    window_len_ = 0;
    file_at_window_end_ = false;
  }

  u32 read_only_ = 0;
  u32 backup_ = 0;
  u32 file_kind_ = 0;
  u64 file_size_ = 0;
  u64 position_ = 0;
  std::unique_ptr<QD_Mutex> header_mutex_;  // created by Open, deleted by Close
  int locked_depth_ = 0;                    // locks of header_mutex_ this object holds
  DMIPCInterface* lock_callback_ = nullptr;  // not owned
  EventDbHeader header_{};
  std::string host_;
  std::string path_;
  QD_File file_;
  EventDbHeaderCheck last_check_;
  std::unique_ptr<RawEventRecord[]> block_;  // block-read buffer without a window, made on first use

  // The read-ahead window: window_len_ bytes of the file from window_start_, as
  // the file held them when they were read (window_len_ 0: no window). The
  // buffer is made on the first fill and kept until Close or SetReadAhead.
  u32 window_capacity_ = kReadAheadBytes;
  std::unique_ptr<u8[]> window_;
  u64 window_start_ = 0;
  u32 window_len_ = 0;
  // The file's own position stands at the window's end, not at position_: it
  // is brought back before anything else reads, writes or asks for it.
  bool file_at_window_end_ = false;
  // Where the last successful read ended (kNoReadEnd after an open or a write);
  // a read starting there is sequential and may fill the window.
  static constexpr u64 kNoReadEnd = ~u64{0};
  u64 read_end_ = kNoReadEnd;
};
