// The recording-server database against the fault-injecting fake of the storage
// library: ranges count as loaded only when every day query succeeded, dates in
// either order, a storage system that stops answering, media paths fetched once,
// and talkers shared with the pool.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "eventdb/qd_recsvr_db.h"
#include "server/storage_talkers.h"
#include "tests/fixtures/fake_storage_library.h"

namespace {

using fixtures::FakeStorageLibrary;

class RecordingSvrDbTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.SetDates({20090101, 20090102, 20090103}); }
  // Opens channel 1 of host 1 ("north") as ann, without loading the newest day.
  bool Open(QD_RecordingSvrDB* db, BOOL load_latest = FALSE, const char* password = "pw-ann") {
    return db->Open("ann", password, 1, "north", 1, kChannelCamera, load_latest) != FALSE;
  }
  std::size_t Asked() { return fake_.AskedDays().size(); }

  FakeStorageLibrary fake_;
  StorageTalkerMan pool_{&fake_, 300};
};

TEST_F(RecordingSvrDbTest, RangeWithAFailedDayQueryIsAskedAgain) {
  QD_RecordingSvrDB db(&pool_);
  ASSERT_TRUE(Open(&db));
  ASSERT_EQ(db.GetDateCount(), 3u);
  fake_.SetFailingDays({20090102});
  // The days that answered are there, but the range is not counted as loaded.
  EXPECT_TRUE(db.LoadRange(20090101, 20090103));
  EXPECT_EQ(fake_.AskedDays(), (std::vector<u32>{20090101, 20090102, 20090103}));
  EXPECT_EQ(db.GetItemCount(0), 4);
  EXPECT_TRUE(db.GetFromText().empty());
  // A later load of the failed day asks the storage again (and fails again).
  EXPECT_FALSE(db.LoadDay(20090102));
  EXPECT_EQ(Asked(), 4u);
  // Once every day answered, loads inside the range ask nothing.
  fake_.SetFailingDays({});
  EXPECT_TRUE(db.LoadRange(20090101, 20090103));
  EXPECT_EQ(db.GetItemCount(0), 6);
  EXPECT_EQ(db.GetItemCount(1), 3);
  EXPECT_EQ(db.GetFromText(), "20090101");
  EXPECT_EQ(db.GetToText(), "20090103");
  const std::size_t asked = Asked();
  EXPECT_TRUE(db.LoadDay(20090102));
  EXPECT_EQ(Asked(), asked);
}

TEST_F(RecordingSvrDbTest, LoadRules) {
  QD_RecordingSvrDB db(&pool_);
  ASSERT_TRUE(Open(&db));
  struct Case {
    i32 from, to;
    bool loaded;
    std::vector<u32> asked;  // days asked by this load
  };
  const Case cases[] = {
      {20090105, 20090103, false, {}},             // reversed
      {-1, 20090103, false, {}},                   // negative
      {20080101, 20080110, false, {}},             // no recorded day: nothing asked, but covered
      {20080105, 20080105, true, {}},              // inside that range: covered without asking
      {20090102, 20090102, true, {20090102}},      // one day
      {20090101, 20090110, true, {20090101, 20090102, 20090103}},
      {20090103, 20090103, true, {}},              // inside the loaded range
  };
  for (const Case& c : cases) {
    const std::size_t before = Asked();
    EXPECT_EQ(db.LoadRange(c.from, c.to) != FALSE, c.loaded) << c.from << "-" << c.to;
    const std::vector<u32> all = fake_.AskedDays();
    EXPECT_EQ(std::vector<u32>(all.begin() + static_cast<long>(before), all.end()), c.asked) << c.from;
  }
  EXPECT_FALSE(db.LoadDayText(nullptr));
  EXPECT_TRUE(db.LoadRangeText("20090101", "20090103"));
}

