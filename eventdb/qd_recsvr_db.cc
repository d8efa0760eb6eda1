// QD_RecordingSvrDB: opens through the storage talker pool, reads the channel's
// dates, loads days and ranges of events and fetches media paths on demand.
#include "eventdb/qd_recsvr_db.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "server/storage_talkers.h"

namespace {

std::string Date8(i32 date) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%08d", date);
  return buf;
}

// The numeric value of a date text (its leading digits), 0 when it has none.
i32 DateValue(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || v < 0 || v > 99999999) return v < 0 ? -1 : 0;
  return static_cast<i32>(v);
}

}  // namespace

QD_RecordingSvrDB::QD_RecordingSvrDB(StorageTalkerMan* pool) : pool_(pool != nullptr ? pool : &GlobalTalkerMan()) {}

QD_RecordingSvrDB::~QD_RecordingSvrDB() { Close(); }

BOOL QD_RecordingSvrDB::Open(const char* user, const char* password, u32 host_number, const char* host,
                             u32 channel, u32 channel_kind, BOOL load_latest) {
  Close();
  i32 token = 0;
  if (pool_->Connect(nullptr, 0, user, nullptr, password, 1, &token) != kTalkerOk) return FALSE;
  std::shared_ptr<StorageTalker> talker = pool_->Find(token);
  if (!talker) {
    pool_->Release(token, true);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    talker_ = std::move(talker);
    pool_token_ = token;
    OpenLocked(host_number, host, channel, channel_kind);
  }
  std::string latest;
  GetLatestDateText(&latest);
  if (load_latest && !latest.empty()) LoadDayText(latest.c_str());
  return TRUE;
}

BOOL QD_RecordingSvrDB::OpenOnTalker(std::shared_ptr<StorageTalker> talker, u32 host_number, const char* host,
                                     u32 channel, u32 channel_kind, BOOL load_latest) {
  Close();
  if (!talker) return FALSE;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    talker_ = std::move(talker);
    pool_token_ = 0;
    OpenLocked(host_number, host, channel, channel_kind);
  }
  std::string latest;
  GetLatestDateText(&latest);
  if (load_latest && !latest.empty()) LoadDayText(latest.c_str());
  return TRUE;
}

BOOL QD_RecordingSvrDB::OpenLocked(u32 host_number, const char* host, u32 channel, u32 channel_kind) {
  channel_kind_ = channel_kind;
  host_number_ = host_number;
  channel_number_ = channel;
  host_ = host != nullptr ? std::string(host, ::strnlen(host, kMaxPath)) : std::string();
  return TRUE;
}

void QD_RecordingSvrDB::Close() {
  i32 token = 0;
  std::shared_ptr<StorageTalker> talker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token = pool_token_;
    pool_token_ = 0;
    talker.swap(talker_);
    CloseLocked();
  }
  // A hold this back end took on the pool is given back (the connection closes
  // when no other login holds it); a borrowed talker is only let go.
  if (token != 0) pool_->Release(token, true);
}

void QD_RecordingSvrDB::CloseLocked() {
  QD_BasicDB::Reset();
  host_number_ = 0;
  host_.clear();
  dates_.clear();
  lists_[0].DeleteAll();
  lists_[1].DeleteAll();
}

u32 QD_RecordingSvrDB::GetDateCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<u32>(dates_.size());
}

u32 QD_RecordingSvrDB::GetDate(u32 index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < dates_.size() ? dates_[index] : 0;
}

void QD_RecordingSvrDB::RefreshDatesLocked(std::string* latest) {
  latest->clear();
  if (!talker_) return;
  std::vector<u32> dates;
  if (!talker_->GetDateList(host_number_, host_, static_cast<i32>(channel_number_), channel_kind_ != 0, &dates)) {
    return;  // the dates known so far stay
  }
  // The loads walk the dates ascending and stop past the range, so the order is
  // made ascending here whatever the storage system sent.
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  dates_ = std::move(dates);
  if (!dates_.empty()) *latest = std::to_string(dates_.back());
}

void QD_RecordingSvrDB::GetLatestDateText(std::string* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  RefreshDatesLocked(out);
}

BOOL QD_RecordingSvrDB::LoadRange(i32 from, i32 to) {
  if (from < 0 || to < 0 || from > to) return FALSE;
  std::lock_guard<std::mutex> lock(mutex_);
  return LoadRangeLocked(from, to);
}

