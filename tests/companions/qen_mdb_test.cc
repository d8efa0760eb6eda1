// QenMDB.so: queries over generated day files compared with the same query in
// SQL, a query stopped while it streams, a reader released during a query, and
// folders, days and files the reader must refuse.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <string>

#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/media/log_db_fixture.h"

namespace {

using namespace logdb_fixture;
using namespace mdb;

// Every test starts with generated day files and a fresh reader whose callback is the collector. A
// test sets the folder, sends a query and waits for the collector, since rows arrive through the
// callback and not from the Control call. Expected results come from running plain SQL over the
// same files and comparing the row times. Other tests stop or release the reader while rows are
// streaming, or check that bad input is refused before any callback.
class QenMdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kind 0 makes a Sys file and kind 1 a Pos file. There are 3000 System rows on each of two
    // days and 2000 Pos rows on the first.
    ASSERT_TRUE(Write(dir_.path(), 20240305, 0, SystemDay(2024, 3, 5, 3000)));
    ASSERT_TRUE(Write(dir_.path(), 20240306, 0, SystemDay(2024, 3, 6, 3000, 99)));
    ASSERT_TRUE(Write(dir_.path(), 20240305, 1, PosDay(2024, 3, 5, 2000)));
    reader_ = QenMDB_CreateReader(zeros_);
    ASSERT_NE(reader_, nullptr);
    reader_->RegisterCallback(&collector_, 77);
  }
  void TearDown() override {
    // A test that has released the reader itself sets reader_ to null, so that it is not released
    // twice.
    if (reader_ != nullptr) QenMDB_ReleaseReader(reader_);
  }
  bool SetFolder(const std::string& native) {
    std::vector<u8> b = FolderBlock(plat::ToWindowsPath(native));
    return reader_->Control(kControlSetFolder, static_cast<u32>(b.size()), b.data(), 77, 0, 0) == 1;
  }
  // True means that the query was accepted, not that it has finished; callers use WaitDone before
  // they look at the rows.
  bool Query(const MdbQueryInfo& q) {
    std::vector<u8> b = QueryBlock(q);
    return reader_->Control(kControlQuery, static_cast<u32>(b.size()), b.data(), 77, 0, 0) == 1;
  }
  // The times (ms) of the rows a SELECT gives over the day files, in order.
  std::vector<i64> Sql(const std::vector<std::string>& files, const std::string& select, i64 from, i64 to) {
    std::vector<i64> out;
    // Results are appended file by file and ORDER BY works only within one file, so callers must
    // list the files from the earliest day to the latest.
    for (const std::string& f : files) {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open_v2(dir_.Child(f).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      sqlite3_stmt* s = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      // Each statement passed in uses ?1 and ?2 as the two ends of its time range, in
      // milliseconds.
      sqlite3_bind_int64(s, 1, from);
      sqlite3_bind_int64(s, 2, to);
      while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s, 0));
      sqlite3_finalize(s);
      sqlite3_close(db);
    }
    return out;
  }
  // The records carry OLE times while the database column holds milliseconds; both sides have to
  // be in one unit to be compared. A time that cannot be converted stays 0 and fails the
  // comparison.
  static std::vector<i64> TimesOf(const std::vector<SystemRecord>& v) {
    std::vector<i64> out;
    for (const auto& r : v) {
      i64 ms = 0;
      OleToMilliseconds(r.time, &ms);
      out.push_back(ms);
    }
    return out;
  }

  fixtures::TempDir dir_;
  u8 zeros_[24] = {};
  CQenMdbReader* reader_ = nullptr;
  Collector collector_;
};

