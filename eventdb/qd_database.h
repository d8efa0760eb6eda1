// QD_DataBase: the event database of one camera or audio channel as the rest of
// the system sees it: the record file (CLogDBM) with two item lists ordered by
// time name, the month/day index, the open modes, the queries and navigation,
// the media-file sources and the incremental update.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "core/u32_list.h"
#include "eventdb/clog_dbm.h"
#include "eventdb/event_item2.h"
#include "eventdb/event_item_blocks.h"
#include "eventdb/event_item_list.h"
#include "eventdb/month_days.h"

// How much of the source is in memory.
enum DbLoadMode : u32 {
  kDbClosed = 0,
  kDbAllInMemory = 1,     // every item; the index has a position for every recorded day
  kDbIndexAndDay = 2,     // month/day index of the whole file, items of the from-text's day
  kDbIndexAndRange = 3,   // month/day index, items of from-text .. to-text
};

// Where the items come from.
enum DbSourceKind : u32 {
  kDbSourceRecordFile = 0,
  kDbSourceRecentWindow = 1,  // the newest part of the record file
  kDbSourceTimeRange = 2,     // the records around a time range
  kDbSourceMediaFiles = 3,    // media files named or found; no record file
};

// Reading the record file.
inline constexpr u32 kLoadBlockRecords = 500;      // records per read (176,000 bytes)
inline constexpr u32 kMaxRecordsAllInMemory = 1500;  // largest file held whole
inline constexpr i64 kEventLeadInMs = 300'000;     // an event may start this long before what is asked

// Bounds on what a caller (a remote client among them) can make a database
// hold: items in memory over both lists, media files collected by a folder
// scan, and the folder depth of that scan.
inline constexpr u32 kMaxItemsInMemory = 250'000;
inline constexpr u32 kMaxScannedPaths = 250'000;
inline constexpr int kMaxScanDepth = 8;

// The item lists.
inline constexpr u32 kListOrdinary = 0;    // event-folder kind 0
inline constexpr u32 kListRepeatedHour = 1;  // event-folder kind 1: the repeated hour after a fall-back

// Navigation directions of GetItem.
inline constexpr u32 kGetExact = 0;
inline constexpr u32 kGetNextValid = 1;
inline constexpr u32 kGetPrevValid = 2;

// Tells which media file a channel is recording now (the recorder's AVI reader
// answers this). GetChannelFile takes the 0-based channel index and a buffer of
// kMaxPath characters; on true the buffer holds a NUL-terminated full path.
// Forget drops whatever a reporter remembers of its earlier answers (the file
// it named has stopped being current); a reporter that remembers nothing
// ignores it.
class ChannelFileReporter {
 public:
  virtual ~ChannelFileReporter() = default;
  virtual BOOL GetChannelFile(u32 channel_index, char* buffer) = 0;
  virtual void Forget() {}
};

// What the last load of the record file met, for callers that report damage.
struct DbLoadReport {
  u32 records_read = 0;       // records looked at
  u32 malformed_skipped = 0;  // loadable records without a valid date in their time name
  u32 capped = 0;             // items not stored because kMaxItemsInMemory was reached
  u32 failed_reads = 0;       // blocks or records that could not be read
};

// Owned by whoever created it (the open command); not thread-safe: callers
// serialise the calls on one object. Every operation that reads the record file
// holds its header mutex from CLogDBM::OpenForAccess to CLogDBM::CloseFile and
// keeps nothing open between calls.
//
// Item lists: list 0 holds the ordinary events, list 1 those of the repeated
// hour; both own their items and stay ascending by time name. Item pointers and
// the lists that GetItemList hands out stay valid until the lists change: the
// next open, load, refresh that re-reads, update, removal or Close.
class QD_DataBase : public CLogDBM {
 public:
  QD_DataBase();
  ~QD_DataBase() override;

  using CLogDBM::Close;
  using CLogDBM::Open;

