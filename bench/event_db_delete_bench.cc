// Deleting one day of events from a 100,000-record event database (the record
// file rewritten through a checked sibling temporary), without and with the
// day's media files on disk, beside copying the file once with a flush in the
// same run (the floor of any rewrite of the whole file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "eventdb/qd_database.h"
#include "platform/path_map.h"
#include "tests/fixtures/sample_event_db.h"

namespace {

constexpr u32 kRecords = 100'000;
constexpr char kDay[] = "20090102";

// The sample database of the other event-database benchmarks (one event a
// minute from 2009-01-02, every tenth record deleted), with its media folder
// beside the file so that the day's recordings may be deleted with it.
struct Setup {
  fixtures::TempDir dir;
  std::string native, work;
  Setup() {
    plat::SetObjectNamespace("bench-delete-" + std::to_string(::getpid()));
    ::mkdir(dir.Child("media").c_str(), 0700);
    native = dir.Child("CAM01.DB");
    work = dir.Child("WORK.DB");
    auto items = samplegen::MakeSampleEvents(kRecords, "20090102030405006", 60, 30, kMediaAvi,
                                             plat::ToWindowsPath(dir.Child("media")) + "\\");
    std::vector<samplegen::DeletedRun> deleted;
    for (u32 i = 0; i < kRecords; i += 10) deleted.push_back({i, 1});
    samplegen::WriteEventDbFile(native, items, {}, deleted);
  }
};

Setup& S() {
  static Setup s;
  return s;
}

bool CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = ::write(out, buffer.data(), static_cast<size_t>(n)) == n;
  }
  ok = ok && ::fsync(out) == 0;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

void BM_CopyFileOnce(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    if (!CopyFile(s.native, s.work)) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kRecords * kRawEventRecordSize);
}
BENCHMARK(BM_CopyFileOnce)->Unit(benchmark::kMillisecond);

// Argument: 1 with the day's media files written before each deletion.
void BM_DeleteOneDay(benchmark::State& state) {
  Setup& s = S();
  const bool with_media = state.range(0) != 0;
  i32 deleted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopyFile(s.native, s.work);
    QD_DataBase db;
    bool ok = db.Open(plat::ToWindowsPath(s.work), FALSE, nullptr) && db.EnsureDateLoaded(kDay, TRUE);
    if (ok && with_media) {
      // The day's events, their media files made where their records name them.
      for (u32 l = 0; l < 2; ++l) {
        for (EventItem2* item : *db.GetItemList(l)) {
          if (item->time_name.compare(0, 8, kDay) != 0) continue;
          item->GetFullPath();
          const auto native = plat::ResolvePath(item->full_path);
          if (native) ::close(::open(native->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
      }
    }
    state.ResumeTiming();
    deleted = ok ? db.RemoveItemsUpTo(kDay, TRUE, -1) : 0;
    if (deleted <= 0) state.SkipWithError("nothing deleted");
  }
  state.counters["deleted"] = deleted;
}
BENCHMARK(BM_DeleteOneDay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
