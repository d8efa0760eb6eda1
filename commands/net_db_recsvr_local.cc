// The commands of a local recording-server database (kind 150): the open with
// the storage credentials of words 19 and 20, day and range loads, media paths
// at a time, the dates, names and facts of the back end.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "commands/free_array.h"
#include "commands/net_db_names.h"
#include "commands/net_db_params.h"
#include "commands/net_db_recsvr.h"
#include "core/clanguage.h"
#include "core/qd_file.h"
#include "core/string_table.h"
#include "eventdb/month_days.h"
#include "eventdb/qd_recsvr_db.h"

namespace {

// Serves a recording-server database through handlers of its own, reached by command number in
// kRows. OpenLocal creates the back end and stores it in the context; later calls get it back
// through RecSvrDb, which gives null for another kind or an empty handle. Loads, lookups and facts
// are then asked of that object, and results go into the parameter block. ForEachDate is the
// common walk for listing and counting days, so the two agree on which dates belong to a month.
// CloseLocal deletes the object and clears the handle.
QD_RecordingSvrDB* RecSvrDb(void* context) {
  auto* ctx = static_cast<NetDbContext*>(context);
  if (ctx == nullptr || ctx->kind != kNetDbRecordingServer || ctx->handle == 0) return nullptr;
  return reinterpret_cast<QD_RecordingSvrDB*>(ctx->handle);
}

// Only the first text is used and no count is checked, so an array that is not null must hold at
// least one entry.
const char* FirstText(const char* const* texts) { return texts != nullptr ? texts[0] : nullptr; }

// Dates of the back end, all or those of a month (yyyymm): as yyyymmdd numbers,
// or for a month as days of the month.
template <typename Visit>
void ForEachDate(QD_RecordingSvrDB* db, const char* month, Visit visit) {
  const u32 n = db->GetDateCount();
  // At most seven characters are read, so a full date given as the month yields a seven-digit
  // number that matches no month. Without a month the 0 is not used.
  const u32 m = month != nullptr ? static_cast<u32>(DateTextNumber(std::string(month, ::strnlen(month, 7)))) : 0;
  for (u32 i = 0; i < n; ++i) {
    const u32 date = db->GetDate(i);
    if (month == nullptr) {
      // The date 20240305 is passed on whole here; for the month 202403 it matches through
      // 20240305 / 100 and is passed on as 5.
      visit(date);
    } else if (date / 100 == m) {
      visit(date % 100);
    }
  }
}

u32 OpenLocal(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  ctx->handle = 0;
  auto* p = static_cast<NetDbOpenParams*>(parameters);
  if (p == nullptr) return 0;
  // The unique_ptr deletes the back end if the open fails; release hands it to the context once
  // the name is set.
  std::unique_ptr<QD_RecordingSvrDB> db(new (std::nothrow) QD_RecordingSvrDB());
  if (!db || !db->Open(FirstText(p->folders), FirstText(p->paths), p->param_byte, p->name, p->channel,
                       p->channel_kind, TRUE)) {
    return 0;
  }
  db->SetDisplayName(DefaultChannelName(p->channel_kind, p->channel).c_str());
  ctx->handle = reinterpret_cast<uintptr_t>(db.release());
  return 1;
}

u32 CloseLocal(void* context, void* /*parameters*/) {
  auto* ctx = static_cast<NetDbContext*>(context);
  // RecSvrDb may give null, and deleting null does nothing, so closing twice or without an open
  // also reports 1.
  delete RecSvrDb(context);
  ctx->handle = 0;
  return 1;
}

u32 LoadDateLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbLoadDateParams*>(parameters);
  QD_RecordingSvrDB* db = RecSvrDb(context);
  if (db == nullptr || p == nullptr) return 0;
  BOOL loaded = FALSE;
  // Two zero dates select the last date of the back end, which takes the dates to be in ascending
  // order.
  if (p->from_date == 0 && p->to_date == 0) {
    const u32 n = db->GetDateCount();
    if (n < 1) return 0;
    // Written before the load, so from_date names the chosen day even when the load then fails and
    // 0 is returned.
    p->from_date = db->GetDate(n - 1);
    loaded = db->LoadDay(static_cast<i32>(p->from_date));
  } else if (p->from_date < p->to_date) {
    loaded = db->LoadRange(static_cast<i32>(p->from_date), static_cast<i32>(p->to_date));
  } else {
    // Also taken when to_date is 0 or below from_date; just the day of from_date is loaded then.
    loaded = db->LoadDay(static_cast<i32>(p->from_date));
  }
  if (!loaded) return 0;
  // Both lists stay with the back end, so the caller must not free them.
  p->list0 = db->GetItemList(0);
  p->list1 = db->GetItemList(1);
  return 1;
}