  // ---- Opens (qd_database_open.cc) ---------------------------------------------
  // The record file: whole in memory up to 1,500 used records, else the month
  // index (and the newest day with load_newest_day). The path already open
  // refreshes. A file that does not exist yet still opens on the channel's
  // current media file when the reporter names one.
  BOOL Open(const std::string& path, BOOL load_newest_day, DMIPCInterface* open_parameter);
  // The newest records within window_ms (its low 32 bits, unsigned) before the
  // newest one; at most kMaxItemsInMemory of them, the newest kept.
  BOOL OpenAllInMemory(const std::string& path, i64 window_ms, DMIPCInterface* open_parameter);
  // The records around [range->start, range->end]; at most kMaxItemsInMemory.
  BOOL OpenIndexed(const std::string& path, const QD_TimeRange* range, DMIPCInterface* open_parameter);
  // CLogDBM::Open (path, -1, 0, 0, open parameter): 0 to 3.
  u32 OpenRecordFile(const std::string& path, DMIPCInterface* open_parameter);
  // Re-reads the file in the mode its size calls for and restores the loaded
  // dates. A file whose header, size and last-write time are unchanged since the
  // last re-read, with nothing changed in memory since, is not read again: the
  // re-read would give what is already there.
  BOOL Refresh();
  // Closes the record file and empties the lists and the index; mode 0.
  void Close();

  BOOL IsOpen() const { return mode_ != kDbClosed; }
  BOOL IsSpecialOpen() const { return source_kind_ != kDbSourceRecordFile; }
  BOOL IsAllInMemory() const { return mode_ == kDbAllInMemory; }
  u32 mode() const { return mode_; }
  u32 source_kind() const { return source_kind_; }

  // ---- Loading (qd_database_open.cc) -------------------------------------------
  // The whole file: the date number of the last loaded record, or -1.
  i32 LoadAllRecords();
  BOOL LoadDay(const std::string& date);
  BOOL ReadDayRecords(u32 position, const std::string& date);
  BOOL LoadRange(const std::string& from, const std::string& to);
  BOOL ReadRangeRecords(u32 position, const std::string& from, const std::string& to);
  // Stores a copy of the item in the list of its event-folder kind (append for
  // index < 0, else insert there) and keeps the list ascending; the copy's index
  // in its list, -1 when nothing was stored (closed, or the cap reached).
  i32 AddItem(const EventItem2* item, i32 index);
  i32 AddItemFromRecord(const RawEventRecord* record, i32 index);
  void ClearItems();
  void ClearAll();

  // ---- Month/day index (qd_database_index.cc) ----------------------------------
  // The date as a yyyymmdd number, -1 for a text that is not a valid date (which
  // changes nothing); the smallest position of a day wins.
  i32 AddDayPosition(const std::string& date, u32 position);
  // Builds the index of the whole file by binary searches; the date number of
  // the newest used record, or -1.
  i32 BuildMonthIndex();
  BOOL FindMonthStart(const std::string& key, MonthDays* out, i32 low, i32 high, BOOL right_only);
  i32 FindRecordByTime(const std::string& key, i32 low, i32 high, BOOL right_only);
  // Makes the entry of the text's month valid (finding its days in the file);
  // its index or -1.
  i32 ResolveMonthDays(const std::string& month_text);
  i32 FindMonth(const std::string& text, i32 low, i32 high);
  BOOL FindMonthFrom(const std::string& text, i32* index);
  // Where a scan for the date has to start (the previous recorded day's
  // position); -1 when the date's own day has no position.
  i32 GetDayPosition(const std::string& date, MonthDays* out);
  BOOL GetDaysOfMonthAt(i32 index, std::vector<std::string>* days);
  BOOL GetDaysOfMonth(const std::string& month_text, std::vector<std::string>* days);
  BOOL GetFirstDayOfMonthAt(i32 index, std::string* out);
  BOOL GetLastDayOfMonthAt(i32 index, std::string* out);
  // The recorded days after date (yyyymmdd), ascending, appended to days; 1 when
  // at least one was found.
  BOOL GetDaysAfter(u32 date, U32List* days) const;
  i32 GetMonthCount() const { return month_index_.GetCount(); }
  // Valid until the index changes (a load, refresh, update or removal).
  MonthDays* GetMonthAt(i32 index) { return month_index_.At(index); }