TEST_F(QenMdbTest, SystemQueryMatchesSql) {
  ASSERT_TRUE(SetFolder(dir_.path()));
  MdbQueryInfo q;
  q.kind_flags[kKindSystem] = 1;
  q.start = TimeOf(2024, 3, 5, 12);
  q.end = TimeOf(2024, 3, 6, 6, 30);
  // Sources 2 and 3, the codes of class 0x1; flagged records only for source 3.
  FilterSystem f;
  std::vector<FilterSystem> filters;
  // Two sources with four codes each give eight filters. A row is wanted if it matches one of
  // them, which the SQL below writes as IN and OR. The filter's id is compared with column v3.
  for (u32 source : {2u, 3u}) {
    for (u32 code : {203u, 204u, 209u, 210u}) {
      f.id = source;
      f.event_code = code;
      // A flag of 0 sets no condition: source 2 gives rows whatever their flag, while source 3
      // gives only rows whose flag is not 0.
      f.flag = source == 3 ? 1 : 0;
      filters.push_back(f);
    }
  }
  q.system = filters;
  ASSERT_TRUE(Query(q));
  ASSERT_TRUE(collector_.WaitDone());
  EXPECT_FALSE(collector_.bad());
  EXPECT_EQ(collector_.last_user(), 77u);
  std::vector<i64> sql = Sql({"Sys20240305.mdb", "Sys20240306.mdb"},
                             "SELECT time FROM System WHERE time >= ?1 AND time <= ?2 AND event_code IN (203, 204, 209, 210)"
                             " AND (v3 = 2 OR (v3 = 3 AND flag <> 0)) ORDER BY time, rowid",
                             MsOf(2024, 3, 5, 12), MsOf(2024, 3, 6, 6, 30));
  // Guards against a comparison of two empty or nearly empty lists, which would prove nothing.
  ASSERT_GT(sql.size(), 50u);
  EXPECT_EQ(TimesOf(collector_.system), sql);
  for (const SystemRecord& r : collector_.system) EXPECT_NE(std::string(r.text).find("system event"), std::string::npos);
}

TEST_F(QenMdbTest, UnfilteredQueryComesInBatchesInOrder) {
  ASSERT_TRUE(SetFolder(dir_.path()));
  MdbQueryInfo q;
  q.kind_flags[kKindSystem] = 1;
  q.start = TimeOf(2024, 3, 4);
  q.end = TimeOf(2024, 3, 7);  // the days without a file are skipped
  ASSERT_TRUE(Query(q));
  ASSERT_TRUE(collector_.WaitDone());
  // Two files of 3000 rows each; 4 and 7 March have no file and add nothing.
  EXPECT_EQ(collector_.system.size(), 6000u);
  EXPECT_GE(collector_.calls(), 6);
  std::vector<i64> sql = Sql({"Sys20240305.mdb", "Sys20240306.mdb"},
                             "SELECT time FROM System WHERE time >= ?1 AND time <= ?2 ORDER BY time, rowid",
                             MsOf(2024, 3, 4), MsOf(2024, 3, 7));
  // Many rows may share a time, but since only times are compared the order among them does not
  // matter here.
  EXPECT_EQ(TimesOf(collector_.system), sql);
}

TEST_F(QenMdbTest, PosTextFilterIsAParameterNotSql) {
  ASSERT_TRUE(SetFolder(dir_.path()));
  MdbQueryInfo q;
  q.kind_flags[kKindPos] = 1;
  q.start = TimeOf(2024, 3, 5);
  q.end = TimeOf(2024, 3, 5, 23, 59, 59);
  FilterPos milk;
  std::strcpy(milk.text1, "Milk");
  // In a Pos filter the id is compared with column v1, not with v3 as for System rows.
  milk.id = 2;
  // Taken as plain text this matches no row, so the result must equal that of the Milk filter
  // alone. Put into the statement as SQL, OR 1=1 would bring in other rows and the DROP would
  // remove the table.
  FilterPos hostile;
  std::strcpy(hostile.text1, "x' OR 1=1; DROP TABLE Pos; --");
  q.pos = std::vector<FilterPos>{milk, hostile};
  ASSERT_TRUE(Query(q));
  ASSERT_TRUE(collector_.WaitDone());
  ASSERT_FALSE(collector_.pos.empty());
  std::vector<i64> sql = Sql({"Pos20240305.mdb"},
                             "SELECT time FROM Pos WHERE time >= ?1 AND time <= ?2 AND v1 = 2 AND instr(text1, 'Milk') > 0"
                             " ORDER BY time, rowid",
                             MsOf(2024, 3, 5), MsOf(2024, 3, 5, 23, 59, 59));
  ASSERT_EQ(collector_.pos.size(), sql.size());
  for (const PosRecord& r : collector_.pos) EXPECT_STREQ(r.text1, "Milk");
  // The table is still there.
  EXPECT_EQ(Sql({"Pos20240305.mdb"}, "SELECT time FROM Pos WHERE time >= ?1 AND time <= ?2", 0, MsOf(2030, 1, 1)).size(),
            2000u);
}

