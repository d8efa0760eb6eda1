// The local side of the event-database commands that find, list and change
// events of a video-server database (kinds 1 and 3): the media file at a
// time, the events at a time or in a range, stepping, the searches, and the
// deletions and state changes that the database writes into its day files.
#include <cstring>
#include <string>

#include "commands/free_array.h"
#include "commands/net_db_change.h"
#include "commands/net_db_local.h"
#include "core/qd_file.h"
#include "eventdb/qd_database.h"
#include "eventdb/qd_videosvr_db.h"

namespace {

QD_VideoSvrDB* Db(void* context, bool refresh) {
  auto* ctx = static_cast<NetDbContext*>(context);
  if (!IsVideoSvrContext(context) || ctx->handle == 0) return nullptr;
  auto* db = reinterpret_cast<QD_VideoSvrDB*>(ctx->handle);
  if (refresh && ctx->refresh_first != 0) db->Reload(0);
  return db;
}

std::string TimeOfDay(const QD_Time& t) {
  const std::string stamp = t.ToText();
  return stamp.size() == 17 ? stamp.substr(8, 9) : std::string();
}
std::string LastNine(const char* text) {
  const size_t n = ::strnlen(text, kMaxPath);
  return n > 9 ? std::string(text + n - 9, 9) : std::string(text, n);
}

constexpr u32 kNoIndex = static_cast<u32>(-1);

u32 FileAtTime(QD_VideoSvrDB* db, NetDbFileAtTimeParams* p) {
  if (p->buffer == nullptr || p->size <= 0) return 0;
  std::string path;
  EventItem2 scratch;
  if (db->LoadDay(p->time.ToYmdNumber()) &&
      db->FindItemIndexRel(static_cast<u32>(p->list), TimeOfDay(p->time), &scratch, 0, -1, TRUE, TRUE) >= 0) {
    scratch.GetFullPath();
    path = scratch.full_path;
  }
  const size_t n = std::min(path.size(), static_cast<size_t>(p->size) - 1);
  std::memcpy(p->buffer, path.data(), n);
  p->buffer[n] = '\0';
  plat::FileStatus status;
  return !path.empty() && QD_File::GetStatus(path.c_str(), status) ? 1 : 0;
}

u32 ItemsInRange(QD_VideoSvrDB* db, NetDbRangeParams* p) {
  const u32 from = p->from.ToYmdNumber(), to = p->to.ToYmdNumber();
  if (!(from == to ? db->LoadDay(from) : db->LoadRange(from, to))) return 0;
  const i32 count = db->GetItemCount(p->list);
  if (count <= 0) return 0;
  EventItemList* items = NewEventItemList();
  if (items == nullptr) return 0;
  const std::string from_time = TimeOfDay(p->from);
  const i32 i = db->FindItemIndexRel(p->list, from_time, nullptr, 0, count - 1, FALSE, FALSE);
  db->GetItemsInRangeRel(p->list, from_time, TimeOfDay(p->to), items, i >= 1 ? i - 1 : 0);
  if (items->IsEmpty()) {
    delete items;
    return 0;
  }
  p->items = items;
  return 1;
}

u32 SetItem(QD_VideoSvrDB* db, NetDbSetItemParams* p) {
  const u32 list = p->item->folder_kind == 1 ? 1 : 0;
  if (p->index >= 0) return db->SetItemAt(list, p->index, p->item, p->write, p->force);
  const std::string day = p->item->time_name.substr(0, 8);
  if (!IsValidDateText(day) || !db->LoadDay(static_cast<u32>(DateTextNumber(day)))) return 0;
  i32 i = 0;
  EventItem2* found = nullptr;
  while (EventItem2* it = db->GetNextItem(list, &i)) {
    if (it->time_name == p->item->time_name) {
      found = it;
      break;
    }
  }
  if (found == nullptr) return 0;
  EventItem2 copy = *found;
  copy.state = p->item->state;
  if (HasTimeRange(*p->item)) {
    copy.flags |= kItemFlagTimes;
    copy.duration = p->item->duration;
    copy.start = p->item->start;
    copy.end = p->item->end;
  }
  return db->SetItemAt(list, i - 1, &copy, p->write, p->force);
}

}  // namespace