BOOL QD_RecordingSvrDB::LoadRangeLocked(i32 from, i32 to) {
  const std::string f = Date8(from), t = Date8(to);
  // Days inside a range whose every query succeeded are not asked again.
  if (!from_text_.empty() && from_text_ <= f && t <= to_text_) return TRUE;
  from_text_.clear();
  to_text_.clear();
  lists_[0].DeleteAll();
  lists_[1].DeleteAll();
  if (!talker_) return FALSE;
  bool every_day_answered = true;
  for (const u32 d : dates_) {
    const std::string dt = Date8(static_cast<i32>(d));
    if (dt > t) break;
    if (dt < f) continue;
    QD_Time day((dt + "000000000").c_str());
    EventItemList ordinary, repeated;
    if (!talker_->GetEventList(host_number_, host_, static_cast<i32>(channel_number_), channel_kind_ != 0, day,
                               &ordinary, &repeated)) {
      every_day_answered = false;  // this day adds nothing; the range is asked again next time
      continue;
    }
    AddItemsFromList(&lists_[0], ordinary);
    AddItemsFromList(&lists_[1], repeated);
  }
  if (every_day_answered) {
    from_text_ = f;
    to_text_ = t;
  }
  return !lists_[0].IsEmpty() || !lists_[1].IsEmpty() ? TRUE : FALSE;
}

BOOL QD_RecordingSvrDB::LoadRangeText(const char* from, const char* to) {
  return LoadRange(DateValue(from), DateValue(to));
}

BOOL QD_RecordingSvrDB::LoadDayText(const char* day) {
  if (day == nullptr) return FALSE;
  return LoadDay(DateValue(day));
}

i32 QD_RecordingSvrDB::AddItemsFromList(EventItemArray* array, const EventItemList& values) {
  for (const EventItem2& value : values.Items()) {
    auto* item = new (std::nothrow) EventItem2(value);
    if (item == nullptr) continue;
    array->Add(item);
  }
  return values.GetCount();
}

i32 QD_RecordingSvrDB::FindItemIndex(i32 list, const std::string& stamp, i32 first, i32 end) {
  if (list != 0 && list != 1) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string day = stamp.substr(0, 8);
  if (from_text_.empty() || day < from_text_ || day > to_text_) return -1;
  const EventItemArray& items = lists_[list];
  if (end < 0 || end > items.GetSize()) end = items.GetSize();
  for (i32 i = std::max(first, 0); i < end; ++i) {
    if (items[i]->time_name == stamp) return i;
  }
  return -1;
}

std::string QD_RecordingSvrDB::GetEventPath(i32 list, const QD_Time& time) {
  const std::string stamp = time.ToText();
  const i32 i = FindItemIndex(list, stamp, 0, -1);
  if (i < 0) return std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  // The lists may have changed since the search: the item is looked at again.
  EventItem2* item = lists_[list][i];
  if (item == nullptr || item->time_name != stamp || !talker_) return std::string();
  if (item->full_path.empty()) {
    talker_->GetEventFullPath(host_number_, host_, static_cast<i32>(channel_number_), channel_kind_ != 0,
                              item->folder_kind == 1, QD_Time(item->time_name), &item->full_path);
  }
  return item->full_path;
}

BOOL QD_RecordingSvrDB::FetchEventPath(EventItem2* item) {
  if (item == nullptr) return FALSE;
  if (item->full_path.empty()) {
    const QD_Time start(item->time_name);
    std::lock_guard<std::mutex> lock(mutex_);
    if (talker_) {
      talker_->GetEventFullPath(host_number_, host_, static_cast<i32>(channel_number_), channel_kind_ != 0,
                                item->folder_kind == 1, start, &item->full_path);
    }
  }
  return item->full_path.empty() ? FALSE : TRUE;
}

i32 QD_RecordingSvrDB::GetItemCount(i32 list) {
  if (list != 0 && list != 1) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return lists_[list].GetSize();
}

EventItemArray* QD_RecordingSvrDB::GetItemList(i32 list) { return list == 0 || list == 1 ? &lists_[list] : nullptr; }

std::string QD_RecordingSvrDB::GetHostText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_;
}
