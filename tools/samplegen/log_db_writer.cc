// Sample log databases with reproducible records (a small generator per kind).
#include "tools/samplegen/log_db_writer.h"

#include <cstdio>
#include <vector>

#include "companions/QenMDB/QenMDB.h"
#include "media/mdb_filters.h"

namespace samplegen {
namespace {

// Writes log databases for a run of days from a fixed first day, with contents that depend only on
// the arguments. For each day it builds four arrays of records in memory and passes them through
// Put, three to one writer and the fourth to a second writer. A single generator value runs
// through all days, so adding or moving a draw changes the records after it.
constexpr i64 kSecondsPerDay = 86400;

template <class R>
bool Put(QenMdbWriter* w, const std::vector<R>& records) {
  mdb::RecordArray<R> a;
  a.records = records;
  std::vector<u8> b(mdb::SerializedSize(a));
  // Writes only if serializing worked, and succeeds only if the writer reports as many records as
  // were passed in.
  return mdb::Serialize(a, b.data(), b.size()) &&
         QenMDB_WriteRecords(w, mdb::RecordTypeOf<R>(), b.data(), static_cast<u32>(b.size())) ==
             static_cast<i32>(records.size());
}

}  // namespace

bool WriteLogDatabases(const std::string& folder, u32 days, u32 per_day) {
  static const u32 kSystemCodes[] = {203, 204, 209, 210, 232, 234};
  static const u32 kMonitorCodes[] = {0, 6, 10, 11, 14, 12, 2};
  static const char* kItems[] = {"Coffee", "Milk", "Bread", "Cheese"};
  // Has to come before the loop, which divides by per_day.
  if (per_day == 0) return true;
  QD_Time first;
  first.wYear = 2024, first.wMonth = 3, first.wDay = 1;
  mdb::OleDate first_ole;
  mdb::TimeToOle(first, &first_ole);
  i64 first_second = 0;
  mdb::OleToSeconds(first_ole, &first_second);
  u32 x = 12345;
  for (u32 d = 0; d < days; ++d) {
    const i64 day = first_second + d * kSecondsPerDay;
    std::vector<mdb::SystemRecord> sys(per_day);
    std::vector<mdb::MonitorRecord> mon(per_day);
    std::vector<mdb::CounterRecord> cnt(per_day);
    std::vector<mdb::PosRecord> pos(per_day);
    for (u32 i = 0; i < per_day; ++i) {
      // The unsigned product wraps on purpose. The low bits of such a generator repeat quickly, so
      // the fields are taken from shifted values.
      x = x * 1103515245u + 12345u;
      // The step is in whole seconds: 1000 records a day are 86 seconds apart and end at 23:51:54.
      const mdb::OleDate t = mdb::OleFromSeconds(day + static_cast<i64>(i) * (kSecondsPerDay / per_day));
      sys[i].time = t;
      // The divisor must match the length of the table, here and for the other tables below.
      sys[i].event_code = kSystemCodes[(x >> 8) % 6];
      std::snprintf(sys[i].text, sizeof sys[i].text, "system event %u", i);
      sys[i].values[2] = 1 + (x >> 12) % 4;
      mon[i].time = t;
      mon[i].event_code = kMonitorCodes[(x >> 9) % 7];
      mon[i].channel = 1 + (x >> 13) % 4;
      mon[i].value = 0;
      std::snprintf(mon[i].text, sizeof mon[i].text, "camera %u", mon[i].channel);
      cnt[i].time1 = cnt[i].time2 = t;
      cnt[i].values[0] = 1 + (x >> 14) % 2;
      pos[i].value = 1;
      pos[i].time = t;
      std::snprintf(pos[i].text1, sizeof pos[i].text1, "%s", kItems[(x >> 10) % 4]);
      std::snprintf(pos[i].text2, sizeof pos[i].text2, "%u.%02u", (x >> 15) % 20, (x >> 3) % 100);
      pos[i].values[0] = 1 + (x >> 18) % 2;
      pos[i].values[1] = 0;
      pos[i].values[3] = 0;
    }
    QD_Time date;
    mdb::OleToTime(mdb::OleFromSeconds(day), &date);
    QenMdbWriter* w = QenMDB_OpenWriter(folder.c_str(), date.ToYmdNumber(), 0);
    if (w == nullptr) return false;
    // Stops at the first failed Put, yet the writer is closed before the result is acted on.
    bool ok = Put(w, sys) && Put(w, mon) && Put(w, cnt);
    QenMDB_CloseWriter(w);
    w = QenMDB_OpenWriter(folder.c_str(), date.ToYmdNumber(), 1);
    if (w == nullptr) return false;
    ok = ok && Put(w, pos);
    QenMDB_CloseWriter(w);
    // Files of the days already done are left in place.
    if (!ok) return false;
  }
  return true;
}

}  // namespace samplegen
