// The local side of the event-database commands that refresh and close a
// database, load days, list recorded days and read facts of the database, on
// the QD_DataBase of the context's handle.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/free_array.h"
#include "commands/net_db_local.h"
#include "core/qd_file.h"
#include "eventdb/qd_database.h"
#include "media/qd_read_codec_version.h"

// Answers event-database commands from a database object in this process, which an earlier open
// must have left in the context's handle. Handlers with a video-server branch pass such contexts
// to NetDbVideoSvrCommand before they look at the parameters. LocalEventDb then gives the object,
// or null for another kind or a zero handle, and handlers that depend on it turn that null into 0.
// Results go into the caller's parameter block, while the return value is a success flag, a count
// or the fact itself. NetDbCloseLocal ends the object's life and clears the handle.
QD_DataBase* LocalEventDb(void* context, bool refresh) {
  auto* ctx = static_cast<NetDbContext*>(context);
  if (ctx == nullptr || ctx->kind != kNetDbEventFile || ctx->handle == 0) return nullptr;
  auto* db = reinterpret_cast<QD_DataBase*>(ctx->handle);
  // The result of Refresh is dropped here, so a refresh that fails still hands the caller the
  // database as it stands.
  if (refresh && ctx->refresh_first != 0) db->Refresh();
  return db;
}

std::string DateText8(u32 date) {
  char buf[16];
  // Short numbers are padded with zeros, so 305 becomes "00000305". The largest u32 has ten
  // digits, which fit the buffer with the terminator.
  std::snprintf(buf, sizeof(buf), "%08u", date);
  return buf;
}

u32 RunLocalDbCommand(i32 code, NetDbCommandBlock* block) {
  if (block == nullptr) return 0;
  // The link is overwritten, so the caller need not set it; the kind and the parameters are taken
  // as the caller left them.
  block->context.link = nullptr;
  return QenNetDB_Command2(code, &block->context, block->parameters);
}

u32 NetDbRefreshLocal(void* context, void* /*parameters*/) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_REFRESH, context, nullptr);
  auto* ctx = static_cast<NetDbContext*>(context);
  // The handle is read directly instead of through LocalEventDb, so refresh_first plays no part
  // and the database is refreshed once.
  if (ctx->kind == kNetDbEventFile && ctx->handle != 0) {
    return reinterpret_cast<QD_DataBase*>(ctx->handle)->Refresh();
  }
  return 0;
}

u32 NetDbCloseLocal(void* context, void* /*parameters*/) {
  auto* ctx = static_cast<NetDbContext*>(context);
  switch (ctx->kind) {
    case kNetDbEventFile:
    case kNetDbVideoServer:
    case kNetDbVideoServer3:
    case kNetDbPathList:
    case kNetDbFolderScan:
    case kNetDbCloseOnly:
    case kNetDbRecordingServer:
      // Different back ends share this delete, so it relies on the virtual destructor of
      // QD_BasicDB. Clearing the handle turns a repeated close into a delete of null, which does
      // nothing.
      delete reinterpret_cast<QD_BasicDB*>(ctx->handle);
      ctx->handle = 0;
      return 1;
    default:
      return 1;  // a kind above 150 or one without an object: nothing to delete
  }
}

u32 NetDbLoadDateLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_LOAD_DATE, context, parameters);
  auto* p = static_cast<NetDbLoadDateParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr) return 0;
  BOOL loaded = FALSE;
  // Two zero dates ask for the newest recorded day, taken from the last month entry. The day found
  // is written back to from_date so that the caller learns which one was loaded.
  if (p->from_date == 0 && p->to_date == 0) {
    const i32 n = db->GetMonthCount();
    if (n < 1) return 0;
    std::string day;
    if (!db->GetMonthAt(n - 1)->FormatLastDay(&day)) return 0;
    loaded = db->EnsureDateLoaded(day, p->force);
    if (loaded) p->from_date = static_cast<u32>(DateTextNumber(day));
  } else if (p->from_date < p->to_date) {
    loaded = db->EnsureRangeLoaded(DateText8(p->from_date), DateText8(p->to_date), p->force);
  } else {
    // Reached when to_date is equal to or below from_date, so from 20240305 with to 0 loads the
    // single day "20240305".
    loaded = db->EnsureDateLoaded(DateText8(p->from_date), p->force);
  }
  if (!loaded) return 0;
  p->list0 = db->GetItemList(0);
  p->list1 = db->GetItemList(1);
  return 1;
}

u32 NetDbDaysAfterLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_GET_DAYS_AFTER, context, parameters);
  auto* p = static_cast<NetDbDaysAfterParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr || db->GetMonthCount() < 1) return 0;
  U32List* days = NewU32List();
  if (days == nullptr) return 0;
  // An empty list counts as failure and is deleted here; the caller takes over a list only
  // together with a result of 1.
  if (!db->GetDaysAfter(p->date, days) || days->IsEmpty()) {
    delete days;
    return 0;
  }
  p->days = days;
  return 1;
}