  // ---- Queries and navigation (qd_database_query.cc, qd_database_search.cc) ---
  BOOL EnsureDateLoaded(const std::string& date, BOOL force);
  BOOL EnsureRangeLoaded(const std::string& from, const std::string& to, BOOL force);
  EventItem2* GetItem(u32 list, i32 index, u32 direction);
  BOOL CopyItemAt(u32 list, i32 index, EventItem2* out);
  EventItem2 GetItemCopy(u32 list, i32 index);
  EventItem2* GetLatestItem(BOOL search_back);
  EventItem2* GetNextItem(u32 list, i32* index, const std::string* date);
  EventItem2* GetPrevItem(u32 list, i32* index, const std::string* date);
  BOOL FindItemFrom(const std::string& prefix, i32* index, u32 list);
  i32 FindItemIndexByPrefix(u32 list, const std::string& prefix, i32 low, i32 high);
  EventItem2* FindItemAtOrBefore(u32 list, const std::string& time, BOOL binary_search);
  EventItem2* FindItemAtOrAfter(u32 list, const std::string& time, BOOL binary_search);
  BOOL FindItemByTimePrefix(const char* prefix);
  BOOL HasActiveRecords(EventItem2* scratch, BOOL count_protected);
  i32 FindItemIndex(u32 list, const std::string& time, EventItem2* out, i32 low, i32 high, BOOL by_time_name,
                    BOOL exact);
  i32 FindItemIndexAll(u32 list, const std::string& time, EventItem2* out, BOOL by_time_name, BOOL exact);
  EventItem2* FindItem(u32 list, const std::string& time, BOOL by_time_name, BOOL exact);
  i32 FindItemIndexRel(u32 list, const std::string& suffix, EventItem2* out, i32 low, i32 high, BOOL by_time_name,
                       BOOL exact);
  i32 FindItemIndexRelLocked(u32 list, const std::string& suffix, EventItem2* out, BOOL by_time_name, BOOL exact);
  EventItem2* FindItemRel(u32 list, const std::string& suffix, BOOL by_time_name, BOOL exact);
  // The range queries empty out and fill it with copies.
  void GetItemsInRange(u32 list, const std::string& from, const std::string& to, EventItemList* out, i32 start);
  void GetItemsInRangeRel(u32 list, const std::string& from_suffix, const std::string& to_suffix, EventItemList* out,
                          i32 start);
  void GetItemsAtTimeRel(u32 list, const std::string& suffix, EventItemList* out);
  // A copy of the first item from start whose time range contains the time of
  // day of *time on the from-text's date; an empty item when none.
  EventItem2 GetItemAtTime(u32 list, const QD_Time* time, i32 start);

  i32 GetItemCount(u32 list) const;
  // The list itself (owned by the database), null for a list other than 0 or 1.
  EventItemArray* GetItemList(u32 list);

  // ---- Media-file sources, current file, update (qd_database_media.cc) --------
  BOOL OpenFromItems(u32 channel_number, u32 channel_kind, i32 count, const char* const* paths, BOOL read_times);
  BOOL OpenFromFolders(u32 channel_number, u32 channel_kind, i32 count, const char* const* folders,
                       const QD_TimeRange* date_filter);
  // Appends the full paths of the AVI (and with include_wav the WAV) files under
  // folder. Folder links are not followed; at most kMaxScanDepth levels and
  // kMaxScannedPaths paths in out.
  void ScanMediaFolder(const std::string& folder, u32 channel_number, BOOL include_wav,
                       std::vector<std::string>* out, const QD_TimeRange* date_filter);
  BOOL OpenSingleFile();
  BOOL ResolveItemMedia(EventItem2* out);
  // Reads the records appended since the last read; whether what a caller shows
  // of the watched date (yyyymmdd or empty) changed.
  BOOL Update(const std::string& watched_date);
  // The reporter of the channel's current media file, owned. A database is
  // made with the AVI reader module's (CreateAviReader, eventdb/avi_channel_file.h);
  // this replaces it (a stand-in, or null for none). Without one there is no
  // single-file item.
  void SetAviReader(std::unique_ptr<ChannelFileReporter> reader) { avi_reader_ = std::move(reader); }
  ChannelFileReporter* avi_reader() const { return avi_reader_.get(); }
  const EventItem2* single_file_item() const { return single_file_item_; }

