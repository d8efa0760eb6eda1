// QD_VideoSvrDB: the event database of one camera or audio channel of a video
// server, read from the server's day files ("<root>Cam01\20090102\20090102.db",
// 108-byte records beside the day's media files) under one or more root folders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "core/u32_list.h"
#include "eventdb/event_item2.h"
#include "eventdb/event_item_list.h"
#include "eventdb/qd_basic_db.h"
#include "eventdb/qd_videosvr_format.h"

// What the loads met, for callers that report damage.
struct VideoSvrLoadReport {
  u32 records_read = 0;   // whole records looked at
  u32 malformed = 0;      // records without a valid start time (dropped)
  u32 partial_bytes = 0;  // bytes of trailing partial records (ignored)
  u32 unreadable = 0;     // day files that could not be opened or read
  u32 capped = 0;         // items not stored because the item bound was reached
};

// Owned by whoever created it (the open command); destroyed through the
// virtual destructor. Not thread-safe: callers serialise calls on one object.
// The video server writes its day files without any lock against us, so every
// write here changes only the 108-byte records it means to change, in place,
// after reading each one again: nothing is ever written from an older copy.
//
// Item lists: list 0 holds the ordinary events, list 1 those of the repeated
// hour; both own their items and stay ascending by time name. Item pointers
// stay valid until the lists change (a load, a state change to 0, Close).
// Every item has its explicit full path, "<folder>event<time name>.avi|.wav"
// (the server names the media of both lists alike).
class QD_VideoSvrDB : public QD_BasicDB {
 public:
  QD_VideoSvrDB();
  ~QD_VideoSvrDB() override;

  // ---- Opening and loading (qd_videosvr_db.cc) ---------------------------------
  // Roots := the folders (a backslash added where missing), or the program
  // folder when count is 0; then OpenChannel.
  BOOL Open(u32 channel_kind, u32 channel_number, u32 folder_count, const char* const* folders, BOOL load_latest);
  BOOL OpenInProgramFolder(u32 channel_kind, u32 channel_number, BOOL load_latest);
  // 0 when no root holds a day file of the channel.
  BOOL OpenChannel(u32 channel_kind, u32 channel_number, const std::vector<std::string>& roots, BOOL load_latest);
  // Re-opens the channel over the same roots and loads the date (or the range
  // loaded before). A re-open that finds no date keeps the roots, so that a
  // later reload (a share that was briefly away) can open again.
  BOOL Reload(u32 date) override;
  void Close();
  u32 GetDateCount() override;
  u32 GetDate(u32 index) override;

  // Dates are yyyymmdd numbers; dates before 19700101 are refused. A date
  // inside the loaded range narrows the range to that date (the items stay).
  BOOL LoadDate(u32 date);
  BOOL LoadDay(u32 date) { return LoadDate(date); }
  BOOL LoadRange(u32 from, u32 to);
  // Adds the dates of the channel folder under root that have a day file.
  void ListDates(const std::string& root, U32List* dates);
  BOOL LoadDayRecords(const std::string& date_text, EventItemArray* lists);
  void LoadDayDB(const std::string& folder, const std::string& date_text, EventItemArray* lists);
  void AddRecords(EventItemArray* lists, u32 n, const VideoSvrEventRecord* records, const std::string& folder);
  // False for a record without a valid start time (the item is then cleared).
  BOOL ItemFromRecord(const VideoSvrEventRecord& record, EventItem2* item, const std::string& folder);

