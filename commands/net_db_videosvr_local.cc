// The local side of the event-database commands that reload a video-server
// database (kinds 1 and 3), load its days, list its recorded days and read its
// facts (the rest in commands/net_db_videosvr_find.cc); the handlers of
// commands/net_db_local.cc and the other local tables hand such contexts here.
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/free_array.h"
#include "commands/net_db_local.h"
#include "eventdb/qd_videosvr_db.h"

namespace {

// The database of the context (reloaded first when asked); null without one.
QD_VideoSvrDB* Db(void* context, bool refresh) {
  auto* ctx = static_cast<NetDbContext*>(context);
  if (!IsVideoSvrContext(context) || ctx->handle == 0) return nullptr;
  auto* db = reinterpret_cast<QD_VideoSvrDB*>(ctx->handle);
  if (refresh && ctx->refresh_first != 0) db->Reload(0);
  return db;
}

// The yyyymm number of a six-digit month text; -1 for any other text.
i32 MonthNumber(const char* month) {
  if (month == nullptr || ::strnlen(month, 7) != 6) return -1;
  for (int i = 0; i < 6; ++i)
    if (month[i] < '0' || month[i] > '9') return -1;
  return static_cast<i32>(std::strtol(month, nullptr, 10));
}

bool InMonth(u32 date, i32 month) { return month >= 0 && date / 100 == static_cast<u32>(month); }

}  // namespace

bool IsVideoSvrContext(void* context) {
  auto* ctx = static_cast<NetDbContext*>(context);
  return ctx != nullptr && (ctx->kind == kNetDbVideoServer || ctx->kind == kNetDbVideoServer3);
}

u32 NetDbVideoSvrCommand(i32 code, void* context, void* parameters) {
  switch (code) {
    case NETDB_REFRESH: {
      QD_VideoSvrDB* db = Db(context, false);
      return db != nullptr ? db->Reload(0) : 0;
    }
    case NETDB_LOAD_DATE: {
      auto* p = static_cast<NetDbLoadDateParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr) return 0;
      BOOL loaded = FALSE;
      if (p->from_date == 0 && p->to_date == 0) {
        const u32 n = db->GetDateCount();
        if (n < 1) return 0;
        p->from_date = db->GetDate(n - 1);
        loaded = db->LoadDay(p->from_date);
      } else if (p->from_date < p->to_date) {
        loaded = db->LoadRange(p->from_date, p->to_date);
      } else {
        loaded = db->LoadDay(p->from_date);
      }
      if (!loaded) return 0;
      p->list0 = db->GetItemList(0);
      p->list1 = db->GetItemList(1);
      return 1;
    }
    case NETDB_GET_DAYS_AFTER: {
      auto* p = static_cast<NetDbDaysAfterParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr || db->GetDateCount() == 0) return 0;
      U32List* days = NewU32List();
      if (days == nullptr) return 0;
      for (u32 i = 0; i < db->GetDateCount(); ++i)
        if (db->GetDate(i) > p->date) days->Add(db->GetDate(i));
      if (days->IsEmpty()) {
        delete days;
        return 0;
      }
      p->days = days;
      return 1;
    }
    case NETDB_GET_RECORDED_DAYS: {
      auto* p = static_cast<NetDbRecordedDaysParams*>(parameters);
      if (p == nullptr) return 0;
      p->days = nullptr;
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr) return 0;
      const u32 n = db->GetDateCount();
      if (n < 1) return 0;
      const i32 month = p->month != nullptr ? MonthNumber(p->month) : -1;
      auto* days = static_cast<u32*>(NetArrayAlloc(4u * n));
      if (days == nullptr) return 0;
      u32 count = 0;
      for (u32 i = 0; i < n; ++i) {
        const u32 date = db->GetDate(i);
        if (p->month == nullptr) {
          days[count++] = date;
        } else if (InMonth(date, month)) {
          days[count++] = date % 100;
        }
      }
      if (count == 0) {
        NetArrayFree(days);
        return 0;
      }
      p->days = days;
      return count;
    }
    case NETDB_COUNT_RECORDED_DAYS: {
      auto* p = static_cast<NetDbTextParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr) return 0;
      const char* month_text = p != nullptr ? p->text : nullptr;
      if (month_text == nullptr) return db->GetDateCount();
      const i32 month = MonthNumber(month_text);
      u32 count = 0;
      for (u32 i = 0; i < db->GetDateCount(); ++i) count += InMonth(db->GetDate(i), month) ? 1 : 0;
      return count;
    }
    case NETDB_GET_TIME_TEXTS: {
      auto* p = static_cast<NetDbTimeTextsParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr) return 0;
      p->from = db->GetFromText().c_str();
      p->to = db->GetToText().c_str();
      return 1;
    }
    case NETDB_SET_NAME: {
      auto* p = static_cast<NetDbTextParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr) return 0;
      db->SetDisplayName(p != nullptr ? p->text : nullptr);
      return 1;
    }
    case NETDB_GET_NAME: {
      auto* p = static_cast<NetDbTextParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr) return 0;
      p->text = db->GetDisplayName().c_str();
      return 1;
    }
    case NETDB_GET_ITEM_COUNT: {
      auto* p = static_cast<NetDbListParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr) return 0;
      const i32 n = db->GetItemCount(p->list);
      return n > 0 ? static_cast<u32>(n) : 0;
    }
    case NETDB_GET_HOST: {
      auto* p = static_cast<NetDbTextParams*>(parameters);
      QD_VideoSvrDB* db = Db(context, true);
      if (db == nullptr || p == nullptr) return 0;
      p->text = db->GetHostText().c_str();
      return 1;
    }
    case NETDB_GET_CHANNEL_KIND: {
      QD_VideoSvrDB* db = Db(context, true);
      return db != nullptr ? db->GetChannelKind() : 0;
    }
    case NETDB_GET_CHANNEL_NUMBER: {
      QD_VideoSvrDB* db = Db(context, true);
      return db != nullptr ? db->GetChannelNumber() : 0;
    }
    default:
      return NetDbVideoSvrFindCommand(code, context, parameters);
  }
}
