// QD_MDBInfo: the filter records its builders make, the list and time-line
// answers it makes of result arrays, and a whole query through the reader module
// on a configured database folder.
#include "media/qd_mdb_info.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "QDLQLServer.h"
#include "core/app_folders.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/media/log_db_fixture.h"

namespace {

using namespace mdb;
using namespace logdb_fixture;

// The result points into the caller's vector and does not own it, so the vector must outlive the
// parameters and must not grow while they are in use. The filter flag set here comes back as the
// flag of each built record.
MdbQueryParams MonitorParams(u32 mask, std::vector<u32>* ids) {
  MdbQueryParams p{};
  p.head.filter_flag = 1;
  p.class_mask = mask;
  p.id_count = static_cast<u32>(ids->size());
  p.ids = ids->data();
  return p;
}

TEST(QdMdbInfoBuild, MonitorAndSystemEventClasses) {
  std::vector<u32> ids = {3, 5};
  MdbQueryInfo q;
  QD_MDBInfo::BuildMonitorQuery(MonitorParams(0x2, &ids), &q);
  ASSERT_TRUE(q.monitor.has_value());
  std::vector<std::pair<u32, u32>> got;
  for (const FilterMonitor& f : *q.monitor) {
    got.push_back({f.id, f.event_code});
    EXPECT_EQ(f.flag, 1);
  }
  // One class bit stands for several event codes: 0x2 expands to 6 and 16. Records are grouped by
  // id, so two ids with two codes make four records.
  EXPECT_EQ(got, (std::vector<std::pair<u32, u32>>{{3, 6}, {3, 16}, {5, 6}, {5, 16}}));
  EXPECT_EQ(q.kind_flags[kKindMonitor], 1);

  MdbQueryInfo q6;
  QD_MDBInfo::BuildMonitorQuery(MonitorParams(0x6, &ids), &q6);
  // Bit 0x4 adds the codes 10 and 34, so each id now has four records and the total is 8.
  // Positions 2 and 3 still belong to the first id.
  ASSERT_EQ(q6.monitor->size(), 8u);
  EXPECT_EQ((*q6.monitor)[2].event_code, 10u);
  EXPECT_EQ((*q6.monitor)[3].event_code, 34u);

  std::vector<u32> none;
  MdbQueryInfo qs;
  // Neither classes nor ids are given. This does not mean an empty filter: an empty mask selects
  // all nine system codes, and the missing id list becomes the single id 0xFFFFFFFF, one record
  // per code.
  MdbQueryParams ps = MonitorParams(0, &none);
  ps.head.filter_flag = 0;
  QD_MDBInfo::BuildSystemQuery(ps, &qs);
  ASSERT_EQ(qs.system->size(), 9u);
  std::vector<u32> codes;
  for (const FilterSystem& f : *qs.system) {
    codes.push_back(f.event_code);
    EXPECT_EQ(f.id, 0xFFFFFFFFu);
    EXPECT_EQ(f.flag, 0);
  }
  EXPECT_EQ(codes, (std::vector<u32>{203, 204, 209, 210, 232, 234, 235, 236, 237}));

  MdbCounterQueryParams pc{};
  MdbQueryInfo qc;
  QD_MDBInfo::BuildCounterQuery(pc, &qc);
  // Unlike the system query, a counter query with nothing set leaves its filter absent, which
  // differs from a filter that is present but has no records.
  EXPECT_FALSE(qc.counter.has_value());
}

TEST(QdMdbInfoBuild, PosFilterRecords) {
  const char* texts[] = {"Milk", "Bread"};
  std::vector<u32> ids = {1, 2};
  MdbPosQueryParams p{};
  p.pos_value = 4;
  p.ids = ids.data();
  p.id_count = 2;
  p.texts = texts;
  p.text_count = 2;
  MdbQueryInfo q;
  QD_MDBInfo::BuildPosQuery(p, &q);
  // Each id is paired with each text, 2 times 2, and the text changes fastest: position 1 is id 1
  // with "Bread". The value 4 is repeated in every record.
  ASSERT_EQ(q.pos->size(), 4u);
  EXPECT_EQ((*q.pos)[1].id, 1u);
  EXPECT_STREQ((*q.pos)[1].text1, "Bread");
  EXPECT_EQ((*q.pos)[3].value1, 4u);
  // The pointers stay set and only the counts drop to zero, so the counts decide. One record
  // remains to carry the value, and once that is zero too the filter is absent.
  p.id_count = 0;
  p.text_count = 0;
  MdbQueryInfo q1;
  QD_MDBInfo::BuildPosQuery(p, &q1);
  ASSERT_EQ(q1.pos->size(), 1u);
  EXPECT_EQ((*q1.pos)[0].value1, 4u);
  p.pos_value = 0;
  MdbQueryInfo q0;
  QD_MDBInfo::BuildPosQuery(p, &q0);
  EXPECT_FALSE(q0.pos.has_value());
}

// Records what reaches the result interface (copies: the blocks live only during the call).
class Results : public IQCallBack_8500 {
 public:
  struct List {
    std::vector<u32> channels;
    std::vector<QD_Time> times;
    std::vector<std::string> texts;
    u32 handle = 0, user = 0;
  };
  struct Line {
    u32 key = 0;
    QD_Time start;
    std::vector<u16> flags;
  };
  // The interface passes an untyped pointer, and each callback has its own argument structure.
  // Casting to another one would compile and read wrong fields.
  void OnMonitorLogList(const void* p) override {
    auto* a = static_cast<const MdbListArgs*>(p);
    List l;
    for (int i = 0; i < a->n; ++i) {
      l.channels.push_back(a->channels[i]);
      l.times.push_back(a->times[i]);
      l.texts.push_back(a->texts[i]);
    }
    l.handle = a->handle;
    l.user = a->user_value;
    Add(l);
  }
  void OnMonitorLogRecord(const void* p) override {
    auto* a = static_cast<const MdbTimeLineArgs*>(p);
    // Copies a->c flags; with c = 0 the range is empty and the line is still recorded, which the
    // empty Pos array test relies on.
    Line l{a->source_key, a->start, std::vector<u16>(a->flags, a->flags + a->c)};
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(l);
  }
  void OnSystemLogList(const void* p) override {
    auto* a = static_cast<const MdbListArgs*>(p);
    List l;
    for (int i = 0; i < a->n; ++i) {
      l.channels.push_back(a->channels[i]);
      l.times.push_back(a->times[i]);
      l.texts.push_back(a->texts[i]);
    }
    // The handle is not copied here, so it stays 0 in lists that come from system results.
    l.user = a->user_value;
    Add(l);
  }
  void OnPosLogRecord(const void* p) override {
    auto* a = static_cast<const MdbTimeLine6Args*>(p);
    Line l{a->source_key, a->start, std::vector<u16>(a->flags, a->flags + a->c)};
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(l);
  }
  void OnLoginLogList(const void*) override { ++login; }
  // The reader can deliver while the test waits, so the list is added under the lock and the
  // waiting test is woken. Time lines do not notify, because no test waits for them.
  void Add(const List& l) {
    std::lock_guard<std::mutex> lock(mu);
    lists.push_back(l);
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<List> lists;
  std::vector<Line> lines;
  int login = 0;
};

// Plays the part of the reader: packs the records as a serialized array and hands over the bytes
// with the type number that belongs to R. The 9 is the user value, the same one that Open passes.
// The call returns after the callbacks made from it, so tests look at the results right away.
template <class R>
void Feed(QD_MDBInfo& info, const std::vector<R>& records) {
  RecordArray<R> a;
  a.records = records;
  std::vector<u8> b(SerializedSize(a));
  ASSERT_TRUE(Serialize(a, b.data(), b.size()));
  info.OnTextOut(RecordTypeOf<R>(), static_cast<u32>(b.size()), b.data(), 9, 0, 0);
}

class QdMdbInfoAnswers : public ::testing::Test {
 protected:
  // A new object answers in list form (mode 0) until a query sets its mode.
  void Open() {
    MdbOpenParams open{9, 0x1234, &results_};
    ASSERT_TRUE(info_.CreateReader(&open));
    info_.set_handle(0xABC);
  }
  // Declared before info_ and so destroyed after it; info_ keeps a pointer to this object.
  Results results_;
  QD_MDBInfo info_;
};

TEST_F(QdMdbInfoAnswers, MonitorListChannelsAndRoundedTimes) {
  Open();
  MonitorRecord a, b, c;
  // A channel number of 0 or 33 gives way to channel2, which yields 7 and 4, while 2 is used as it
  // is.
  a.channel = 0, a.channel2 = 7;
  b.channel = 33, b.channel2 = 4;
  c.channel = 2;
  // The time is 600 ms past 10:00:00. List times are rounded to whole seconds, so the expected
  // stamp is 10:00:01 with no milliseconds.
  i64 t = MsOf(2024, 3, 5, 10, 0, 0, 600);
  a.time = b.time = c.time = OleOfMs(t);
  std::strcpy(c.text, "motion");
  Feed(info_, std::vector<MonitorRecord>{a, b, c});
  ASSERT_EQ(results_.lists.size(), 1u);
  const Results::List& l = results_.lists[0];
  EXPECT_EQ(l.channels, (std::vector<u32>{7, 4, 2}));
  EXPECT_EQ(l.times[0].wSecond, 1);
  EXPECT_EQ(l.times[0].wMilliseconds, 0);
  EXPECT_EQ(l.texts[2], "motion");
  EXPECT_EQ(l.handle, 0xABCu);
  EXPECT_EQ(l.user, 9u);
  EXPECT_EQ(info_.GetClientCallback(), 0x1234u);
  // Login results and unknown types reach no slot; a damaged array is dropped.
  Feed(info_, std::vector<LoginRecord>(2));
  u8 junk[64] = {};
  info_.OnTextOut(kRecordMonitor, sizeof(junk), junk, 9, 0, 0);
  info_.OnTextOut(0x3009, sizeof(junk), junk, 9, 0, 0);
  EXPECT_EQ(results_.login, 0);
  EXPECT_EQ(results_.lists.size(), 1u);
}

// Drives a real query through the module to set the time-line mode, then checks
// the time lines made of fed arrays.
class QdMdbInfoQuery : public ::testing::Test {
 protected:
  // The order counts: the global folder must point to the temporary one, and the ini file there
  // must name the log folder, before the reader is created. Databases are written for one day
  // only, 5 March 2024.
  void SetUp() override {
    saved_windows_ = g_strWindowsFolder;
    g_strWindowsFolder = plat::ToWindowsPath(windows_.path()) + "\\";
    std::string base = plat::ToWindowsPath(logs_.path());
    windows_.WriteFile("QenMulti.ini", "[MDB]\nLocation=" + base + "\n");
    ASSERT_TRUE(Write(logs_.path(), 20240305, 0, SystemDay(2024, 3, 5, 2400)));
    ASSERT_TRUE(Write(logs_.path(), 20240305, 1, PosDay(2024, 3, 5, 100)));
    MdbOpenParams open{21, 0, &results_};
    ASSERT_TRUE(info_.CreateReader(&open));
  }
  void TearDown() override {
    // Releases the reader while results_ and both folders still exist, and before the global
    // folder goes back to its old value.
    info_.ReleaseReader();
    g_strWindowsFolder = saved_windows_;
  }
  fixtures::TempDir windows_, logs_;
  std::string saved_windows_;
  Results results_;
  QD_MDBInfo info_;
};

TEST_F(QdMdbInfoQuery, SystemListThroughTheReader) {
  MdbQueryParams p{};
  p.class_mask = 0x1;
  std::vector<u32> ids = {2};
  p.ids = ids.data();
  p.id_count = 1;
  p.start = TimeOf(2024, 3, 5, 6);
  p.end = TimeOf(2024, 3, 5, 18);
  ASSERT_TRUE(info_.QuerySystem(&p));
  // The expected records are worked out here from the same generated day: id 2, the four codes
  // that class 0x1 selects, and a time between 6 and 18 o'clock with both ends included.
  std::vector<SystemRecord> expect;
  for (const SystemRecord& r : SystemDay(2024, 3, 5, 2400)) {
    QD_Time t;
    OleToTime(r.time, &t);
    u32 c = r.event_code;
    if (r.values[2] == 2 && (c == 203 || c == 204 || c == 209 || c == 210) && t >= p.start && t <= p.end)
      expect.push_back(r);
  }
  std::unique_lock<std::mutex> lock(results_.mu);
  // Results may come in several lists, so the texts are added up. Comparing with >= lets surplus
  // records end the wait too, and the exact size check below then reports them.
  ASSERT_TRUE(results_.cv.wait_for(lock, std::chrono::seconds(60), [&] {
    std::size_t n = 0;
    for (const auto& l : results_.lists) n += l.texts.size();
    return n >= expect.size() && !results_.lists.empty();
  }));
  std::vector<std::string> got;
  for (const auto& l : results_.lists) {
    EXPECT_EQ(l.user, 21u);
    for (std::size_t i = 0; i < l.texts.size(); ++i) {
      got.push_back(l.texts[i]);
      EXPECT_EQ(l.channels[i], 2u);
    }
  }
  ASSERT_EQ(got.size(), expect.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expect[i].text);
  // The lock is given up first: if StopQuery waits for a callback that is itself waiting for this
  // mutex, neither could go on.
  lock.unlock();
  EXPECT_TRUE(info_.StopQuery());
}

TEST_F(QdMdbInfoQuery, TimeLinesAndTheirCap) {
  // A Pos query in time-line mode sets the mode; stop it and feed arrays.
  MdbPosQueryParams p{};
  p.head.mode = 1;
  p.start = TimeOf(2024, 3, 5);
  p.end = TimeOf(2024, 3, 5, 23);
  ASSERT_TRUE(info_.QueryPos(&p));
  info_.StopQuery();
  {
    // Drops the lines that the real query may already have delivered, so that the counts below
    // cover only the fed arrays.
    std::lock_guard<std::mutex> lock(results_.mu);
    results_.lines.clear();
  }
  MonitorRecord a, b;
  a.channel = b.channel = 2;
  a.event_code = 6;
  b.event_code = 0;
  b.flag = 1;
  a.time = OleOfMs(MsOf(2024, 3, 5, 10, 0, 0));
  b.time = OleOfMs(MsOf(2024, 3, 5, 10, 0, 5));
  Feed(info_, std::vector<MonitorRecord>{a, b});
  ASSERT_EQ(results_.lines.size(), 1u);
  EXPECT_EQ(results_.lines[0].key, 2u);
  // The line has one entry per second from the first record to the last, both included: 10:00:00
  // to 10:00:05 makes six. Code 6 gives 0x2 in entry 0, the second record gives 0x201 in entry 5,
  // and the seconds between stay 0.
  EXPECT_EQ(results_.lines[0].flags, (std::vector<u16>{0x2, 0, 0, 0, 0, 0x201}));
  EXPECT_EQ(results_.lines[0].start.wHour, 10);

  // A record at the OLE epoch next to one in 2024: the line is capped at 31 days
  // and the far record left out; a record with a bad date is skipped.
  MonitorRecord epoch = a, bad = a;
  // Day 0 of an OLE date is 30 December 1899, which is why the line starts in that year. Without
  // the cap it would need an entry for each second up to 2024; 31 days are 2,678,400 entries.
  epoch.time = OleDate{0.0, 0};
  bad.time = OleDate{1.0, 1};
  results_.lines.clear();
  Feed(info_, std::vector<MonitorRecord>{epoch, a, bad});
  ASSERT_EQ(results_.lines.size(), 1u);
  EXPECT_EQ(results_.lines[0].flags.size(), static_cast<std::size_t>(kMdbMaxTimeLineSeconds));
  EXPECT_EQ(results_.lines[0].start.wYear, 1899);
  EXPECT_EQ(results_.lines[0].flags[0], 0x2);

  // An empty Pos array still makes one time-line call with c = 0.
  results_.lines.clear();
  Feed(info_, std::vector<PosRecord>{});
  ASSERT_EQ(results_.lines.size(), 1u);
  EXPECT_TRUE(results_.lines[0].flags.empty());
}

TEST_F(QdMdbInfoQuery, NoReaderNoQueryAndRefusedDay) {
  MdbQueryParams p{};
  p.start = TimeOf(2022, 1, 1);
  p.end = TimeOf(2022, 1, 2);
  EXPECT_FALSE(info_.QueryMonitor(&p)) << "no database for those days";
  info_.ReleaseReader();
  // The dates move to the day that SetUp wrote databases for, so the refusal no longer rests on
  // the missing days of 2022 but on the released reader. TearDown releases a second time, so
  // ReleaseReader has to accept a repeated call.
  p.start = TimeOf(2024, 3, 5);
  p.end = TimeOf(2024, 3, 5, 1);
  EXPECT_FALSE(info_.QueryMonitor(&p));
  EXPECT_FALSE(info_.StopQuery());
  EXPECT_FALSE(info_.SendControl1002());
}

}  // namespace