  // ---- State changes and removals (qd_database_change.cc, qd_database_rewrite.cc)
  // Every change that reaches the record file rewrites it through a sibling
  // temporary file (flushed, read back and checked, then renamed over the
  // original) while the header mutex is held; a media file goes only after the
  // record that names it is written. Nothing is written for another host, a
  // backup, a file opened read-only or one another process holds open for
  // writing: the call then fails and nothing changes. Only media files whose
  // name is the event's own, under the database file's folder, not held open
  // for writing by another process, not the channel's current file and not of
  // a state-6 event are deleted. Dates must be whole yyyymmdd texts.
  BOOL SetItemsState(const EventItemArray* items, u32 state, BOOL write);
  BOOL SetStateByNames(const std::vector<std::string>* names, u32 state, BOOL write);
  BOOL SetItemState(const EventItem2* item, u32 state, BOOL write, u32 list);
  BOOL SetDayState(const std::string& date, u32 state, BOOL write, u32 list);
  BOOL SetItemAt(i32 index, const EventItem2* item, BOOL write, BOOL force);
  BOOL ApplyItemStates(const EventItemArray* items, BOOL write, BOOL force);
  BOOL RemoveItemAt(i32 index, BOOL delete_file, u32 list);
  // The number removed; the array keeps the items that were not.
  i32 RemoveItems(EventItemArray* items, BOOL delete_files);
  // The events of a whole date (list 0, 1, or -1 for both). Protected and
  // fixed events stay. Without delete_files only the loaded items go.
  i32 RemoveItemsUpTo(const std::string& date, BOOL delete_files, i32 list);
  // Marks every deletable record of the date deleted in the file and deletes
  // its media; the number of records purged.
  u32 PurgeRecordsUpTo(const std::string& date);
  BOOL DeleteItemFile(EventItem2* item);
  // Rewrites the item's records (state and the groups they lack); 1 when a
  // record was found and the file written.
  BOOL WriteItemRecords(EventItem2* item, BOOL force, const u32* start, u32* found);
  // Whether the item's media file may be deleted by this database (see above);
  // a missing file may.
  bool MayDeleteMedia(EventItem2* item);

  // One pass of the record file through a sibling temporary file: edit is
  // called for every whole record slot (record, position) and returns true when
  // it changed the record. The header's used count follows the states. False
  // (the original untouched) when the file cannot be rewritten or a step fails;
  // true with stats->changed 0 when edit changed nothing (the file stays).
  struct RewriteStats {
    u32 changed = 0;
  };
  bool RewriteRecordFile(const std::function<bool(RawEventRecord*, u32)>& edit, RewriteStats* stats);
  // Test hook: called with a step number (1 temporary written, 2 flushed and
  // checked, 3 renamed, 4 media deleted) during every rewrite.
  static void SetRewriteStepHook(void (*hook)(int step));

  // A stored item and what its records are to become (qd_database_change.cc).
  struct PendingChange {
    EventItem2* stored = nullptr;  // an item of a list
    EventItem2 next;               // state and fields to store
    bool force = false;
    bool deletes = false;
    bool found = false;    // a record of the event is in the file
    bool written = false;  // and it was rewritten
    bool blocked = false;  // its record's state (0, 5, 6, 7) kept it from a write without force
    u8 record_state = 0;   // the state the record had
  };

  // ---- Markers ----------------------------------------------------------------
  const std::string& newest_time_text() const { return newest_time_text_; }
  i64 newest_position() const { return newest_position_; }
  u32 newest_repeat_flag() const { return newest_repeat_flag_; }
  u32 oldest_position() const { return oldest_position_; }
  const std::string& oldest_date_text() const { return oldest_date_text_; }
  const DbLoadReport& load_report() const { return load_report_; }

  // The cap on items in memory (all databases; default kMaxItemsInMemory).
  static void SetMaxItemsInMemory(u32 n);
  static u32 MaxItemsInMemory();

  // Code that changes items or the index in place without going through a load
  // (state changes, removals) calls this so that the next Refresh re-reads.
  void InvalidateRefreshCache() { ++generation_; }

