// The local side of the event-database commands that find events by time and
// hand them out: the media file at a time, the events after the event at a
// time, the first active event, ranges, stepping and the searches.
#include <cstring>
#include <string>

#include "commands/free_array.h"
#include "commands/net_db_local.h"
#include "core/qd_file.h"
#include "eventdb/qd_database.h"
#include "media/qd_read_codec_version.h"
#include "platform/native_file.h"

namespace {

// The day text (YYYYMMDD) and the time-of-day text (hhmmssmmm) of a time.
std::string DayOf(const QD_Time& t) { return t.ToText().substr(0, 8); }
std::string TimeOfDay(const QD_Time& t) {
  const std::string stamp = t.ToText();
  return stamp.size() >= 17 ? stamp.substr(8, 9) : std::string();
}
std::string LastNine(const char* text) {
  const size_t n = ::strnlen(text, kMaxPath);
  return n > 9 ? std::string(text + n - 9, 9) : std::string(text, n);
}

}  // namespace

u32 NetDbFileAtTimeLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_GET_FILE_AT_TIME, context, parameters);
  auto* p = static_cast<NetDbFileAtTimeParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr || p->buffer == nullptr || p->size <= 0) return 0;
  std::string path;
  if (db->EnsureDateLoaded(DayOf(p->time), FALSE)) {
    EventItem2 scratch;
    if (db->FindItemIndexRelLocked(static_cast<u32>(p->list), TimeOfDay(p->time), &scratch, TRUE, TRUE) >= 0) {
      scratch.GetFullPath();
      path = scratch.full_path;
    }
  }
  const size_t size = static_cast<size_t>(p->size);
  const size_t n = std::min(path.size(), size - 1);
  std::memcpy(p->buffer, path.data(), n);
  p->buffer[n] = '\0';
  if (path.empty()) return 0;
  plat::FileStatus status;
  return QD_File::GetStatus(path.c_str(), status) ? 1 : 0;
}

u32 NetDbItemsAtTimeLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_GET_ITEMS_AT_TIME, context, parameters);
  auto* p = static_cast<NetDbItemsAtTimeParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr) return 0;
  if (p->date != 0) {
    if (db->IsBackup()) return 0;
    return db->Update(DateText8(p->date));
  }
  plat::FileStatus status;
  if (db->path().empty() || !QD_File::GetStatus(db->path().c_str(), status)) return 0;
  if (p->found != nullptr) {
    *p->found = LocalTimeOfFileTime(status.mtime);
    p->found->wMilliseconds = 0;
  }
  const std::string day = DayOf(p->time);
  if (!db->EnsureDateLoaded(day, FALSE)) return 0;
  const u32 list = static_cast<u32>(p->list);
  const i32 count = db->GetItemCount(list);
  const i32 i = db->FindItemIndexRel(list, TimeOfDay(p->time), nullptr, 0, count, TRUE, TRUE);
  if (i < 0 || i >= count) return 0;
  EventItemList* items = NewEventItemList();
  if (items == nullptr) return 0;
  for (i32 j = i + 1; j < count; ++j) {
    const EventItem2* item = db->GetItem(list, j, kGetExact);
    if (item == nullptr) break;
    const u32 s = item->state;
    if (!(s == 1 || s == 2 || s == 3 || s == 4 || s == 7)) continue;
    const std::string_view date(item->time_name.data(), std::min<size_t>(8, item->time_name.size()));
    if (date == day) {
      items->Add(*item);
    } else if (date > day) {
      break;
    }
  }
  if (items->IsEmpty()) {
    delete items;
    return 0;
  }
  p->items = items;
  return 1;
}

u32 NetDbActiveLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_HAS_ACTIVE_RECORDS, context, parameters);
  auto* p = static_cast<NetDbActiveParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr || p->item == nullptr) return 0;
  return db->HasActiveRecords(p->item, p->count_protected);
}

