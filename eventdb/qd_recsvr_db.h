// QD_RecordingSvrDB: the event database of one channel of a recorder host on a
// storage system. It keeps no files: dates, a day's events and media paths are
// asked through a storage talker, which the back end shares with the pool.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/qd_time.h"
#include "eventdb/event_item_list.h"
#include "eventdb/qd_basic_db.h"

class StorageTalker;
class StorageTalkerMan;

// Owned by whoever created it (the open command, or the server's open of a
// remote client); destroyed through the QD_BasicDB virtual destructor, which
// closes it. The talker is held by shared ownership, so a pool that empties
// itself (server stop) never deletes it under the back end. Calls may come from
// several threads: mutex_ guards every field; it is held across the talker's
// queries, each of which the talker bounds in time. Lock order: mutex_, then the
// talker's locks; the pool mutex is taken only in Open and Close.
class QD_RecordingSvrDB final : public QD_BasicDB {
 public:
  // The pool the talker comes from; null = the process's pool.
  explicit QD_RecordingSvrDB(StorageTalkerMan* pool = nullptr);
  ~QD_RecordingSvrDB() override;

  // Logs the user in through the pool (the configured storage system) and reads
  // the channel's dates; with load_latest the newest day is loaded. 0 when the
  // pool gives no talker (nothing of the arguments is kept).
  BOOL Open(const char* user, const char* password, u32 host_number, const char* host, u32 channel,
            u32 channel_kind, BOOL load_latest);
  // The same on a talker the caller already holds (a server shares the asking
  // link's own storage session); 0 for a null talker.
  BOOL OpenOnTalker(std::shared_ptr<StorageTalker> talker, u32 host_number, const char* host, u32 channel,
                    u32 channel_kind, BOOL load_latest);
  void Close();

  // Dates are kept ascending whatever order the storage system sent them in.
  u32 GetDateCount() override;
  u32 GetDate(u32 index) override;

  // A range is loaded only when every day query of it succeeded; a load whose
  // query failed is asked again by the next load of those days. 1 when either
  // list holds an event (or the range was already loaded), else 0.
  BOOL LoadRange(i32 from, i32 to);
  BOOL LoadDay(i32 day) { return LoadRange(day, day); }
  BOOL LoadRangeText(const char* from, const char* to);
  BOOL LoadDayText(const char* day);

  // The full media path of the loaded event whose time name is the time's
  // 17-digit stamp, asked from the storage once; empty when none.
  std::string GetEventPath(i32 list, const QD_Time& time);
  BOOL FetchEventPath(EventItem2* item);
  // The first index in [first, end) (end < 0 = the list's size) whose time name
  // equals the stamp; -1 when none or when the stamp's day is not loaded.
  i32 FindItemIndex(i32 list, const std::string& stamp, i32 first, i32 end);
  // Reads the dates again; the newest as "%d", or empty.
  void GetLatestDateText(std::string* out);
  // Appends an owned copy of each value; the number of values.
  i32 AddItemsFromList(EventItemArray* array, const EventItemList& values);

  i32 GetItemCount(i32 list);
  // The item list 0 or 1 (owned by the back end; valid until the next load or close).
  EventItemArray* GetItemList(i32 list);
  std::string GetHostText();
  // The host text itself, for callers that serialise their calls (the commands).
  const std::string& host_text() const { return host_; }

 private:
  BOOL OpenLocked(u32 host_number, const char* host, u32 channel, u32 channel_kind);
  void CloseLocked();
  void RefreshDatesLocked(std::string* latest);
  BOOL LoadRangeLocked(i32 from, i32 to);

  StorageTalkerMan* const pool_;
  std::mutex mutex_;  // guards every field below and the QD_BasicDB fields
  u32 host_number_ = 0;
  std::shared_ptr<StorageTalker> talker_;
  i32 pool_token_ = 0;  // the hold on the pool that Open took; 0 = none (OpenOnTalker)
  std::string host_;
  std::vector<u32> dates_;  // yyyymmdd, ascending
  EventItemArray lists_[2] = {EventItemArray(true), EventItemArray(true)};  // own their items
};
