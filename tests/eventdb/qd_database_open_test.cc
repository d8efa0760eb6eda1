// Tests of the QD_DataBase opens and loaders over generated record files: the
// mode a file's size calls for, the recent window and the time range, one-day
// and range loads, damaged files, the caps, the refresh and its cache, and the
// fallback open on the current media file.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/eventdb/qd_database_fixture.h"

namespace {

using namespace dbtest;

class FakeReporter : public ChannelFileReporter {
 public:
  explicit FakeReporter(std::string path) : path_(std::move(path)) {}
  BOOL GetChannelFile(u32 channel_index, char* buffer) override {
    last_index = channel_index;
    CopyToField(buffer, kMaxPath, path_.c_str());
    return !path_.empty();
  }
  u32 last_index = 99;

 private:
  std::string path_;
};

class DbOpenTest : public DbTest {};

TEST_F(DbOpenTest, SmallFileIsWholeInMemoryLargeFileOpensWithTheIndexOnly) {
  // 1,500 used records: mode 1, every loadable record an item.
  auto items = Concat({DayOf("20090101", 700), DayOf("20090102", 800)});
  std::string path = Write(items);
  QD_DataBase db;
  ASSERT_TRUE(db.Open(path, FALSE, nullptr));
  EXPECT_EQ(db.mode(), kDbAllInMemory);
  EXPECT_EQ(db.GetItemCount(0), 1500);
  EXPECT_EQ(db.GetFromText(), "20090102");
  EXPECT_EQ(db.GetToText(), "20090102");

  // 1,501: mode 2, no items until a day is loaded, the same days in the index.
  items.push_back(Ev("20090103100000000"));
  path = Write(items, {}, {}, "CAM02.DB");
  QD_DataBase big;
  ASSERT_TRUE(big.Open(path, FALSE, nullptr));
  EXPECT_EQ(big.mode(), kDbIndexAndDay);
  EXPECT_EQ(big.GetItemCount(0), 0);
  EXPECT_EQ(AllDays(&big), (std::vector<std::string>{"20090101", "20090102", "20090103"}));
  ASSERT_TRUE(big.LoadDay("20090102"));
  EXPECT_EQ(big.GetItemCount(0), 800);
}

TEST_F(DbOpenTest, StatesOtherThanOneToFourAndDaylessNamesNeverBecomeItems) {
  std::vector<EventItem2> items = {Ev("20090102100000000", 1), Ev("20090102100100000", 5),
                                   Ev("20090102100200000", 6), Ev("20090102100300000", 7),
                                   Ev("20090100100400000", 1),  // day 00
                                   Ev("2009x102100500000", 1),  // not a date
                                   Ev("20090102100600000", 4),  Ev("20090102100700000", 2)};
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  EXPECT_EQ(Names(db.GetItemList(0)),
            (std::vector<std::string>{"20090102100000000", "20090102100600000", "20090102100700000"}));
  EXPECT_EQ(db.load_report().malformed_skipped, 2u);
  EXPECT_EQ(AllDays(&db), (std::vector<std::string>{"20090102"}));
}

TEST_F(DbOpenTest, RecentWindowLoadsTheNewestHourAscending) {
  std::vector<EventItem2> items = {Ev("20090101100000000"), Ev("20090102100000000"), Ev("20090102103000000"),
                                   Ev("20090102110000000"), Ev("20090102113000000")};
  QD_DataBase db;
  ASSERT_TRUE(db.OpenAllInMemory(Write(items), 3'600'000, nullptr));
  EXPECT_EQ(db.source_kind(), kDbSourceRecentWindow);
  EXPECT_EQ(Names(db.GetItemList(0)),
            (std::vector<std::string>{"20090102103000000", "20090102110000000", "20090102113000000"}));
  EXPECT_EQ(db.newest_time_text(), "20090102113000000");
  EXPECT_EQ(db.GetFromText(), "20090102");
  EXPECT_EQ(db.GetToText(), "20090102");

  // A window across midnight: the texts span the oldest and newest loaded dates.
  QD_DataBase wide;
  ASSERT_TRUE(wide.OpenAllInMemory(Write(items, {}, {}, "CAM02.DB"), 26LL * 3'600'000, nullptr));
  EXPECT_EQ(wide.GetItemCount(0), 5);
  EXPECT_EQ(wide.GetFromText(), "20090101");
  EXPECT_EQ(wide.GetToText(), "20090102");
}

TEST_F(DbOpenTest, RecentWindowOfARemoteCallerIsBoundedByTheItemCap) {
  QD_DataBase::SetMaxItemsInMemory(100);
  auto items = DayOf("20090102", 400, "0000", 60);
  QD_DataBase db;
  // Only the low 32 bits count: this asks for about 49 days, far more than the cap.
  ASSERT_TRUE(db.OpenAllInMemory(Write(items), (i64{7} << 32) | 0xFFFFFFFFLL, nullptr));
  EXPECT_EQ(db.GetItemCount(0), 100);
  EXPECT_GT(db.load_report().capped, 0u);
  // The newest are kept, in order.
  EXPECT_EQ(db.GetItem(0, 99, kGetExact)->time_name, items.back().time_name);
  EXPECT_TRUE(db.GetItemList(0)->IsSorted());
}

TEST_F(DbOpenTest, TimeRangeOpenTakesTheRangeAndTheEventRunningIntoIt) {
  // 10:00 lasts an hour (runs into the range), 10:50 lasts 30 s (ends before).
  std::vector<EventItem2> items = {Ev("20090102090000000"), Ev("20090102100000000", 1, 0, 3600),
                                   Ev("20090102105000000"), Ev("20090102110000000"),
                                   Ev("20090102113000000"), Ev("20090102120000000")};
  for (int i = 0; i < 40; ++i) items.push_back(Ev(samplegen::AddMs("20090102130000000", i * 60'000)));
  QD_DataBase db;
  QD_TimeRange range = QD_TimeRange::FromTexts("20090102105500000", "20090102113000000");
  ASSERT_TRUE(db.OpenIndexed(Write(items), &range, nullptr));
  EXPECT_EQ(db.source_kind(), kDbSourceTimeRange);
  EXPECT_EQ(Names(db.GetItemList(0)), (std::vector<std::string>{"20090102110000000", "20090102113000000"}));

  // 10:50 without a time range lies within 5 minutes of the start: loaded.
  items[2].start.clear();
  items[2].end.clear();
  QD_DataBase db2;
  ASSERT_TRUE(db2.OpenIndexed(Write(items, {}, {}, "CAM02.DB"), &range, nullptr));
  EXPECT_EQ(Names(db2.GetItemList(0)),
            (std::vector<std::string>{"20090102105000000", "20090102110000000", "20090102113000000"}));
}

TEST_F(DbOpenTest, TimeRangeAfterTheNewestRecord) {
  std::vector<EventItem2> items = {Ev("20090102100000000"), Ev("20090102110000000")};
  const std::string path = Write(items);
  QD_DataBase far;
  QD_TimeRange late = QD_TimeRange::FromTexts("20090102110500001", "20090102120000000");
  EXPECT_TRUE(far.OpenIndexed(path, &late, nullptr));
  EXPECT_EQ(far.GetItemCount(0), 0);
  QD_DataBase near;
  QD_TimeRange close = QD_TimeRange::FromTexts("20090102110500000", "20090102120000000");
  EXPECT_TRUE(near.OpenIndexed(path, &close, nullptr));
  EXPECT_EQ(Names(near.GetItemList(0)), (std::vector<std::string>{"20090102110000000"}));
  EXPECT_FALSE(near.OpenIndexed(path, nullptr, nullptr));
}

TEST_F(DbOpenTest, TimeRangeOfDecadesIsBoundedByTheItemCap) {
  QD_DataBase::SetMaxItemsInMemory(50);
  QD_DataBase db;
  QD_TimeRange all = QD_TimeRange::FromTexts("19700101000000000", "21991231235959999");
  ASSERT_TRUE(db.OpenIndexed(Write(DayOf("20090102", 300)), &all, nullptr));
  EXPECT_EQ(db.GetItemCount(0), 50);
  EXPECT_GT(db.load_report().capped, 0u);
}

TEST_F(DbOpenTest, LoadDayTakesTheLastFiveMinutesBeforeMidnightLoadRangeDoesNot) {
  std::vector<EventItem2> items = {Ev("20090101235459999"), Ev("20090101235500000"), Ev("20090102000000000"),
                                   Ev("20090102120000000"), Ev("20090103235900000"), Ev("20090104100000000"),
                                   Ev("20090105100000000")};
  for (int i = 0; i < 1500; ++i) items.push_back(Ev(samplegen::AddMs("20090110000000000", i * 1000)));
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  ASSERT_EQ(db.mode(), kDbIndexAndDay);
  ASSERT_TRUE(db.LoadDay("20090102"));
  EXPECT_EQ(Names(db.GetItemList(0)),
            (std::vector<std::string>{"20090101235500000", "20090102000000000", "20090102120000000"}));
  EXPECT_EQ(db.mode(), kDbIndexAndDay);
  EXPECT_EQ(db.GetFromText(), "20090102");
  ASSERT_TRUE(db.LoadRange("20090102", "20090104"));
  EXPECT_EQ(db.mode(), kDbIndexAndRange);
  EXPECT_EQ(Names(db.GetItemList(0)), (std::vector<std::string>{"20090102000000000", "20090102120000000",
                                                                "20090103235900000", "20090104100000000"}));
  // Refused texts leave the items as they were.
  EXPECT_FALSE(db.LoadDay("20090132"));
  EXPECT_FALSE(db.LoadDay("2009010"));
  EXPECT_FALSE(db.LoadDay("20090106"));  // no recording that day
  EXPECT_FALSE(db.LoadRange("20090106", "20090109"));
  EXPECT_EQ(db.GetItemCount(0), 4);
}

TEST_F(DbOpenTest, TornTailAndHeaderThatDisagreesWithTheSize) {
  auto items = Concat({DayOf("20090101", 900, "1000", 30), DayOf("20090102", 900, "1000", 30)});
  // A partial record at the end: the last whole record is still found.
  samplegen::EventDbDamage torn;
  torn.torn_tail_bytes = 200;
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items, {}, torn), TRUE, nullptr));
  EXPECT_EQ(db.mode(), kDbIndexAndDay);
  EXPECT_EQ(AllDays(&db), (std::vector<std::string>{"20090101", "20090102"}));
  EXPECT_EQ(db.GetItemCount(0), 900);
  EXPECT_EQ(db.GetItem(0, 899, kGetExact)->time_name, items.back().time_name);
  QD_DataBase window;
  ASSERT_TRUE(window.OpenAllInMemory(WinPath("CAM01.DB"), 60'000, nullptr));
  EXPECT_EQ(Names(window.GetItemList(0)),
            (std::vector<std::string>{items[items.size() - 3].time_name, items[items.size() - 2].time_name,
                                      items.back().time_name}));

  // A header claiming fewer slots than the file holds: corrected on open.
  samplegen::EventDbDamage slots;
  slots.header_slots = 10;
  QD_DataBase corrected;
  ASSERT_TRUE(corrected.Open(Write(items, {}, slots, "CAM02.DB"), FALSE, nullptr));
  EXPECT_EQ(corrected.header().record_slots, 1800u);
  EXPECT_EQ(AllDays(&corrected), (std::vector<std::string>{"20090101", "20090102"}));
  // The window and range opens take a corrected header as failure.
  QD_DataBase strict;
  EXPECT_FALSE(strict.OpenAllInMemory(Write(items, {}, slots, "CAM03.DB"), 60'000, nullptr));
}

TEST_F(DbOpenTest, OutOfOrderRecordsStillGiveSortedLists) {
  std::vector<EventItem2> items = {Ev("20090102120000000"), Ev("20090102100000000"), Ev("20090102110000000")};
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  EXPECT_TRUE(db.GetItemList(0)->IsSorted());
  // An insert at the front that would break the order re-sorts.
  EventItem2 late = Ev("20090102130000000");
  EXPECT_EQ(db.AddItem(&late, 0), 3);
  EXPECT_TRUE(db.GetItemList(0)->IsSorted());
  QD_DataBase window;
  ASSERT_TRUE(window.OpenAllInMemory(WinPath("CAM01.DB"), 86'400'000, nullptr));
  EXPECT_TRUE(window.GetItemList(0)->IsSorted());
}

TEST_F(DbOpenTest, CloseEmptiesEverythingAndTheObjectOpensAgain) {
  QD_DataBase db;
  const std::string path = Write(DayOf("20090102", 5));
  ASSERT_TRUE(db.Open(path, FALSE, nullptr));
  db.Close();
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(db.GetItemCount(0), 0);
  EXPECT_EQ(db.GetMonthCount(), 0);
  EventItem2 e = Ev("20090102100000000");
  EXPECT_EQ(db.AddItem(&e, -1), -1);  // closed: nothing stored
  ASSERT_TRUE(db.Open(path, FALSE, nullptr));
  EXPECT_EQ(db.GetItemCount(0), 5);
  EXPECT_FALSE(db.Open(WinPath("missing.DB"), FALSE, nullptr));
  EXPECT_FALSE(db.IsOpen());
}

TEST_F(DbOpenTest, MissingRecordFileOpensOnTheCurrentMediaFile) {
  auto owned = std::make_unique<FakeReporter>("D:\\REC\\0102\\EVENT20090102100000000.AVI");
  FakeReporter& reporter = *owned;
  QD_DataBase db;
  db.SetAviReader(std::move(owned));
  ASSERT_TRUE(db.Open(WinPath("CAM03.DB"), FALSE, nullptr));
  EXPECT_EQ(reporter.last_index, 2u);  // channel 3 from the name
  EXPECT_EQ(db.mode(), kDbAllInMemory);
  ASSERT_NE(db.single_file_item(), nullptr);
  EXPECT_EQ(db.single_file_item()->time_name, "20090102100000000");
  EXPECT_EQ(db.single_file_item()->state, kEventFixed6);
  EXPECT_EQ(db.GetFromText(), "20090102");
  ASSERT_EQ(db.GetMonthCount(), 1);
  EXPECT_EQ(db.GetMonthAt(0)->day_positions[1], kDayLiveFilePosition);

  // A reporter naming a file whose name carries no date gives nothing.
  QD_DataBase none;
  none.SetAviReader(std::make_unique<FakeReporter>("D:\\REC\\x.avi"));
  EXPECT_FALSE(none.Open(WinPath("CAM04.DB"), FALSE, nullptr));
  EXPECT_FALSE(none.IsOpen());
}

TEST_F(DbOpenTest, RefreshOfAOneDayViewKeepsItsLeadIn) {
  std::vector<EventItem2> items = {Ev("20090101235800000"), Ev("20090102100000000")};
  for (int i = 0; i < 1500; ++i) items.push_back(Ev(samplegen::AddMs("20090103000000000", i * 1000)));
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  ASSERT_TRUE(db.EnsureDateLoaded("20090102", FALSE));
  const auto before = Names(db.GetItemList(0));
  ASSERT_EQ(before.size(), 2u);
  // Append a record so that the refresh has to re-read.
  items.push_back(Ev("20090104100000000"));
  Write(items);
  ASSERT_TRUE(db.Refresh());
  EXPECT_EQ(db.mode(), kDbIndexAndDay);
  EXPECT_EQ(Names(db.GetItemList(0)), before);
  EXPECT_EQ(AllDays(&db).back(), "20090104");
}

TEST_F(DbOpenTest, RefreshSeesEveryChangeOfTheFileAndOfMemory) {
  auto items = DayOf("20090102", 10);
  const std::string path = Write(items);
  QD_DataBase db;
  ASSERT_TRUE(db.Open(path, FALSE, nullptr));
  ASSERT_TRUE(db.Refresh());
  EXPECT_EQ(db.GetItemCount(0), 10);
  // Unchanged file and memory: the same answers.
  ASSERT_TRUE(db.Refresh());
  EXPECT_EQ(db.GetItemCount(0), 10);
  // A record rewritten in place (same size and header) is seen.
  items[3].state = kEventProtected;
  Write(items);
  ASSERT_TRUE(db.Refresh());
  EXPECT_EQ(db.GetItem(0, 3, kGetExact)->state, kEventProtected);
  // An in-memory change makes the next refresh re-read.
  EventItem2 extra = Ev("20090102230000000");
  db.AddItem(&extra, -1);
  EXPECT_EQ(db.GetItemCount(0), 11);
  ASSERT_TRUE(db.Refresh());
  EXPECT_EQ(db.GetItemCount(0), 10);
  // A file that grew past 1,500 used records moves to mode 2, and back.
  Write(Concat({items, DayOf("20090103", 1500)}));
  ASSERT_TRUE(db.Refresh());
  EXPECT_EQ(db.mode(), kDbIndexAndDay);
  Write(items);
  ASSERT_TRUE(db.Refresh());
  EXPECT_EQ(db.mode(), kDbAllInMemory);
}

TEST_F(DbOpenTest, OpenOfTheSamePathRefreshesOtherOpensReopen) {
  const std::string path = Write(DayOf("20090102", 3));
  QD_DataBase db;
  ASSERT_TRUE(db.Open(path, FALSE, nullptr));
  const std::string upper = db.path();
  Write(DayOf("20090102", 4));
  ASSERT_TRUE(db.Open(upper, FALSE, nullptr));
  EXPECT_EQ(db.GetItemCount(0), 4);
  QD_TimeRange range = QD_TimeRange::FromTexts("20090102100000000", "20090102100100000");
  ASSERT_TRUE(db.OpenIndexed(upper, &range, nullptr));
  EXPECT_EQ(db.GetItemCount(0), 2);
  ASSERT_TRUE(db.Open(upper, FALSE, nullptr));  // special open: reopened
  EXPECT_EQ(db.source_kind(), kDbSourceRecordFile);
  EXPECT_EQ(db.GetItemCount(0), 4);
}

}  // namespace