TEST_F(QenMdbTest, StopWaitsForTheBatchInFlightAndEndsTheStream) {
  ASSERT_TRUE(SetFolder(dir_.path()));
  MdbQueryInfo q;
  q.kind_flags[kKindSystem] = 1;
  q.start = TimeOf(2024, 3, 5);
  q.end = TimeOf(2024, 3, 7);
  // Holding the collector keeps the first batch inside the callback, so the stop is sure to meet a
  // batch in flight.
  collector_.Hold(true);
  ASSERT_TRUE(Query(q));
  ASSERT_TRUE(collector_.WaitInCallback());
  // The stop runs on another thread because it blocks until the callback returns. On this thread
  // the Hold(false) below would never be reached.
  std::future<u8> stop = std::async(std::launch::async, [&] { return reader_->Control(kControlStop, 0, nullptr, 77, 0, 0); });
  // The stop cannot end while the batch is still in the callback.
  EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  collector_.Hold(false);
  EXPECT_EQ(stop.get(), 1);
  // The held batch stays the only call: no further rows follow it, and a stopped query sends no
  // end mark, so done() stays false.
  const int calls = collector_.calls();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(collector_.done());
  // A new query on the same reader runs to its end.
  ASSERT_TRUE(Query(q));
  ASSERT_TRUE(collector_.WaitDone());
}

// A callback that stops its own query from inside does not deadlock.
class SelfStopper : public ITextOutCallBack {
 public:
  // The release is tried first and must be refused, since the reader is still running this
  // callback. The result is stored last, so once the test sees it, release_result is set too.
  void OnTextOut(u32, u32, const u8*, u32, u32, u32) override {
    ++calls;
    if (reader == nullptr) return;
    release_result = QenMDB_ReleaseReader(reader);  // refused from inside
    result = reader->Control(kControlStop, 0, nullptr, 0, 0, 0);
  }
  // -1 means that no answer has come yet; the calls themselves answer 0 or 1.
  std::atomic<int> release_result{-1};
  CQenMdbReader* reader = nullptr;
  std::atomic<int> calls{0};
  std::atomic<int> result{-1};
};