u32 NetDbRecordedDaysLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_GET_RECORDED_DAYS, context, parameters);
  auto* p = static_cast<NetDbRecordedDaysParams*>(parameters);
  if (p == nullptr) return 0;
  // Cleared before the other checks, so each later failure leaves a null pointer and not the
  // caller's old value.
  p->days = nullptr;
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr) return 0;
  const i32 n = db->GetMonthCount();
  if (n < 1) return 0;
  // Room for 31 days per month entry: 12 entries without a month filter give 372 numbers, or 1488
  // bytes. With a filter one entry is enough, because the loop stops after the first match.
  const u32 capacity = p->month == nullptr ? 31u * static_cast<u32>(n) : 31u;
  auto* days = static_cast<u32*>(NetArrayAlloc(4u * capacity));
  if (days == nullptr) return 0;
  u32 count = 0;
  for (i32 i = 0; i < n; ++i) {
    const MonthDays* e = db->GetMonthAt(i);
    if (e == nullptr || !e->valid) continue;
    // Reading up to seven characters keeps a longer text from passing as its first six: "20240315"
    // is compared as "2024031", which differs from "202403".
    if (p->month != nullptr && e->Key() != std::string_view(p->month, ::strnlen(p->month, 7))) continue;
    for (int d = 0; d < kDaysPerEntry; ++d) {
      if (e->day_positions[d] == kDayNoRecord) continue;
      // Without a month the caller gets full date numbers such as 20240305; with one it gets the
      // day of the month, where index 4 becomes 5.
      days[count++] = p->month == nullptr ? static_cast<u32>(DateTextNumber(e->DayText(d))) : static_cast<u32>(d + 1);
    }
    if (p->month != nullptr) break;
  }
  if (count == 0) {
    NetArrayFree(days);
    return 0;
  }
  p->days = days;
  return count;
}

u32 NetDbTimeTextsLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_GET_TIME_TEXTS, context, parameters);
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbTimeTextsParams*>(parameters);
  // This kind reports success without touching the parameters, so the caller's two pointers keep
  // their values.
  if (ctx->kind == kNetDbStorageQuery) return 1;
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr) return 0;
  // Nothing is allocated for the caller. The pointers hold only while the strings behind them live
  // unchanged, so a caller that keeps the texts must copy them.
  p->from = db->GetFromText().c_str();
  p->to = db->GetToText().c_str();
  return 1;
}

u32 NetDbSetNameLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_SET_NAME, context, parameters);
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbTextParams*>(parameters);
  if (ctx->kind == kNetDbStorageQuery) return 1;
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr) return 0;
  // A missing parameter block is passed on as a null name and does not fail the command.
  db->SetDisplayName(p != nullptr ? p->text : nullptr);
  return 1;
}

u32 NetDbGetNameLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_GET_NAME, context, parameters);
  auto* p = static_cast<NetDbTextParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr) return 0;
  p->text = db->GetDisplayName().c_str();
  return 1;
}

u32 NetDbItemCountLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_GET_ITEM_COUNT, context, parameters);
  auto* p = static_cast<NetDbListParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr) return 0;
  const i32 n = db->GetItemCount(p->list);
  // A negative count must not reach the cast, where -1 would become 4294967295.
  return n > 0 ? static_cast<u32>(n) : 0;
}

u32 NetDbGetHostLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_GET_HOST, context, parameters);
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbTextParams*>(parameters);
  if (ctx->kind == kNetDbStorageQuery) return 1;
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr || p == nullptr) return 0;
  p->text = db->host().c_str();
  return 1;
}

u32 NetDbAllInMemoryLocal(void* context, void* /*parameters*/) {
  // There is no video-server branch here, so a context of another kind gets 0 through the null
  // database.
  QD_DataBase* db = LocalEventDb(context, true);
  return db != nullptr && db->IsAllInMemory() ? 1 : 0;
}

u32 NetDbChannelKindLocal(void* context, void* /*parameters*/) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_GET_CHANNEL_KIND, context, nullptr);
  QD_DataBase* db = LocalEventDb(context, true);
  return db != nullptr ? db->GetChannelKind() : 0;
}

u32 NetDbChannelNumberLocal(void* context, void* /*parameters*/) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_GET_CHANNEL_NUMBER, context, nullptr);
  QD_DataBase* db = LocalEventDb(context, true);
  return db != nullptr ? db->GetChannelNumber() : 0;
}

u32 NetDbFileTimeLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbFileTimeParams*>(parameters);
  // Only the path is needed, so the refresh is skipped even when the context asks for one.
  QD_DataBase* db = LocalEventDb(context, false);
  if (db == nullptr || p == nullptr || db->path().empty()) return 0;
  plat::FileStatus status;
  if (!QD_File::GetStatus(db->path().c_str(), status)) return 0;
  p->time = LocalTimeOfFileTime(status.mtime);
  p->time.wMilliseconds = 0;
  return 1;
}

u32 NetDbCountDaysLocal(void* context, void* parameters) {
  if (IsVideoSvrContext(context)) return NetDbVideoSvrCommand(NETDB_COUNT_RECORDED_DAYS, context, parameters);
  auto* p = static_cast<NetDbTextParams*>(parameters);
  QD_DataBase* db = LocalEventDb(context, true);
  if (db == nullptr) return 0;
  // A null block and a null text both mean that the days of all months are counted.
  const char* month = p != nullptr ? p->text : nullptr;
  u32 count = 0;
  for (i32 i = 0; i < db->GetMonthCount(); ++i) {
    const MonthDays* e = db->GetMonthAt(i);
    if (e == nullptr || !e->valid) continue;
    if (month != nullptr && e->Key() != std::string_view(month, ::strnlen(month, 7))) continue;
    for (int d = 0; d < kDaysPerEntry; ++d) {
      if (e->day_positions[d] != kDayNoRecord) ++count;
    }
    // One entry stands for the month, so later entries with the same key are not added, as in
    // NetDbRecordedDaysLocal.
    if (month != nullptr) break;
  }
  return count;
}
