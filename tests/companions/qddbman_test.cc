// Tests of QdDBMan.so: IPC objects count the drives being read, release what they
// still count, and another process sees the counts of a live process only.
#include "companions/QdDBMan/QdDBMan.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace {

// Each test runs between QenDBMan_Initial and QenDBMan_UnInit, with QDLQL_RUNTIME_DIR pointing at
// a temporary directory of its own. The tests create an IPC object, start it, report drive
// accesses through it and read the totals back with QenDBMan_GetDriveReaders. The last test holds
// its count in a forked child, so that the parent's total has to come from another process.
class DbManTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QDLQL_RUNTIME_DIR", runtime_.path().c_str(), 1);
    QenDBMan_Initial();
  }
  void TearDown() override {
    QenDBMan_UnInit();
    unsetenv("QDLQL_RUNTIME_DIR");
  }
  fixtures::TempDir runtime_;
};

TEST_F(DbManTest, ObjectsCountDriveAccessesUntilReleased) {
  DMIPCInterface* ipc = QenDBMan_CreateDMIPC(3);
  ASSERT_NE(ipc, nullptr);
  ASSERT_EQ(ipc->Start(0), 1);
  ipc->NotifyDriveAccess("D", 1);
  ipc->NotifyDriveAccess("d:", 1);
  ipc->NotifyDriveAccess("E", 1);
  // "D" and "d:" name the same drive, so two starts give 2. A full path is counted under its drive
  // letter as well.
  EXPECT_EQ(QenDBMan_GetDriveReaders("D"), 2u);
  EXPECT_EQ(QenDBMan_GetDriveReaders("D:\\rec\\x.avi"), 2u);
  EXPECT_EQ(QenDBMan_GetDriveReaders("F"), 0u);
  ipc->NotifyDriveAccess("D", 0);
  ipc->NotifyDriveAccess("F", 0);  // an end without a start changes nothing
  EXPECT_EQ(QenDBMan_GetDriveReaders("D"), 1u);
  EXPECT_EQ(QenDBMan_GetDriveReaders("F"), 0u);

  QenDBMan_ReleaseDMIPC(&ipc);
  EXPECT_EQ(ipc, nullptr);
  EXPECT_EQ(QenDBMan_GetDriveReaders("D"), 0u) << "the file goes with the last object";
  EXPECT_EQ(QenDBMan_GetDriveReaders("E"), 0u);
}

TEST_F(DbManTest, ReleaseRefusesWhatItDidNotMake) {
  struct Foreign : DMIPCInterface {
    void NotifyDriveAccess(const char*, BOOL) override {}
  } foreign;
  DMIPCInterface* holder = &foreign;
  QenDBMan_ReleaseDMIPC(&holder);
  // A refused object leaves the caller's pointer as it was; a release that works sets it to null.
  EXPECT_EQ(holder, &foreign);
  QenDBMan_ReleaseDMIPC(nullptr);
  DMIPCInterface* empty = nullptr;
  QenDBMan_ReleaseDMIPC(&empty);
}

TEST_F(DbManTest, AnotherProcessSeesLiveReadersOnly) {
  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DMIPCInterface* ipc = QenDBMan_CreateDMIPC(3);
    const bool ok = ipc != nullptr && ipc->Start(0) == 1;
    if (ok) ipc->NotifyDriveAccess("G", 1);
    // Written only after the access is reported, so the parent's read returns once the count is in
    // place.
    const char answer = ok ? 'y' : 'n';
    (void)!write(to_parent[1], &answer, 1);
    pause();  // killed by the parent, with the count still held
    _exit(0);
  }
  // With the parent's own write end closed, a child that dies early makes the read below return 0
  // instead of blocking for good.
  close(to_parent[1]);
  char answer = 0;
  ASSERT_EQ(read(to_parent[0], &answer, 1), 1);
  close(to_parent[0]);
  ASSERT_EQ(answer, 'y');
  EXPECT_EQ(QenDBMan_GetDriveReaders("G"), 1u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(QenDBMan_GetDriveReaders("G"), 0u) << "a dead process's file does not count";
}

}  // namespace