u32 NetDbVideoSvrFindCommand(i32 code, void* context, void* parameters) {
  switch (code) {
    case NETDB_GET_FILE_AT_TIME: {
      auto* p = static_cast<NetDbFileAtTimeParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      return db != nullptr && p != nullptr ? FileAtTime(db, p) : 0;
    }
    case NETDB_GET_ITEMS_AT_TIME: {
      auto* p = static_cast<NetDbItemsAtTimeParams*>(parameters);
      if (p == nullptr) return 0;
      if (p->date != 0) {
        QD_VideoSvrDB* db = Db(context, false);
        return db != nullptr ? db->Reload(p->date) : 0;
      }
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr) return 0;
      EventItemList* items = NewEventItemList();
      if (items == nullptr) return 0;
      if (!db->GetItemsAtTime(static_cast<u32>(p->list), &p->time, items) || items->IsEmpty()) {
        delete items;
        return 0;
      }
      p->items = items;
      return 1;
    }
    case NETDB_HAS_ACTIVE_RECORDS: {
      auto* p = static_cast<NetDbActiveParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr || p->item == nullptr) return 0;
      return db->HasActiveRecords(p->item, p->count_protected);
    }
    case NETDB_GET_ITEMS_IN_RANGE: {
      auto* p = static_cast<NetDbRangeParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      return db != nullptr && p != nullptr ? ItemsInRange(db, p) : 0;
    }
    case NETDB_GET_ITEM: {
      auto* p = static_cast<NetDbGetItemParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr) return 0;
      if (p->date >= 19700101) {
        p->item = !db->LoadDay(p->date) ? nullptr
                  : p->direction != 0   ? db->GetNextItem(p->list, &p->index)
                                        : db->GetPrevItem(p->list, &p->index);
      } else {
        EventItemArray* list = db->GetItemList(p->list);
        p->item = list != nullptr ? (*list)[p->index] : nullptr;
      }
      return p->item != nullptr ? 1 : 0;
    }
    case NETDB_FIND_ITEM_AT_OR_BEFORE:
    case NETDB_FIND_ITEM_AT_OR_AFTER: {
      auto* p = static_cast<NetDbFindNearParams*>(parameters);
      if (p == nullptr) return 0;
      p->item = nullptr;
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p->time == nullptr) return 0;
      const std::string time(p->time, ::strnlen(p->time, kMaxPath));
      p->item = code == NETDB_FIND_ITEM_AT_OR_BEFORE ? db->FindItemAtOrBefore(p->list, time, p->binary_search)
                                                     : db->FindItemAtOrAfter(p->list, time, p->binary_search);
      return p->item != nullptr ? 1 : 0;
    }
    case NETDB_GET_ITEMS_IN_RANGE_REL: {
      auto* p = static_cast<NetDbRangeRelParams*>(parameters);
      if (p == nullptr) return kNoIndex;
      p->items = nullptr;
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p->from == nullptr) return kNoIndex;
      EventItemList* items = NewEventItemList();
      if (items == nullptr) return kNoIndex;
      if (p->to == nullptr) {
        db->GetItemsAtTimeRel(p->list, LastNine(p->from), items);
      } else {
        db->GetItemsInRangeRel(p->list, LastNine(p->from), LastNine(p->to), items, p->start);
      }
      p->items = items;
      return 1;
    }
    case NETDB_FIND_ITEM_AT_TIME: {
      auto* p = static_cast<NetDbFindAtParams*>(parameters);
      if (p == nullptr || p->copy == nullptr || p->time == nullptr) return kNoIndex;
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr) return kNoIndex;
      return static_cast<u32>(
          db->FindItemIndexRel(p->list, LastNine(p->time), p->copy, p->low, p->high, p->by_time_name, p->exact));
    }
    case NETDB_DELETE_UP_TO: {
      auto* p = static_cast<NetDbDeleteUpToParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr || !IsWholeDateNumber(p->date)) return 0;
      return db->SetDayState(p->list == 1 ? 1 : 0, p->date, kEventDeleted, p->with_media);
    }
    case NETDB_DELETE_ITEMS: {
      auto* p = static_cast<NetDbDeleteItemsParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr || p->items == nullptr) return 0;
      return db->SetItemsState(0, p->items, kEventDeleted, p->with_media);
    }
    case NETDB_SET_ITEM: {
      auto* p = static_cast<NetDbSetItemParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      return db != nullptr && p != nullptr && p->item != nullptr ? SetItem(db, p) : 0;
    }
    case NETDB_SET_DAY_STATE: {
      auto* p = static_cast<NetDbSetDayStateParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr || !IsWholeDateNumber(p->date)) return 0;
      return db->SetDayState(p->list == 1 ? 1 : 0, p->date, p->state, p->write);
    }
    case NETDB_SET_ITEMS_STATE: {
      auto* p = static_cast<NetDbSetItemsStateParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr || p->items == nullptr) return 0;
      return db->SetItemsState(0, p->items, p->state, p->write);
    }
    case NETDB_APPLY_ITEM_STATES: {
      auto* p = static_cast<NetDbApplyStatesParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr || p->items == nullptr) return 0;
      return db->ApplyItemStates(0, p->items, p->write, p->force);
    }
    default:
      return 0;
  }
}