u32 NetDbRangeLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_GET_ITEMS_IN_RANGE, context, parameters);
  auto* p = static_cast<NetDbRangeParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr) return 0;
  const std::string from_day = DayOf(p->from), to_day = DayOf(p->to);
  const BOOL loaded = from_day == to_day ? db->EnsureDateLoaded(from_day, FALSE)
                                         : db->EnsureRangeLoaded(from_day, to_day, FALSE);
  if (!loaded) return 0;
  EventItemList* items = NewEventItemList();
  if (items == nullptr) return 0;
  const std::string from_time = TimeOfDay(p->from);
  const i32 i = db->FindItemIndexRelLocked(p->list, from_time, nullptr, FALSE, FALSE);
  db->GetItemsInRangeRel(p->list, from_time, TimeOfDay(p->to), items, i >= 1 ? i - 1 : 0);
  if (items->IsEmpty()) {
    delete items;
    return 0;
  }
  p->items = items;
  return 1;
}

u32 NetDbGetItemLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_GET_ITEM, context, parameters);
  auto* p = static_cast<NetDbGetItemParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr) return 0;
  if (p->date >= 19700101) {
    const std::string day = DateText8(p->date);
    p->item = p->direction != 0 ? db->GetNextItem(p->list, &p->index, &day) : db->GetPrevItem(p->list, &p->index, &day);
  } else {
    p->item = db->GetItem(p->list, p->index, kGetExact);
  }
  return p->item != nullptr ? 1 : 0;
}

namespace {

u32 FindNear(void* context, void* parameters, bool before) {
  if (IsVideoSvrContext(context)) {
    return NetDbVideoSvrFindCommand(before ? NETDB_FIND_ITEM_AT_OR_BEFORE : NETDB_FIND_ITEM_AT_OR_AFTER, context,
                                    parameters);
  }
  auto* p = static_cast<NetDbFindNearParams*>(parameters);
  if (p == nullptr) return 0;
  p->item = nullptr;
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p->time == nullptr) return 0;
  const std::string time(p->time, ::strnlen(p->time, kMaxPath));
  p->item = before ? db->FindItemAtOrBefore(p->list, time, p->binary_search)
                   : db->FindItemAtOrAfter(p->list, time, p->binary_search);
  return p->item != nullptr ? 1 : 0;
}

}  // namespace

u32 NetDbAtOrBeforeLocal(void* context, void* parameters) { return FindNear(context, parameters, true); }
u32 NetDbAtOrAfterLocal(void* context, void* parameters) { return FindNear(context, parameters, false); }

u32 NetDbRangeRelLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_GET_ITEMS_IN_RANGE_REL, context, parameters);
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbRangeRelParams*>(parameters);
  if (p == nullptr) return static_cast<u32>(-1);
  EventItemList* items = NewEventItemList();
  u32 result = static_cast<u32>(-1);
  if (items != nullptr && ctx->handle != 0 && p->from != nullptr) {
    if (ctx->kind == kNetDbStorageQuery) {
      result = 1;
    } else if (QD_DataBase* db = LocalEventDb(context, true)) {
      const size_t from_len = ::strnlen(p->from, kMaxPath);
      if (p->to == nullptr) {
        db->GetItemsAtTimeRel(p->list, LastNine(p->from), items);
      } else if (from_len == 17 && ::strnlen(p->to, kMaxPath) == 17) {
        db->GetItemsInRange(p->list, p->from, p->to, items, p->start);
      } else {
        db->GetItemsInRangeRel(p->list, LastNine(p->from), LastNine(p->to), items, p->start);
      }
      result = 1;
    }
  }
  if (result == 1) {
    p->items = items;
  } else {
    p->items = nullptr;
    delete items;
  }
  return result;
}

u32 NetDbFindAtLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_FIND_ITEM_AT_TIME, context, parameters);
  auto* p = static_cast<NetDbFindAtParams*>(parameters);
  if (p == nullptr || p->copy == nullptr || p->time == nullptr) return static_cast<u32>(-1);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr) return static_cast<u32>(-1);
  const size_t n = ::strnlen(p->time, kMaxPath);
  const i32 index = n == 17 ? db->FindItemIndex(p->list, std::string(p->time, n), p->copy, p->low, p->high,
                                                p->by_time_name, p->exact)
                            : db->FindItemIndexRel(p->list, LastNine(p->time), p->copy, p->low, p->high,
                                                   p->by_time_name, p->exact);
  return static_cast<u32>(index);
}

u32 NetDbByPrefixLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbTextParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr) return 0;
  return db->FindItemByTimePrefix(p != nullptr ? p->text : nullptr);
}
