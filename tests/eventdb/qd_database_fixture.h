// The fixture of the QD_DataBase tests: a temporary folder with event database
// files written by the sample generator, and small builders of events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/app_folders.h"
#include "eventdb/qd_database.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/event_db_writer.h"
#include "tools/samplegen/media_writer.h"

namespace dbtest {

// One event named by its 17-digit stamp, lasting length_s seconds (no time
// range when length_s is 0).
inline EventItem2 Ev(const std::string& stamp, u32 state = kEventNormal, u32 folder_kind = 0, u32 length_s = 30) {
  EventItem2 e;
  e.state = state;
  e.media_type = kMediaAvi;
  e.folder_kind = folder_kind;
  e.media_size = 1000;
  e.time_name = stamp;
  e.folder = folder_kind == 1 ? "d:\\rec\\qddst\\" : "d:\\rec\\";
  if (length_s != 0) {
    e.start = stamp;
    e.end = samplegen::AddMs(stamp, i64{length_s} * 1000);
    e.UpdateDuration();
  }
  return e;
}

// n events a day from the date's hh:mm, one every step_s seconds.
inline std::vector<EventItem2> DayOf(const std::string& date, u32 n, const std::string& hhmm = "1000",
                                     u32 step_s = 60) {
  return samplegen::MakeSampleEvents(n, date + hhmm + "00000", step_s, 30, kMediaAvi, "d:\\rec\\");
}

inline std::vector<EventItem2> Concat(std::initializer_list<std::vector<EventItem2>> parts) {
  std::vector<EventItem2> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::vector<std::string> Names(const EventItemArray* list) {
  std::vector<std::string> out;
  if (list)
    for (const EventItem2* it : *list) out.push_back(it->time_name);
  return out;
}

inline std::vector<std::string> Names(const EventItemList& list) {
  std::vector<std::string> out;
  for (const EventItem2& it : list.Items()) out.push_back(it.time_name);
  return out;
}

// Every recorded day of the index, as yyyymmdd texts.
inline std::vector<std::string> AllDays(QD_DataBase* db) {
  std::vector<std::string> out, days;
  for (i32 k = 0; k < db->GetMonthCount(); ++k) {
    db->GetDaysOfMonthAt(k, &days);
    out.insert(out.end(), days.begin(), days.end());
  }
  return out;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetObjectNamespace("dbquery-test-" + std::to_string(::getpid()));
    g_strProgramFolder = plat::ToWindowsPath(dir_.path()) + "\\";
    CLogDBM::SetHeaderLockWait(2000);
  }
  void TearDown() override {
    CLogDBM::SetHeaderLockWait(kDefaultHeaderLockWaitMs);
    QD_DataBase::SetMaxItemsInMemory(kMaxItemsInMemory);
  }

  // Writes CAMn.DB (or the given name) and returns its Windows path.
  std::string Write(const std::vector<EventItem2>& items, const std::vector<samplegen::DeletedRun>& deleted = {},
                    const samplegen::EventDbDamage& damage = {}, const std::string& name = "CAM01.DB") {
    EXPECT_TRUE(samplegen::WriteEventDbFile(dir_.Child(name), items, {}, deleted, damage));
    return WinPath(name);
  }
  std::string WinPath(const std::string& name) const { return plat::ToWindowsPath(dir_.Child(name)); }

  fixtures::TempDir dir_;
};

}  // namespace dbtest
