// Reading a 100,000-record event database through CLogDBM, with its read-ahead
// window off (argument 0) and on, beside a plain sequential read of the same
// file in the same run (the floor for any reader).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "eventdb/clog_dbm.h"
#include "tests/fixtures/sample_event_db.h"

namespace {

constexpr u32 kRecords = 100'000;

using SampleDb = fixtures::SampleEventDb;

SampleDb& Db() {
  static SampleDb db("bench-eventdb", kRecords, kMediaWav, "d:\\rec\\0102\\");
  return db;
}

void BM_CLogDBMReadUsedRecords(benchmark::State& state) {
  SampleDb& s = Db();
  CLogDBM db;
  db.SetReadAhead(static_cast<u32>(state.range(0)));
  if (db.Open(s.windows, -1, 0, FALSE, nullptr) != kOpenHeaderConsistent) {
    state.SkipWithError("open failed");
    return;
  }
  u64 count = 0;
  for (auto _ : state) {
    db.OpenForAccess(kInfiniteWait, FALSE);
    EventItem2 item;
    u64 n = 0;
    while (db.ReadUsedRecord(&item, TRUE, FALSE) != 0) ++n;
    db.CloseFile();
    benchmark::DoNotOptimize(n);
    count = n;
  }
  state.counters["records"] = static_cast<double>(count);
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kRecords);
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kRecords * kRawEventRecordSize);
}
BENCHMARK(BM_CLogDBMReadUsedRecords)->Arg(0)->Arg(kReadAheadBytes)->Unit(benchmark::kMillisecond);

void BM_CLogDBMReadNextUsedRecord(benchmark::State& state) {
  SampleDb& s = Db();
  CLogDBM db;
  db.SetReadAhead(static_cast<u32>(state.range(0)));
  db.Open(s.windows, -1, 0, FALSE, nullptr);
  for (auto _ : state) {
    db.OpenForAccess(kInfiniteWait, FALSE);
    RawEventRecord raw;
    u64 n = 0;
    while (db.ReadNextUsedRecord(&raw) != 0) ++n;
    db.CloseFile();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kRecords * kRawEventRecordSize);
}
BENCHMARK(BM_CLogDBMReadNextUsedRecord)->Arg(0)->Arg(kReadAheadBytes)->Unit(benchmark::kMillisecond);

// The baseline: the same bytes in 176,000-byte reads after the header, the
// state byte of each record looked at.
void BM_PlainSequentialRead(benchmark::State& state) {
  SampleDb& s = Db();
  std::vector<char> buf(500 * kRawEventRecordSize);
  for (auto _ : state) {
    int fd = ::open(s.native.c_str(), O_RDONLY);
    char header[32];
    u64 used = 0;
    if (::read(fd, header, sizeof(header)) == sizeof(header)) {
      ssize_t got;
      while ((got = ::read(fd, buf.data(), buf.size())) > 0) {
        for (ssize_t i = 0; i + static_cast<ssize_t>(kRawEventRecordSize) <= got; i += kRawEventRecordSize) {
          used += buf[static_cast<std::size_t>(i)] != 0;
        }
      }
    }
    ::close(fd);
    benchmark::DoNotOptimize(used);
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kRecords * kRawEventRecordSize);
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond);

}  // namespace