  // ---- Items (qd_videosvr_query.cc) ---------------------------------------------
  EventItem2* GetNextItem(u32 list, i32* index);
  // *index < 0: the last item; null on an empty list.
  EventItem2* GetPrevItem(u32 list, i32* index);
  BOOL GetItemsAtTime(u32 list, const QD_Time* time, EventItemList* out);
  BOOL HasActiveRecords(EventItem2* out, BOOL include_protected);
  EventItem2* FindItemAtOrBefore(u32 list, const std::string& stamp, BOOL binary);
  EventItem2* FindItemAtOrAfter(u32 list, const std::string& stamp, BOOL binary);
  i32 FindItemIndexRel(u32 list, const std::string& t9, EventItem2* out, i32 low, i32 high, BOOL name_only,
                       BOOL exact);
  void GetItemsInRangeRel(u32 list, const std::string& from9, const std::string& to9, EventItemList* out, i32 start);
  void GetItemsAtTimeRel(u32 list, const std::string& t9, EventItemList* out);

  // ---- State changes (qd_videosvr_write.cc) -------------------------------------
  // With write, the change goes into the day files; a change that reached no
  // record of any day file is a failure. A state-0 change deletes the media
  // file only after its record was written. Protected events (4, 7) are not
  // deleted, and fixed events (5, 6) are not changed by callers.
  BOOL SetItemAt(u32 list, i32 index, const EventItem2* item, BOOL write, BOOL force);
  BOOL ApplyItemStates(u32 list, const EventItemArray* items, BOOL write, BOOL force);
  BOOL SetItemState(u32 list, const EventItem2* item, u32 state, BOOL write);
  BOOL SetItemsState(u32 list, const EventItemArray* items, u32 state, BOOL write);
  BOOL SetDayState(u32 list, u32 date, u32 state, BOOL write);
  BOOL WriteDayState(u32 date, u32 list, u32 state);
  BOOL WriteItemState(EventItem2* item, u32 list, BOOL force);
  // Events the server left "recording" (state 6) whose media file no other
  // process holds open for writing become state 3 with size, frames and end
  // cleared, in memory and in their record. Events still being recorded stay.
  void ConvertRecordingItems();

  // ---- Facts --------------------------------------------------------------------
  i32 GetItemCount(u32 list) const;
  // The list itself (owned by the database), null for a list other than 0 or 1.
  EventItemArray* GetItemList(u32 list) { return list < 2 ? &lists_[list] : nullptr; }
  const std::string& GetHostText() const { return host_; }
  const std::string& channel_folder() const { return channel_folder_; }
  const std::vector<std::string>& roots() const { return roots_; }
  const U32List& dates() const { return dates_; }
  const VideoSvrLoadReport& load_report() const { return report_; }

  // Test hook: called with a step number during writes (0 a changed record is
  // about to be read again, 1 a day file's records written, 2 a day file
  // deleted, 3 a media file deleted).
  static void SetWriteStepHook(void (*hook)(int step));

 protected:
  std::string DayFolder(const std::string& root, u32 date) const;
  // The item's full path as the server names it.
  void SetMediaPath(EventItem2* item) const;
  void ClearLists();
  void DropEmptiedRange();
  EventItem2* PrevDayLast(u32 list, const std::string& day);
  EventItem2* NextDayFirst(u32 list, const std::string& day);
  // One pass over the day files of date. edit (record, folder, media out) says
  // whether the record is the one looked for and whether it changed it (and
  // names the media file to delete); each
  // changed record is read again and written in place only when the file still
  // holds what edit saw. With first_only one record per file at most. Then a
  // day file left with state-0 records only is deleted, and last the media of
  // written state-0 records. The number of records written.
  enum EditVerdict : int { kEditNoMatch = 0, kEditMatched = 1, kEditChanged = 2 };
  using RecordEdit = std::function<int(VideoSvrEventRecord*, const std::string&, std::string*)>;
  u32 ChangeDayRecords(u32 date, bool first_only, const RecordEdit& edit);

  std::string channel_folder_ = "Cam";
  std::string host_ = "local";
  U32List dates_;
  std::vector<std::string> roots_;
  EventItemArray lists_[2] = {EventItemArray(true), EventItemArray(true)};
  VideoSvrLoadReport report_;
  bool converting_ = false;  // WriteItemState runs for ConvertRecordingItems
};
