// Storage talkers and their pool against a fault-injecting fake of the storage
// library: pooling, a revoked password on a pool hit, a storage system that stops
// answering, lost connections, late and wrong answers, hostile records.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "eventdb/event_item_list.h"
#include "server/storage_talkers.h"
#include "tests/fixtures/fake_storage_library.h"

namespace {

using FakeLibrary = fixtures::FakeStorageLibrary;

// Drives a StorageTalkerMan whose storage library is an in-process fake. A test logs in through
// Connect and gets a token, Find turns the token into a shared talker, and the queries run on that
// talker. The fake's fields steer what happens next, such as accounts for the passwords and mode
// for how queries are answered, while connects and last_mode show what reached it. Each test logs
// in before it changes the fake, so that there is a pooled talker to act on.
class StorageTalkersTest : public ::testing::Test {
 protected:
  // Port, extra text and kind stay fixed, so two calls share a pool key when host and user match.
  // The token stays -1 if Connect does not set it.
  i32 Login(const char* user, const char* password, const char* host = "store", i32* token = nullptr) {
    i32 t = -1;
    const i32 r = man_.Connect(host, 5560, user, nullptr, password, 1, &t);
    if (token != nullptr) *token = t;
    return r;
  }
  FakeLibrary fake_;
  // Holds the address of fake_ and is declared after it: members are destroyed in reverse order,
  // so the pool goes first.
  StorageTalkerMan man_{&fake_, 300};
};

TEST_F(StorageTalkersTest, PooledByHostPortUserAndKind) {
  i32 a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(Login("ann", "pw-ann", "store", &a), kTalkerOk);
  ASSERT_EQ(Login("ann", "pw-ann", "store", &b), kTalkerOk);
  EXPECT_EQ(a, b);
  ASSERT_EQ(Login("ann", "pw-ann", "STORE", &c), kTalkerOk);  // hosts differ in case
  EXPECT_NE(c, a);
  ASSERT_EQ(Login("bob", "pw-bob", "store", &d), kTalkerOk);
  EXPECT_NE(d, a);
  // Four good logins make three talkers: ann on store, which served two of them, ann on STORE, and
  // bob on store.
  EXPECT_EQ(man_.size(), 3u);
  EXPECT_EQ(Login("ann", "wrong"), kTalkerRefused);
  EXPECT_EQ(man_.Connect("store", 1, nullptr, nullptr, "x", 1, &a), kTalkerNoLibrary);
  fake_.available = false;
  EXPECT_EQ(Login("carl", "pw"), kTalkerNoLibrary);
  EXPECT_EQ(man_.size(), 3u);  // failed connects keep no talker
}

TEST_F(StorageTalkersTest, PoolHitReverifiesTheCredentials) {
  i32 a = 0, b = 0;
  ASSERT_EQ(Login("ann", "pw-ann", "store", &a), kTalkerOk);
  // Taken after the first login, so that only connects caused by the pool hit are counted.
  const int before = fake_.connects;
  ASSERT_EQ(Login("ann", "pw-ann", "store", &b), kTalkerOk);
  EXPECT_GT(fake_.connects, before);  // the storage system was asked again
  // The talker is still pooled under the same key, so a pool that skipped the check would accept
  // the old password here.
  fake_.accounts["ann"] = "changed";
  EXPECT_EQ(Login("ann", "pw-ann"), kTalkerRefused);
}

TEST_F(StorageTalkersTest, ReleaseOfOneHolderKeepsTheOthersTalker) {
  i32 a = 0, b = 0;
  ASSERT_EQ(Login("ann", "pw-ann", "store", &a), kTalkerOk);
  ASSERT_EQ(Login("ann", "pw-ann", "store", &b), kTalkerOk);
  // Both logins hold one talker under one token. The first release only drops a holder, so the
  // token resolves until the second.
  man_.Release(a, true);
  auto talker = man_.Find(b);
  ASSERT_NE(talker, nullptr);
  std::vector<NvrCameraEntry> cameras;
  EXPECT_TRUE(talker->GetCameraInfo(1, "north", &cameras));
  man_.Release(b, true);
  EXPECT_EQ(man_.Find(b), nullptr);
  // A holder that still shares the talker can use it: it reconnects.
  EXPECT_TRUE(talker->GetCameraInfo(1, "north", &cameras));
}

TEST_F(StorageTalkersTest, QueriesReadTheRecordsSafely) {
  i32 t = 0;
  ASSERT_EQ(Login("ann", "pw-ann", "store", &t), kTalkerOk);
  auto talker = man_.Find(t);
  ASSERT_NE(talker, nullptr);

  std::vector<NvrHostEntry> hosts;
  ASSERT_TRUE(talker->GetHostInfo(20, &hosts, true));
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].first_text.size(), sizeof(StorageHostRecord::first_text));  // bounded, unterminated
  EXPECT_EQ(hosts[0].second_text.size(), sizeof(StorageHostRecord::second_text));
  EXPECT_EQ(hosts[1].first_text, "south");

  std::vector<u32> dates;
  ASSERT_TRUE(talker->GetDateList(1, "north", 1, false, &dates));
  EXPECT_EQ(dates, (std::vector<u32>{20090102, 20090103}));

  EventItemList ordinary, repeated;
  QD_Time day;
  day.wYear = 2009, day.wMonth = 1, day.wDay = 2;
  ASSERT_TRUE(talker->GetEventList(1, "north", 12, false, day, &ordinary, &repeated));
  ASSERT_EQ(ordinary.GetCount(), 2);
  ASSERT_EQ(repeated.GetCount(), 1);
  const EventItem2& first = *ordinary.GetAt(0);
  EXPECT_EQ(first.start, "20090102081530250");
  // The time name has the channel where the start has its milliseconds: 530250 on channel 12 ends
  // in 530012.
  EXPECT_EQ(first.time_name, "20090102081530012");
  EXPECT_EQ(first.duration, 30000u);
  EXPECT_EQ(first.media_size, 4096u);
  EXPECT_EQ(repeated.GetAt(0)->folder_kind, 1u);
  // An event with no start or end text still gets its time name, and its duration is 0 instead of
  // a computed value.
  const EventItem2& open_end = *ordinary.GetAt(1);
  EXPECT_EQ(open_end.flags, 1u);
  EXPECT_EQ(open_end.duration, 0u);
  EXPECT_TRUE(open_end.start.empty() && open_end.end.empty());
  EXPECT_EQ(open_end.time_name, "20090102090000012");

  std::string path;
  ASSERT_TRUE(talker->GetEventFullPath(1, "north", 1, true, true, day, &path));
  EXPECT_EQ(fake_.last_mode, 9);
  EXPECT_EQ(path, "C:\\rec\\Event20090102081530250.Wav");

  // Late and wrong answers (1799, another connection's id) are ignored.
  fake_.mode = FakeLibrary::Mode::kWrongFirst;
  std::vector<NvrCameraEntry> cameras;
  ASSERT_TRUE(talker->GetCameraInfo(1, "north", &cameras));
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].number, 3u);
  EXPECT_EQ(cameras[0].name, "Door");
}