u32 FileAtTimeLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbFileAtTimeParams*>(parameters);
  QD_RecordingSvrDB* db = RecSvrDb(context);
  // A size of at least 1 is needed further down, where one byte is set aside for the terminator.
  if (db == nullptr || p == nullptr || p->buffer == nullptr || p->size <= 0) return 0;
  std::string path;
  const std::string day = p->time.ToText().substr(0, 8);
  // The day has to be loaded before the path lookup, so a failed load leaves the path empty and
  // the caller gets an empty text.
  if (db->LoadDayText(day.c_str())) path = db->GetEventPath(p->list, p->time);
  if (path.empty()) {
    p->buffer[0] = '\0';
    return 0;
  }
  // A path that is too long is cut: with a size of 10, a path of 25 characters is copied as 9
  // characters and a terminator.
  const size_t n = std::min(path.size(), static_cast<size_t>(p->size) - 1);
  std::memcpy(p->buffer, path.data(), n);
  p->buffer[n] = '\0';
  plat::FileStatus status;
  // The full path is checked, not the cut copy. When the file is not there the result is 0,
  // although the buffer already holds the path.
  return QD_File::GetStatus(path.c_str(), status) ? 1 : 0;
}

u32 RecordedDaysLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbRecordedDaysParams*>(parameters);
  if (p == nullptr) return 0;
  // Failures after this point leave a null pointer with the caller.
  p->days = nullptr;
  QD_RecordingSvrDB* db = RecSvrDb(context);
  if (db == nullptr) return 0;
  const u32 n = db->GetDateCount();
  if (n < 1) return 0;
  // One entry per date is enough with or without a month, because ForEachDate visits a date at
  // most once.
  auto* days = static_cast<u32*>(NetArrayAlloc(4u * n));
  if (days == nullptr) return 0;
  u32 count = 0;
  ForEachDate(db, p->month, [&](u32 v) {
    // ForEachDate asks for the date count again, so this check keeps the writes inside the array
    // even if the number has grown.
    if (count < n) days[count++] = v;
  });
  if (count == 0) {
    NetArrayFree(days);
    return 0;
  }
  p->days = days;
  return count;
}

u32 TimeTextsLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbTimeTextsParams*>(parameters);
  QD_RecordingSvrDB* db = RecSvrDb(context);
  if (db == nullptr || p == nullptr) return 0;
  // Both pointers lead into existing strings and nothing is allocated, so the caller must not free
  // them and must copy what it wants to keep.
  p->from = db->GetFromText().c_str();
  p->to = db->GetToText().c_str();
  return 1;
}

u32 SetNameLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbTextParams*>(parameters);
  QD_RecordingSvrDB* db = RecSvrDb(context);
  if (db == nullptr) return 0;
  // Without a parameter block the back end gets a null name, and the command still reports 1.
  db->SetDisplayName(p != nullptr ? p->text : nullptr);
  return 1;
}

u32 GetNameLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbTextParams*>(parameters);
  QD_RecordingSvrDB* db = RecSvrDb(context);
  if (db == nullptr || p == nullptr) return 0;
  p->text = db->GetDisplayName().c_str();
  return 1;
}

