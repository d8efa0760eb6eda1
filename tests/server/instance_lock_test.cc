// The single-instance lock: one holder per name across objects, threads and
// processes, released by any thread or by the death of the holding process.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "platform/kernel_objects.h"

namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetObjectNamespace("qdlocktest-" + std::to_string(getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
};

// Runs `body` in a child process; its exit code.
int InChild(bool (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(InstanceLockTest, OneHolderPerNameWhateverTheThread) {
  plat::InstanceLock first;
  ASSERT_TRUE(first.Acquire("QuendraLQServerFromVendrik_DVR", 0));
  plat::InstanceLock second;
  EXPECT_FALSE(second.Acquire("QuendraLQServerFromVendrik_DVR", 20));  // same thread
  bool other_thread = true;
  std::thread([&] { other_thread = second.Acquire("QuendraLQServerFromVendrik_DVR", 0); }).join();
  EXPECT_FALSE(other_thread);
  EXPECT_TRUE(second.Acquire("QuendraLQServerFromVendrik_NVR_3260", 0));  // another name
  std::thread([&] { first.Release(); }).join();  // released from another thread
  plat::InstanceLock third;
  EXPECT_TRUE(third.Acquire("QuendraLQServerFromVendrik_DVR", 0));
}

TEST_F(InstanceLockTest, OtherProcessesSeeTheHoldAndItsEnd) {
  plat::InstanceLock held;
  ASSERT_TRUE(held.Acquire("QuendraLQServerFromVendrik_DVR", 0));
  EXPECT_EQ(InChild([] {
              plat::InstanceLock other;
              return !other.Acquire("QuendraLQServerFromVendrik_DVR", 20);
            }),
            0);
  held.Release();
  // A holder that dies without releasing frees the name with its death.
  EXPECT_EQ(InChild([] {
              static plat::InstanceLock leaked;
              return leaked.Acquire("QuendraLQServerFromVendrik_DVR", 0);
            }),
            0);
  EXPECT_TRUE(held.Acquire("QuendraLQServerFromVendrik_DVR", 0));
}

TEST_F(InstanceLockTest, ALockFileOpenToOthersIsRefused) {
  const std::string path = plat::InstanceLock::LockFilePath("QuendraLQServerFromVendrik_DVR");
  ASSERT_FALSE(path.empty());
  {
    plat::InstanceLock probe;
    ASSERT_TRUE(probe.Acquire("QuendraLQServerFromVendrik_DVR", 0));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat gone {};
  EXPECT_NE(stat(path.c_str(), &gone), 0);  // removed with the hold
  // A planted file that others may open is not trusted.
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  plat::InstanceLock lock;
  EXPECT_FALSE(lock.Acquire("QuendraLQServerFromVendrik_DVR", 0));
  unlink(path.c_str());
  EXPECT_TRUE(lock.Acquire("QuendraLQServerFromVendrik_DVR", 0));
  lock.Release();
  unlink(path.c_str());
}

}  // namespace