TEST_F(QenMdbTest, ReleaseDuringAQueryEndsAllCallbacks) {
  ASSERT_TRUE(SetFolder(dir_.path()));
  MdbQueryInfo q;
  q.kind_flags[kKindSystem] = 1;
  q.start = TimeOf(2024, 3, 5);
  q.end = TimeOf(2024, 3, 7);
  {
    // This collector lives only in the inner block, so it is destroyed right after the release
    // returns.
    auto collector = std::make_unique<Collector>();
    reader_->RegisterCallback(collector.get(), 5);
    ASSERT_TRUE(Query(q));
    // Waits until a callback has begun, so that the release falls within a running query.
    ASSERT_TRUE(collector->WaitInCallback());
    EXPECT_EQ(QenMDB_ReleaseReader(reader_), 1);
    reader_ = nullptr;
    // Released: the callback object may go at once (ASan sees any later call).
  }
  reader_ = QenMDB_CreateReader(zeros_);
  ASSERT_NE(reader_, nullptr);
  SelfStopper self;
  self.reader = reader_;
  reader_->RegisterCallback(&self, 1);
  // The folder belongs to the reader, so the new one has to be given it again before it accepts a
  // query.
  ASSERT_TRUE(SetFolder(dir_.path()));
  ASSERT_TRUE(Query(q));
  // Waits at most 6000 times 10 ms, one minute, so a deadlock inside the callback fails the test
  // instead of hanging it here.
  for (int i = 0; i < 6000 && self.result.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(self.result.load(), 1);
  EXPECT_EQ(self.release_result.load(), 0);
  // A stop from outside still succeeds after the callback's own stop. It also waits for a callback
  // that is still running, so the count read next is final.
  EXPECT_EQ(reader_->Control(kControlStop, 0, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(self.calls.load(), 1);
}

TEST_F(QenMdbTest, RefusedFoldersDaysFilesAndBlocks) {
  // Apart from the missing folder this query is good. The cases below copy it and change one thing
  // each, so a refusal points to that change.
  MdbQueryInfo q;
  q.kind_flags[kKindSystem] = 1;
  q.start = TimeOf(2024, 3, 5);
  q.end = TimeOf(2024, 3, 5, 23);
  EXPECT_FALSE(Query(q)) << "no folder yet";
  EXPECT_FALSE(SetFolder(""));
  std::vector<u8> bad = FolderBlock("C:\\x");
  bad[0] ^= 1;
  EXPECT_EQ(reader_->Control(kControlSetFolder, static_cast<u32>(bad.size()), bad.data(), 0, 0, 0), 0);
  bad = FolderBlock("C:\\x");
  EXPECT_EQ(reader_->Control(kControlSetFolder, 10, bad.data(), 0, 0, 0), 0) << "block cut short";
  ASSERT_TRUE(SetFolder(dir_.path()));

  MdbQueryInfo missing = q;
  missing.start = TimeOf(2023, 1, 1);
  missing.end = TimeOf(2023, 1, 2);
  EXPECT_FALSE(Query(missing)) << "no database for any day";
  MdbQueryInfo reversed = q;
  std::swap(reversed.start, reversed.end);
  EXPECT_FALSE(Query(reversed));
  MdbQueryInfo two_kinds = q;
  two_kinds.kind_flags[kKindPos] = 1;
  EXPECT_FALSE(Query(two_kinds));
  MdbQueryInfo decades = q;
  // The range still takes in 5 March 2024, which has a file, so it is the length of about 124
  // years that is refused and not a lack of data.
  decades.start = TimeOf(1900, 1, 1);
  EXPECT_FALSE(Query(decades));
  std::vector<u8> block = QueryBlock(q);
  // The block itself is good, but the size passed is one byte short.
  EXPECT_EQ(reader_->Control(kControlQuery, static_cast<u32>(block.size() - 1), block.data(), 0, 0, 0), 0);
  EXPECT_EQ(reader_->Control(kControlQuery, 0, nullptr, 0, 0, 0), 0);

  // A damaged day file (not a database) and a foreign database.
  dir_.WriteFile("Sys20240307.mdb", std::string(4096, 'z'));
  // The file's name fits the day asked for, so the reader has to look at the content to refuse it.
  MdbQueryInfo damaged = q;
  damaged.start = TimeOf(2024, 3, 7);
  damaged.end = TimeOf(2024, 3, 7, 12);
  EXPECT_FALSE(Query(damaged));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.Child("Sys20240308.mdb").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // This file is a valid SQLite database, but it has no System table to read from.
  damaged.start = TimeOf(2024, 3, 8);
  damaged.end = TimeOf(2024, 3, 8, 12);
  EXPECT_FALSE(Query(damaged));
  // A refused query answers through its return value alone; the callback hears nothing of it.
  EXPECT_EQ(collector_.calls(), 0);
}

TEST(QenMdbWriter, RefusesWrongFilesAndTypes) {
  fixtures::TempDir dir;
  // The expression comes to 999, which is not a date of the form 20240101. The next call has a
  // good date but a kind other than 0 and 1.
  EXPECT_EQ(QenMDB_OpenWriter(dir.path().c_str(), 20241301 * 0 + 999, 0), nullptr);
  EXPECT_EQ(QenMDB_OpenWriter(dir.path().c_str(), 20240101, 2), nullptr);
  QenMdbWriter* w = QenMDB_OpenWriter(dir.path().c_str(), 20240101, 1);
  ASSERT_NE(w, nullptr);
  RecordArray<SystemRecord> a;
  a.records.resize(1);
  std::vector<u8> b(SerializedSize(a));
  ASSERT_TRUE(Serialize(a, b.data(), b.size()));
  // The same bytes are sent twice: under their true type, which does not belong in a Pos file, and
  // then labelled as Pos, where the layout gives them away.
  EXPECT_EQ(QenMDB_WriteRecords(w, kRecordSystem, b.data(), static_cast<u32>(b.size())), -1) << "System in a Pos file";
  EXPECT_EQ(QenMDB_WriteRecords(w, kRecordPos, b.data(), static_cast<u32>(b.size())), -1) << "wrong layout";
  QenMDB_CloseWriter(w);
}

}  // namespace