u32 ItemCountLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbListParams*>(parameters);
  QD_RecordingSvrDB* db = RecSvrDb(context);
  if (db == nullptr || p == nullptr) return 0;
  return static_cast<u32>(db->GetItemCount(static_cast<i32>(p->list)));
}

u32 GetHostLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbTextParams*>(parameters);
  QD_RecordingSvrDB* db = RecSvrDb(context);
  if (db == nullptr || p == nullptr) return 0;
  p->text = db->host_text().c_str();
  return 1;
}

u32 ChannelKindLocal(void* context, void* /*parameters*/) {
  QD_RecordingSvrDB* db = RecSvrDb(context);
  // Without a database the answer is 0, the same number that stands for a camera in the open's
  // parameters.
  return db != nullptr ? db->GetChannelKind() : 0;
}

u32 ChannelNumberLocal(void* context, void* /*parameters*/) {
  QD_RecordingSvrDB* db = RecSvrDb(context);
  return db != nullptr ? db->GetChannelNumber() : 0;
}

u32 CountDaysLocal(void* context, void* parameters) {
  auto* p = static_cast<NetDbTextParams*>(parameters);
  QD_RecordingSvrDB* db = RecSvrDb(context);
  if (db == nullptr) return 0;
  u32 count = 0;
  // The visited value is ignored, since only the number of visits matters; a missing block or text
  // counts all dates.
  ForEachDate(db, p != nullptr ? p->text : nullptr, [&](u32) { ++count; });
  return count;
}

// Row i: command i. The commands a recording-server database has no answer for
// (deletions and state changes, the searches of the record-file database) give 0.
constexpr NetCommandHandler N = NullCommandHandler;
// A row's position is its command number, so a new handler replaces the entry at its own index.
// The first slot is the local handler and the second the remote one, which is empty throughout.
constexpr NetCommandRow kRows[] = {
    {OpenLocal, N},          //  0 NETDB_OPEN
    {N, N},                  //  1 NETDB_REFRESH: a reload reports 0
    {CloseLocal, N},         //  2 NETDB_CLOSE
    {LoadDateLocal, N},      //  3 NETDB_LOAD_DATE
    {N, N}, {N, N}, {N, N},  //  4-6
    {FileAtTimeLocal, N},    //  7 NETDB_GET_FILE_AT_TIME
    {N, N}, {N, N}, {N, N}, {N, N}, {N, N}, {N, N},  //  8-13
    {RecordedDaysLocal, N},  // 14 NETDB_GET_RECORDED_DAYS
    {TimeTextsLocal, N},     // 15 NETDB_GET_TIME_TEXTS
    {SetNameLocal, N},       // 16 NETDB_SET_NAME
    {GetNameLocal, N},       // 17 NETDB_GET_NAME
    {ItemCountLocal, N},     // 18 NETDB_GET_ITEM_COUNT
    {N, N},                  // 19
    {GetHostLocal, N},       // 20 NETDB_GET_HOST
    {N, N}, {N, N}, {N, N}, {N, N}, {N, N},  // 21-25
    {ChannelKindLocal, N},   // 26 NETDB_GET_CHANNEL_KIND
    {ChannelNumberLocal, N}, // 27 NETDB_GET_CHANNEL_NUMBER
    {N, N}, {N, N}, {N, N},  // 28-30
    {CountDaysLocal, N},     // 31 NETDB_COUNT_RECORDED_DAYS
    {N, N}, {N, N}, {N, N}, {N, N}, {N, N},  // 32-36
};
// This catches a missing or extra row, but not two rows that have changed places.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kNetDbCommandCount);

constexpr NetCommandTable kTable = {kRows, kNetDbCommandCount, "NetDbRecordingSvr"};

}  // namespace

const NetCommandTable& NetDbRecordingSvrTable() { return kTable; }
