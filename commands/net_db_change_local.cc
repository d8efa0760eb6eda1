// The local side of the event-database deletions and state changes, on the
// QD_DataBase of the context's handle (kind 0; the other kinds answer 0).
#include "commands/net_db_change.h"
#include "commands/net_db_local.h"
#include "eventdb/month_days.h"
#include "eventdb/qd_database.h"

bool IsWholeDateNumber(u32 date) {
  return date >= 10000000 && date <= 99999999 && IsValidDateText(DateText8(date));
}

u32 NetDbDeleteUpToLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_DELETE_UP_TO, context, parameters);
  auto* p = static_cast<NetDbDeleteUpToParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr || !IsWholeDateNumber(p->date)) return 0;
  const i32 list = p->list == 0 || p->list == 1 ? p->list : -1;
  const i32 n = db->RemoveItemsUpTo(DateText8(p->date), p->with_media, list);
  return n > 0 ? static_cast<u32>(n) : 0;
}

u32 NetDbDeleteItemsLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_DELETE_ITEMS, context, parameters);
  auto* p = static_cast<NetDbDeleteItemsParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr || p->items == nullptr) return 0;
  const i32 n = db->RemoveItems(p->items, p->with_media);
  return n > 0 ? static_cast<u32>(n) : 0;
}

u32 NetDbSetItemLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_SET_ITEM, context, parameters);
  auto* p = static_cast<NetDbSetItemParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr || p->item == nullptr) return 0;
  if (p->index >= 0) return db->SetItemAt(p->index, p->item, p->write, p->force);
  const std::string day = p->item->time_name.substr(0, 8);
  if (!IsValidDateText(day) || !db->EnsureDateLoaded(day, FALSE)) return 0;
  const u32 list = ListForFolderKind(p->item->folder_kind);
  i32 i = 0;
  EventItem2* found = nullptr;
  while (EventItem2* it = db->GetNextItem(list, &i, &day)) {
    if (it->time_name == p->item->time_name) {
      found = it;
      break;
    }
    if (i < 0) break;
  }
  if (found == nullptr || i < 1) return 0;
  EventItem2 copy = *found;
  copy.state = p->item->state;
  if (HasTimeRange(*p->item)) {
    copy.flags |= kItemFlagTimes;
    copy.duration = p->item->duration;
    copy.start = p->item->start;
    copy.end = p->item->end;
  }
  return db->SetItemAt(i - 1, &copy, p->write, p->force);
}

u32 NetDbSetDayStateLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_SET_DAY_STATE, context, parameters);
  auto* p = static_cast<NetDbSetDayStateParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr || !IsWholeDateNumber(p->date)) return 0;
  return db->SetDayState(DateText8(p->date), p->state, p->write, p->list == 1 ? 1 : 0);
}

u32 NetDbSetItemsStateLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_SET_ITEMS_STATE, context, parameters);
  auto* p = static_cast<NetDbSetItemsStateParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr || p->items == nullptr) return 0;
  return db->SetItemsState(p->items, p->state, p->write);
}

u32 NetDbApplyStatesLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrFindCommand(NETDB_APPLY_ITEM_STATES, context, parameters);
  auto* p = static_cast<NetDbApplyStatesParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr || p->items == nullptr) return 0;
  return db->ApplyItemStates(p->items, p->write, p->force);
}
