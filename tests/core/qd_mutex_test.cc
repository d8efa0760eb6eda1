// Tests of QD_Mutex: recursion, time-out, abandonment, named mutexes, unlock
// without lock, and the trace lines.
#include "core/qd_mutex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/kernel_objects.h"
#include "platform/logger.h"

namespace {

// The process id in the namespace keeps named mutexes of test runs at the same time apart.
class QdMutexTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::SetObjectNamespace("qdmutex-test-" + std::to_string(::getpid()));
  }
};

TEST_F(QdMutexTest, RecursiveForOwnerAndTimesOutForOthers) {
  QD_Mutex mutex;
  ASSERT_TRUE(mutex.IsValid());
  ASSERT_TRUE(mutex.Lock(kQdInfinite));
  // The owner gets the mutex again without waiting, even with a time-out of 0, and each Lock needs
  // its own Unlock.
  ASSERT_TRUE(mutex.Lock(0));
  EXPECT_EQ(mutex.LockCount(), 2);
  BOOL other = TRUE;
  // The attempt must come from another thread, because the owner would simply enter again. Joining
  // at once makes it safe to read other on the next line.
  std::thread([&] { other = mutex.Lock(30); }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(mutex.Unlock());
  std::thread([&] { other = mutex.Lock(30); }).join();
  EXPECT_FALSE(other);  // still held once
  EXPECT_TRUE(mutex.Unlock());
  std::thread([&] {
    other = mutex.Lock(30);
    if (other) mutex.Unlock();
  }).join();
  EXPECT_TRUE(other);
}

TEST_F(QdMutexTest, UnlockWithoutLockReleasesNothing) {
  QD_Mutex mutex;
  EXPECT_FALSE(mutex.Unlock());
  EXPECT_EQ(mutex.LockCount(), 0);
  ASSERT_TRUE(mutex.Lock(0));
  BOOL other = TRUE;
  // The test thread holds the mutex once, so a refused Unlock must leave both the ownership and
  // the count of 1 alone.
  std::thread([&] { other = mutex.Unlock(); }).join();  // not the owner
  EXPECT_FALSE(other);
  EXPECT_EQ(mutex.LockCount(), 1);
  EXPECT_TRUE(mutex.Unlock());
}

TEST_F(QdMutexTest, AbandonedMutexIsAcquiredOnce) {
  QD_Mutex mutex;
  std::thread([&] { ASSERT_TRUE(mutex.Lock(0)); }).join();  // ends holding it
  ASSERT_TRUE(mutex.Lock(500));
  // One Unlock must be enough: if taking over an abandoned mutex counted as two locks, the thread
  // below would time out.
  EXPECT_TRUE(mutex.Unlock());
  BOOL other = FALSE;
  std::thread([&] {
    other = mutex.Lock(100);  // free again: held exactly once before
    if (other) mutex.Unlock();
  }).join();
  EXPECT_TRUE(other);
}

TEST_F(QdMutexTest, NamedMutexOpensTheExistingObject) {
  QD_Mutex first(FALSE, "QdMutexTestInstance");
  QD_Mutex second(FALSE, "QdMutexTestInstance");
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(second.IsValid());
  ASSERT_TRUE(first.Lock(0));
  BOOL other = TRUE;
  // The two objects share one underlying mutex, so the test thread's lock through first blocks
  // this thread on second.
  std::thread([&] { other = second.Lock(50); }).join();
  EXPECT_FALSE(other);  // the same object
  first.Unlock();
  std::thread([&] {
    other = second.Lock(50);
    if (other) second.Unlock();
  }).join();
  EXPECT_TRUE(other);
}

TEST_F(QdMutexTest, InitialOwnerHoldsIt) {
  // TRUE makes the constructing thread the owner, with no call to Lock.
  QD_Mutex mutex(TRUE, nullptr);
  BOOL other = TRUE;
  std::thread([&] { other = mutex.Lock(20); }).join();
  EXPECT_FALSE(other);
}

TEST_F(QdMutexTest, TraceLinesGoToTheLogger) {
  std::vector<std::string> lines;
  plat::SetLogTarget(plat::LogTarget::kStderr);
  plat::SetLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  QD_Mutex mutex;
  // With both arguments null, the trace lines start with the placeholder name checked below.
  mutex.SetTrace(nullptr, nullptr);
  ASSERT_TRUE(mutex.Lock(kQdInfinite));
  ASSERT_TRUE(mutex.Unlock());
  // The sink holds a reference to lines, so it is removed before that vector is destroyed and
  // before a failed ASSERT can leave the test.
  plat::SetLogSinkForTesting(nullptr);
  // One line comes before the wait, one after the lock is taken and one after the release. The
  // counts in them, 1 and then 0, are those after each step.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Unknow want to Lock ( Thread ID : ", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("Unknow lock success ( Thread ID : "), std::string::npos);
  EXPECT_NE(lines[1].find("LockCnt : 1, TickCnt = "), std::string::npos);
  EXPECT_NE(lines[2].find("unlock success"), std::string::npos);
  EXPECT_NE(lines[2].find("LockCnt : 0,"), std::string::npos);
}

}  // namespace