TEST_F(RecordingSvrDbTest, DatesInEitherOrderAndTheNewestDayOnOpen) {
  fake_.SetDates({20090110, 20090105, 20090102});
  QD_RecordingSvrDB db(&pool_);
  ASSERT_TRUE(Open(&db, TRUE));
  // The newest date, whatever order the storage listed the dates in.
  EXPECT_EQ(fake_.AskedDays(), (std::vector<u32>{20090110}));
  EXPECT_EQ(db.GetDate(0), 20090102u);
  EXPECT_EQ(db.GetDate(2), 20090110u);
  EXPECT_EQ(db.GetDate(3), 0u);
  EXPECT_EQ(db.GetItemCount(0), 2);
  // A day before the storage's first-listed date is still found.
  EXPECT_TRUE(db.LoadDay(20090105));
  EXPECT_EQ(db.GetItemList(0)->GetAtOrZero(0)->time_name.substr(0, 8), "20090105");
}

TEST_F(RecordingSvrDbTest, StorageThatStopsAnsweringDuringADayLoad) {
  QD_RecordingSvrDB db(&pool_);
  ASSERT_TRUE(Open(&db));
  fake_.SetFailingDays({}, {20090102});
  // The silent day ends as a lost connection within the talker's bound; the next
  // day connects again and answers.
  EXPECT_TRUE(db.LoadRange(20090101, 20090103));
  EXPECT_EQ(db.GetItemCount(0), 4);
  EXPECT_TRUE(db.GetFromText().empty());
  fake_.SetFailingDays({});
  EXPECT_TRUE(db.LoadDay(20090102));
  EXPECT_EQ(db.GetItemCount(0), 2);
}

TEST_F(RecordingSvrDbTest, MediaPathsAreFetchedOnceAndOnlyForLoadedDays) {
  QD_RecordingSvrDB db(&pool_);
  ASSERT_TRUE(Open(&db));
  QD_Time at("20090102081530001");  // the start to the second, channel 1 in the milliseconds
  EXPECT_TRUE(db.GetEventPath(0, at).empty());  // the day is not loaded
  EXPECT_EQ(fake_.path_queries, 0);
  ASSERT_TRUE(db.LoadDay(20090102));
  EXPECT_EQ(db.FindItemIndex(0, "20090102081530001", 0, -1), 0);
  EXPECT_EQ(db.FindItemIndex(0, "20090102081530001", 1, -1), -1);
  EXPECT_EQ(db.FindItemIndex(2, "20090102081530001", 0, -1), -1);
  EXPECT_EQ(db.GetEventPath(0, at), "C:\\rec\\Event20090102081530250.Wav");
  EXPECT_EQ(db.GetEventPath(0, at), "C:\\rec\\Event20090102081530250.Wav");
  EXPECT_EQ(fake_.path_queries, 1);
  EXPECT_EQ(fake_.last_mode, 0);  // a camera event of the ordinary hour
  EXPECT_TRUE(db.FetchEventPath(db.GetItemList(0)->GetAtOrZero(0)));
  EXPECT_EQ(fake_.path_queries, 1);
  EXPECT_FALSE(db.FetchEventPath(nullptr));
  // A repeated-hour event asks in that mode.
  EXPECT_FALSE(db.GetEventPath(1, QD_Time("20090102013000001")).empty());
  EXPECT_EQ(fake_.last_mode, kNetDbPathRepeatedHour);
}

TEST_F(RecordingSvrDbTest, TalkersAreSharedWithThePool) {
  {
    QD_RecordingSvrDB refused(&pool_);
    EXPECT_FALSE(Open(&refused, FALSE, "wrong"));
    EXPECT_EQ(refused.GetDateCount(), 0u);
    EXPECT_FALSE(refused.LoadDay(20090102));
  }
  EXPECT_EQ(pool_.size(), 0u);
  QD_RecordingSvrDB a(&pool_), b(&pool_);
  ASSERT_TRUE(Open(&a));
  ASSERT_TRUE(Open(&b));
  EXPECT_EQ(pool_.size(), 1u);  // one talker for the same credentials
  a.Close();
  EXPECT_EQ(pool_.size(), 1u);  // b still holds it
  EXPECT_FALSE(a.LoadDay(20090102));
  EXPECT_TRUE(b.LoadDay(20090102));
  // The pool emptied (a server stop) while b still holds its talker: b keeps a
  // working talker of its own and is closed safely later.
  pool_.ReleaseAll();
  EXPECT_EQ(pool_.size(), 0u);
  EXPECT_TRUE(b.LoadDay(20090103));
  b.Close();
  EXPECT_EQ(b.GetHostText(), "");
}

}  // namespace