TEST_F(StorageTalkersTest, SilentStorageEndsWithinTheBoundAndThePoolStaysUsable) {
  i32 a = 0, b = 0;
  ASSERT_EQ(Login("ann", "pw-ann", "store", &a), kTalkerOk);
  ASSERT_EQ(Login("bob", "pw-bob", "store", &b), kTalkerOk);
  // Set after the logins. This mode withholds the answers to queries, while bob's login below
  // still succeeds.
  fake_.mode = FakeLibrary::Mode::kSilent;
  auto ann = man_.Find(a);
  std::atomic<bool> done{false};
  std::thread stuck([&] {
    std::vector<NvrCameraEntry> cameras;
    EXPECT_FALSE(ann->GetCameraInfo(1, "north", &cameras));
    done = true;
  });
  // Meanwhile the pool answers other operations.
  i32 c = 0;
  EXPECT_EQ(Login("bob", "pw-bob", "store", &c), kTalkerOk);
  EXPECT_NE(man_.Find(b), nullptr);
  // Returns only once the query has given up; without a bound on the wait the test would hang
  // here.
  stuck.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(ann->connected());  // an unanswered request counts as a lost connection
  fake_.mode = FakeLibrary::Mode::kAnswer;
  std::vector<NvrCameraEntry> cameras;
  EXPECT_TRUE(ann->GetCameraInfo(1, "north", &cameras));  // reconnects
}

TEST_F(StorageTalkersTest, LostConnectionDuringAQuery) {
  i32 a = 0;
  ASSERT_EQ(Login("ann", "pw-ann", "store", &a), kTalkerOk);
  auto talker = man_.Find(a);
  fake_.mode = FakeLibrary::Mode::kLose;
  std::vector<u32> dates;
  EXPECT_FALSE(talker->GetDateList(1, "north", 1, false, &dates));
  EXPECT_FALSE(talker->connected());
  fake_.mode = FakeLibrary::Mode::kAnswer;
  EXPECT_TRUE(talker->GetDateList(1, "north", 1, false, &dates));
  // A reconnect whose credentials were revoked meanwhile sends nothing.
  fake_.mode = FakeLibrary::Mode::kLose;
  EXPECT_FALSE(talker->GetDateList(1, "north", 1, false, &dates));
  // Changed while the talker is disconnected: the next query has to log in again with the old
  // password, and fails although the fake answers again.
  fake_.accounts["ann"] = "revoked";
  fake_.mode = FakeLibrary::Mode::kAnswer;
  EXPECT_FALSE(talker->GetDateList(1, "north", 1, false, &dates));
}

TEST_F(StorageTalkersTest, EmptyHostAnswerIsAskedOnceMore) {
  i32 a = 0;
  ASSERT_EQ(Login("ann", "pw-ann", "store", &a), kTalkerOk);
  fake_.hosts_reply_count = 0;
  // Read after the login, whose connection carries the first, empty answer, so only the retry may
  // add to it.
  const int before = fake_.connects;
  std::vector<NvrHostEntry> hosts;
  EXPECT_TRUE(man_.Find(a)->GetHostInfo(20, &hosts, true));
  EXPECT_TRUE(hosts.empty());
  EXPECT_EQ(fake_.connects, before + 1);  // the retry connected again
}

}  // namespace
