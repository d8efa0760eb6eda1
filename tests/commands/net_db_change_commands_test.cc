// The local deletion and state-change commands of the event-database family:
// whole dates only, the event of command 6 found by its name, the kinds without
// a back end, and missing parameters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/net_command_table.h"
#include "commands/net_db_change.h"
#include "commands/net_db_params.h"
#include "tests/eventdb/qd_database_fixture.h"

namespace {

class NetDbChangeCommandTest : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Three events on each of two days: indexes 0 to 2 belong to 2 January and 3 to 5 to 3
    // January. The counts and indexes in the tests rest on this order.
    path_ = Write(dbtest::Concat({dbtest::DayOf("20090102", 3), dbtest::DayOf("20090103", 3)}));
    ASSERT_TRUE(db_.Open(path_, TRUE, nullptr));
    ctx_.kind = kNetDbEventFile;
    // The context borrows the fixture's own database. No test here sends NETDB_CLOSE, which would
    // act on an object that the fixture destroys itself.
    ctx_.handle = reinterpret_cast<uintptr_t>(&db_);
    ctx_.refresh_first = 1;
  }
  u32 Run(i32 code, void* p) { return QenNetDB_Command2(code, &ctx_, p); }

  std::string path_;
  QD_DataBase db_;
  NetDbContext ctx_{};
};

TEST_F(NetDbChangeCommandTest, DatesMustBeWhole) {
  // In turn: a month without a day, seven digits, day 0, month 13, zero, and nine digits.
  for (u32 bad : {200901u, 2009010u, 20090100u, 20091302u, 0u, 120090102u}) {
    NetDbDeleteUpToParams del{0, bad, -1};
    EXPECT_EQ(Run(NETDB_DELETE_UP_TO, &del), 0u) << bad;
    NetDbSetDayStateParams day{0, bad, kEventProtected, 0};
    EXPECT_EQ(Run(NETDB_SET_DAY_STATE, &day), 0u) << bad;
  }
  EXPECT_EQ(db_.GetItemCount(0), 6);
  NetDbSetDayStateParams day{1, 20090103, kEventProtected, 2};  // list 2 works on list 0
  EXPECT_EQ(Run(NETDB_SET_DAY_STATE, &day), 1u);
  NetDbDeleteUpToParams del{0, 20090102, 7};  // another list value: both
  // The result is the number of events removed. The given day is included: the three events of 2
  // January go and the three of 3 January stay.
  EXPECT_EQ(Run(NETDB_DELETE_UP_TO, &del), 3u);
  EXPECT_EQ(db_.GetItemCount(0), 3);
  // The survivors are the events of 3 January, which the day command above has protected.
  for (const EventItem2* e : *db_.GetItemList(0)) EXPECT_EQ(e->state, kEventProtected);
}

TEST_F(NetDbChangeCommandTest, SetItemFindsTheEventByItsName) {
  // A copy, so changing its state leaves the database as it is until the command carries the
  // change over.
  EventItem2 e = *db_.GetItemList(0)->GetAtOrZero(3);  // the first of its day
  e.state = kEventDamaged;
  NetDbSetItemParams p{0, 0, -1, 0, &e};
  EXPECT_EQ(Run(NETDB_SET_ITEM, &p), 1u);
  EXPECT_EQ(db_.GetItemList(0)->GetAtOrZero(3)->state, kEventDamaged);
  // 3 January is recorded, but no event there has this name, so the day alone is not enough for a
  // match.
  e.time_name = "20090103235959000";
  EXPECT_EQ(Run(NETDB_SET_ITEM, &p), 0u) << "not on its day";
  e = *db_.GetItemList(0)->GetAtOrZero(0);
  e.state = kEventDeleted;
  EXPECT_EQ(Run(NETDB_SET_ITEM, &p), 0u) << "deletions go through the removals";
  EXPECT_EQ(db_.GetItemCount(0), 6);
}

TEST_F(NetDbChangeCommandTest, MissingParametersAndOtherKindsChangeNothing) {
  for (i32 code : {NETDB_DELETE_UP_TO, NETDB_DELETE_ITEMS, NETDB_SET_ITEM, NETDB_SET_DAY_STATE,
                   NETDB_SET_ITEMS_STATE, NETDB_APPLY_ITEM_STATES}) {
    EXPECT_EQ(Run(code, nullptr), 0u) << code;
  }
  // Shares the open handle of ctx_ and differs in its kind alone, so the kind must be what causes
  // the refusal.
  NetDbContext other = ctx_;
  other.kind = kNetDbFolderScan;  // a QD_DataBase too, but only closed by the family
  NetDbSetDayStateParams day{0, 20090102, kEventProtected, 0};
  EXPECT_EQ(QenNetDB_Command2(NETDB_SET_DAY_STATE, &other, &day), 0u);
  NetDbDeleteItemsParams del{0, 0, nullptr};
  EXPECT_EQ(Run(NETDB_DELETE_ITEMS, &del), 0u);
  EXPECT_EQ(db_.GetItemCount(0), 6);
}

TEST_F(NetDbChangeCommandTest, ApplyStatesCopiesStatesAndTimesButNoDeletion) {
  std::vector<EventItem2> copies;
  for (const EventItem2* e : *db_.GetItemList(0)) copies.push_back(*e);
  copies[1].state = kEventDamaged;
  // Index 2 should keep its normal state, while its neighbour at index 1 takes over the damaged
  // one from the same array.
  copies[2].state = kEventDeleted;
  // The end is set 1000 ms after the start, from which UpdateDuration gets the 1000 checked below.
  copies[4].end = samplegen::AddMs(copies[4].time_name, 1000);
  copies[4].start = copies[4].time_name;
  copies[4].UpdateDuration();
  EventItemArray array;
  // The array holds pointers into copies, so that vector must not grow from here on.
  for (auto& e : copies) array.Add(&e);
  NetDbApplyStatesParams p{1, 0, &array};
  EXPECT_EQ(Run(NETDB_APPLY_ITEM_STATES, &p), 1u);
  EXPECT_EQ(db_.GetItemList(0)->GetAtOrZero(1)->state, kEventDamaged);
  EXPECT_EQ(db_.GetItemList(0)->GetAtOrZero(2)->state, kEventNormal);
  EXPECT_EQ(db_.GetItemList(0)->GetAtOrZero(4)->duration, 1000u);
  // Written to the file: a fresh open sees them.
  QD_DataBase again;
  ASSERT_TRUE(again.Open(path_, TRUE, nullptr));
  EXPECT_EQ(again.GetItemList(0)->GetAtOrZero(1)->state, kEventDamaged);
}

}  // namespace
