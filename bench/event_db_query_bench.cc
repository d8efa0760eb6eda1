// Event database queries on a 100,000-record file: opening with the month/day
// index and listing the days of a month, beside a plain sequential read of the
// same file in the same run; refresh-first queries as the database commands
// issue them (refresh, ensure the day, search), cached and re-read; and what
// the channel's current recording costs them (the AVI reader module asked
// every time, or through the database's cache of its answers).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "companions/QenEditAVIDllV2/QenEditAVIDllV2.h"
#include "eventdb/avi_channel_file.h"
#include "eventdb/qd_database.h"
#include "platform/path_map.h"
#include "tests/fixtures/sample_event_db.h"

namespace {

constexpr u32 kRecords = 100'000;

using SampleDb = fixtures::SampleEventDb;

SampleDb& Db() {
  static SampleDb db("bench-dbquery", kRecords, kMediaAvi, "d:\\rec\\");
  return db;
}

// The floor: every byte of the file read in 176,000-byte blocks.
void BM_PlainSequentialRead(benchmark::State& state) {
  SampleDb& s = Db();
  std::vector<char> buffer(kLoadBlockRecords * kRawEventRecordSize);
  for (auto _ : state) {
    int fd = ::open(s.native.c_str(), O_RDONLY);
    u64 total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<u64>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kRecords * kRawEventRecordSize);
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond);

// Open (binary-searched month/day index, no items) and the days of a month.
void BM_OpenIndexAndDaysOfMonth(benchmark::State& state) {
  SampleDb& s = Db();
  std::vector<std::string> days;
  for (auto _ : state) {
    QD_DataBase db;
    if (!db.Open(s.windows, FALSE, nullptr)) {
      state.SkipWithError("open failed");
      return;
    }
    db.GetDaysOfMonth("200902", &days);
    benchmark::DoNotOptimize(days.size());
  }
  state.counters["days"] = static_cast<double>(days.size());
}
BENCHMARK(BM_OpenIndexAndDaysOfMonth)->Unit(benchmark::kMillisecond);

// The days of a month on an open database (memory only).
void BM_DaysOfMonthOpen(benchmark::State& state) {
  QD_DataBase db;
  db.Open(Db().windows, FALSE, nullptr);
  std::vector<std::string> days;
  for (auto _ : state) {
    db.GetDaysOfMonth("200902", &days);
    benchmark::DoNotOptimize(days.size());
  }
}
BENCHMARK(BM_DaysOfMonthOpen);

// A command's refresh-first query on a day view: refresh, ensure the day,
// find the event at a time. Cached: the file did not change since the last
// re-read. ReRead: every refresh re-reads (the cache is defeated by a change
// in memory before each query), as a refresh without the cache would.
void RefreshFirstQuery(benchmark::State& state, bool defeat_cache) {
  QD_DataBase db;
  db.Open(Db().windows, FALSE, nullptr);
  db.EnsureDateLoaded("20090201", FALSE);
  i64 found = 0;
  for (auto _ : state) {
    if (defeat_cache) db.InvalidateRefreshCache();
    db.Refresh();
    db.EnsureDateLoaded("20090201", FALSE);
    found += db.FindItemIndexRelLocked(0, "120000000", nullptr, FALSE, FALSE) >= 0;
  }
  benchmark::DoNotOptimize(found);
  state.counters["items"] = db.GetItemCount(0);
}
void BM_RefreshFirstQueryCached(benchmark::State& state) { RefreshFirstQuery(state, false); }
void BM_RefreshFirstQueryReRead(benchmark::State& state) { RefreshFirstQuery(state, true); }
BENCHMARK(BM_RefreshFirstQueryCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshFirstQueryReRead)->Unit(benchmark::kMicrosecond);

// Loading one day (about 1,300 records after the lead-in) into the lists.
void BM_LoadDay(benchmark::State& state) {
  QD_DataBase db;
  db.Open(Db().windows, FALSE, nullptr);
  for (auto _ : state) {
    db.LoadDay("20090201");
    benchmark::DoNotOptimize(db.GetItemCount(0));
  }
}
BENCHMARK(BM_LoadDay)->Unit(benchmark::kMicrosecond);

// The recent-window open over the whole file: every record an item.
void BM_OpenAllInMemoryWholeFile(benchmark::State& state) {
  for (auto _ : state) {
    QD_DataBase db;
    db.OpenAllInMemory(Db().windows, 0xFFFFFFFFLL, nullptr);
    benchmark::DoNotOptimize(db.GetItemCount(0));
    state.counters["items"] = db.GetItemCount(0);
  }
}
BENCHMARK(BM_OpenAllInMemoryWholeFile)->Unit(benchmark::kMillisecond);

// A month of hourly recordings of camera 1 (31 day folders of 24 files), none
// of them being written: the module's worst case, every file looked at.
struct RecordingRoot {
  fixtures::TempDir dir;
  RecordingRoot() {
    for (int day = 1; day <= 31; ++day) {
      for (int hour = 0; hour < 24; ++hour) {
        char name[96];
        std::snprintf(name, sizeof name, "CAM01/200901%02d/Event200901%02d%02d0000000.Avi", day, day, hour);
        dir.WriteFile(name, "x");
      }
    }
    QenReadAVI_SetRecordingRoot(plat::ToWindowsPath(dir.path()).c_str());
  }
};

RecordingRoot& Root() {
  static RecordingRoot root;
  return root;
}

// One question to the module.
void BM_ChannelFileOfTheModule(benchmark::State& state) {
  Root();
  AviChannelFileReporter reporter;
  char buffer[kMaxPath];
  for (auto _ : state) benchmark::DoNotOptimize(reporter.GetChannelFile(0, buffer));
}
BENCHMARK(BM_ChannelFileOfTheModule)->Unit(benchmark::kMillisecond);

// A day query as a command issues it (refresh, ensure the day, search) with
// the current-file source: none (the baseline), the module asked every time,
// and the database's own (the module behind the cache).
enum class Source { kNone, kModule, kCached };
void QueryWithSource(benchmark::State& state, Source source) {
  Root();
  QD_DataBase db;
  if (source == Source::kNone) db.SetAviReader(nullptr);
  if (source == Source::kModule) db.SetAviReader(std::make_unique<AviChannelFileReporter>());
  db.Open(Db().windows, FALSE, nullptr);
  i64 found = 0;
  for (auto _ : state) {
    db.Refresh();
    db.EnsureDateLoaded("20090201", FALSE);
    found += db.FindItemIndexRelLocked(0, "120000000", nullptr, FALSE, FALSE) >= 0;
  }
  benchmark::DoNotOptimize(found);
}
void BM_DayQueryNoCurrentFile(benchmark::State& state) { QueryWithSource(state, Source::kNone); }
void BM_DayQueryModuleEveryTime(benchmark::State& state) { QueryWithSource(state, Source::kModule); }
void BM_DayQueryCachedCurrentFile(benchmark::State& state) { QueryWithSource(state, Source::kCached); }
BENCHMARK(BM_DayQueryNoCurrentFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DayQueryModuleEveryTime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DayQueryCachedCurrentFile)->Unit(benchmark::kMicrosecond);

}  // namespace
