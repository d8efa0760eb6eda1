// Fuzz target: a hostile event database opened through QD_DataBase in each of
// its modes (whole, month index with the newest day, a recent window, a time
// range), then walked: the month index, the days of a month, the latest item and
// the items of both lists.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/qd_time.h"
#include "eventdb/qd_database.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"

namespace {

std::string FuzzFolder() {
  static std::string folder = [] {
    char tmpl[] = "/tmp/qdlql-fuzz-database-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    plat::SetObjectNamespace("fuzz-database-" + std::to_string(::getpid()));
    CLogDBM::SetHeaderLockWait(1000);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

void Walk(QD_DataBase& db) {
  for (i32 m = 0; m < db.GetMonthCount() && m < 64; ++m) {
    MonthDays days{};
    i32 index = 0;
    (void)db.FindMonthFrom("2009", &index);
    (void)db.GetDayPosition("20090102", &days);
  }
  (void)db.GetLatestItem(TRUE);
  (void)db.GetLatestItem(FALSE);
  const QD_Time time("20090102030405006");
  for (u32 list = 0; list < 2; ++list) {
    const i32 count = db.GetItemCount(list);
    (void)db.GetItemAtTime(list, &time, 0);
    i32 index = 0;
    (void)db.FindItemFrom("200901", &index, list);
    if (count < 0) std::abort();
  }
  (void)db.FindItemByTimePrefix("2009");
  (void)db.Refresh();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const u8 mode = data[0] % 4;
  const std::string native = FuzzFolder() + "/CAM01.DB";
  {
    std::ofstream f(native, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const std::string path = plat::ToWindowsPath(native);
  QD_DataBase db;
  BOOL opened = FALSE;
  switch (mode) {
    case 0:
      opened = db.Open(path, FALSE, nullptr);
      break;
    case 1:
      opened = db.Open(path, TRUE, nullptr);
      break;
    case 2:
      opened = db.OpenAllInMemory(path, 3600 * 1000, nullptr);
      break;
    default: {
      const QD_TimeRange range(QD_Time("20090101000000000"), QD_Time("20090201000000000"));
      opened = db.OpenIndexed(path, &range, nullptr);
      break;
    }
  }
  if (opened) Walk(db);
  db.Close();
  return 0;
}