 protected:
  // The media-file sources: the items of the paths, duplicates by time name
  // dropped; whether any was taken.
  BOOL OpenFromPaths(u32 channel_number, u32 channel_kind, const std::vector<std::string>& paths, BOOL read_times);
  // Position of the last whole record (off0 + (whole - 1) * 352), 0 when none.
  u32 LastRecordPosition() const;
  // AddItem's storing part, for an item the database takes over. With
  // duration_from_times the item's duration was just computed from its own
  // start and end (the record constructor) and stands when it is below the cap;
  // otherwise it is computed again from the texts.
  i32 StoreItem(std::unique_ptr<EventItem2> item, i32 index, bool duration_from_times);
  // Newest-record tracking; with_flag also takes the record's event-folder kind.
  void TrackNewest(const RawEventRecord& record, u32 position, bool with_flag);
  // The host text given to items and the local/backup tests, from the record
  // file or, when it could not be opened, from the path the caller gave.
  const std::string& SourceHost() const;
  bool SourceIsLocal() const { return SourceHost() == "local"; }
  bool SourceIsBackup() const;
  EventItemArray* ListOf(u32 list) { return list < 2 ? &lists_[list] : nullptr; }
  u32 TotalItems() const { return static_cast<u32>(lists_[0].GetSize() + lists_[1].GetSize()); }
  // Loads: sorting is deferred while a load appends, and done once at its end.
  // A load that saw its lists arrive in order says so (known_sorted, by list)
  // and saves the check.
  void BeginBulkLoad();
  void EndBulkLoad(const bool* known_sorted = nullptr);
  // Reads whole records from position in blocks of 500 and calls visit (record,
  // position) for each; visit returns false to stop. False when the file is not
  // open or a read failed.
  template <typename Visit>
  bool ScanBlocks(u32 position, Visit visit);
  BOOL ReadRecordAt(u32 position, RawEventRecord* record);
  bool SetDates(const std::string& from, const std::string& to);
  // State changes: the records of the changes in one rewrite (write), then the
  // media of written deletions (delete_media), then the items in memory.
  bool CommitChanges(std::vector<PendingChange>* changes, bool write, bool delete_media);
  // Takes a stored item out of its list and destroys it; newest markers follow.
  void DropStoredItem(EventItem2* stored);
  void FixNewestAfterRemoval();
  static void RewriteStep(int step);  // calls the test hook
  i32 PurgeDate(const std::string& date, i32 list, bool delete_files);
  i32 ReadOneDayOrRange(u32 position, const std::string& from, const std::string& to, bool lead_in);
  EventItem2* LatestOfLists();
  // GetItem's walks, also passing over damaged events (the time searches).
  EventItem2* SearchableItem(u32 list, i32 index, u32 direction);
  // The refresh cache: what identifies the file as last re-read.
  struct FileStamp {
    bool valid = false;
    EventDbHeader header{};
    u64 size = 0;
    u64 last_write = 0;
    bool operator==(const FileStamp& o) const;
  };
  FileStamp StampOpenFile() const;

  u32 newest_repeat_flag_ = 0;
  u32 source_kind_ = kDbSourceRecordFile;
  u32 mode_ = kDbClosed;
  u32 oldest_position_ = 0;
  i64 newest_position_ = -1;
  EventItem2* single_file_item_ = nullptr;  // one of the list items (owned by its list)
  std::unique_ptr<ChannelFileReporter> avi_reader_;  // owned; made by the constructor
  std::string newest_time_text_;
  std::string oldest_date_text_;
  MonthIndex month_index_;
  EventItemArray lists_[2] = {EventItemArray(true), EventItemArray(true)};
  // Where the items loaded from records are made; they are owned by the lists
  // and deleted there like any other item.
  EventItemBlocks item_blocks_;
  EventDbPathInfo source_info_;  // from the path of the last Open, for the fallback
  DbLoadReport load_report_;
  int bulk_depth_ = 0;  // > 0 while a load appends without keeping order
  // Refresh cache: generation_ counts in-memory changes; a Refresh may skip the
  // re-read when the file stamp and the generation are those of the last re-read.
  u64 generation_ = 0;
  u64 clean_generation_ = ~0ull;
  FileStamp refresh_stamp_;
  i32 refresh_result_ = -1;  // date of the last re-read's newest record
};

// ---- Shared rules of the database's parts ----------------------------------------

// Only records in states 1 to 4 become items.
inline bool IsLoadableRecordState(u32 state) { return state >= kEventNormal && state <= kEventProtected; }
// Stepping skips states 0, 5 and 6; the time searches also skip 2.
inline bool SkippedByStepping(const EventItem2* item) {
  return item->state == kEventDeleted || item->state == kEventFixed5 || item->state == kEventFixed6;
}
inline bool SkippedBySearch(const EventItem2* item) {
  return SkippedByStepping(item) || item->state == kEventDamaged;
}
// The list of an event-folder kind: 1 is the repeated hour, every other kind
// (0 and the other event folders a record may name) the ordinary list.
inline u32 ListForFolderKind(u32 folder_kind) { return folder_kind == 1 ? kListRepeatedHour : kListOrdinary; }
// Start and end stamps known.
inline bool HasTimeRange(const EventItem2& item) { return !item.start.empty() && !item.end.empty(); }
// The record's time name, stopping at its first NUL or its field's end.
inline std::string RecordTimeName(const RawEventRecord& record) {
  return std::string(record.time_name, FieldLength(record.time_name));
}
