// Tests of named events and mutexes: the already-existed rule, names and
// namespaces, the segment's mode and life cycle, and sharing with forked
// processes (an event set in a child, a mutex abandoned by a dying child).
#include "platform/kernel_objects.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/named_segment.h"

namespace plat {
namespace {

// Every test runs in a namespace of its own, so that runs and tests never meet.
class NamedObjectTest : public ::testing::Test {
 protected:
  // The process id keeps simultaneous runs apart and the counter keeps tests of one run apart.
  // Forked children inherit the namespace, so they find the parent's objects by plain name.
  void SetUp() override {
    static std::atomic<int> counter{0};
    ns_ = "kt-test-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    SetObjectNamespace(ns_);
  }
  void TearDown() override { SetObjectNamespace(""); }

  // Runs body in a forked child; its result is the child's exit status.
  static pid_t Fork(const std::function<int()>& body) {
    // The child leaves through _exit, which skips static destructors, exit handlers and the rest
    // of the test run. Since gtest failures in a child would not reach the parent, the bodies
    // return a different number for each step that can fail.
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
  }

  // Exit status of the child, or -1 when it did not end in time (it is killed).
  static int Reap(pid_t pid) {
    // Polls 500 times with 10 ms between, so about five seconds, to keep a hung child from hanging
    // the test run. A child ended by a signal gives -2, which no exit status can equal.
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // After the kill this wait may block; it collects the child so that no zombie stays behind.
    waitpid(pid, nullptr, 0);
    return -1;
  }

  static bool SegmentExists(const std::string& object_name) {
    // Opened without O_CREAT, so asking about a segment can never create it.
    const int fd = shm_open(SharedMemoryName(object_name).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  std::string ns_;
};

// The second create asks for an auto-reset event that starts set, the opposite of the first on
// both counts. It has to come back unset and still manual-reset, which the two successful waits in
// a row show.
TEST_F(NamedObjectTest, SecondCreateOpensTheExistingObject) {
  CreateStatus status = CreateStatus::kFailed;
  Handle first = CreateEvent(true, false, "QD_PLAYDEX_SERVER_EXIT", &status);
  ASSERT_TRUE(first);
  EXPECT_EQ(status, CreateStatus::kCreated);
  // Different parameters: the existing object is opened as it is.
  Handle second = CreateEvent(false, true, "QD_PLAYDEX_SERVER_EXIT", &status);
  ASSERT_TRUE(second);
  EXPECT_EQ(status, CreateStatus::kAlreadyExisted);
  EXPECT_FALSE(IsEventSet(second));
  EXPECT_TRUE(SetEvent(second));
  EXPECT_EQ(WaitForSingle(first, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingle(first, 0), kWaitObject0);  // still manual reset

  Handle mutex = CreateMutex(false, "QuendraLQServerFromVendrik_DVR", &status);
  EXPECT_EQ(status, CreateStatus::kCreated);
  // Asks for initial ownership, but the mutex already exists, so the caller gets a handle without
  // owning it. Code that creates a mutex this way must look at the status before it assumes it
  // holds the lock.
  Handle again = CreateMutex(true, "QuendraLQServerFromVendrik_DVR", &status);
  EXPECT_EQ(status, CreateStatus::kAlreadyExisted);
  EXPECT_FALSE(ReleaseMutex(again));  // initial ownership ignored for an existing mutex
}

// Events and mutexes share one set of names. Creating or opening a name that belongs to the other
// type yields an empty handle and kWrongType, and the existing object is not replaced.
TEST_F(NamedObjectTest, NameOfTheOtherTypeFails) {
  Handle event = CreateEvent(true, false, "shared name");
  ASSERT_TRUE(event);
  CreateStatus status = CreateStatus::kCreated;
  EXPECT_FALSE(CreateMutex(false, "shared name", &status));
  EXPECT_EQ(status, CreateStatus::kWrongType);
  EXPECT_FALSE(OpenMutex("shared name", &status));
  EXPECT_EQ(status, CreateStatus::kWrongType);
  Handle mutex = CreateMutex(false, "other name");
  EXPECT_FALSE(CreateEvent(false, false, "other name", &status));
  EXPECT_EQ(status, CreateStatus::kWrongType);
}

TEST_F(NamedObjectTest, OpenFindsOnlyExistingObjects) {
  // Starts from a value the call must not leave in place, so the check below shows that a failed
  // open writes its status.
  CreateStatus status = CreateStatus::kCreated;
  EXPECT_FALSE(OpenEvent("QenPlaydexServerForNVRWasReadyFromVendrik", &status));
  EXPECT_EQ(status, CreateStatus::kNotFound);
  Handle made = CreateEvent(false, false, "QenPlaydexServerForNVRWasReadyFromVendrik");
  Handle opened = OpenEvent("QenPlaydexServerForNVRWasReadyFromVendrik", &status);
  ASSERT_TRUE(opened);
  // Set through the opened handle and waited for through the creating one, which shows that both
  // refer to the same event.
  EXPECT_TRUE(SetEvent(opened));
  EXPECT_EQ(WaitForSingle(made, 0), kWaitObject0);
}

TEST_F(NamedObjectTest, NamedEventKeepsResetSemantics) {
  Handle automatic = CreateEvent(false, false, "auto event");
  Handle manual = CreateEvent(true, false, "manual event");
  EXPECT_EQ(WaitForSingle(automatic, 10), kWaitTimeout);
  SetEvent(automatic);
  SetEvent(manual);
  // The first wait consumes the auto-reset event, so the second times out at once. The manual one
  // satisfies both waits and stays set until ResetEvent.
  EXPECT_EQ(WaitForSingle(automatic, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingle(automatic, 0), kWaitTimeout);
  EXPECT_EQ(WaitForSingle(manual, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingle(manual, 0), kWaitObject0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingle(manual, 0), kWaitTimeout);
  // Single-object waits only.
  Handle both[2] = {automatic, manual};
  EXPECT_EQ(WaitForMultiple(both, 2, 0), kWaitFailed);
}

TEST_F(NamedObjectTest, SegmentHasMode0600WhateverTheUmask) {
  // With a umask of 0 no permission bit is masked away, so a mode of 0600 can only come from the
  // code that creates the segment. The umask belongs to the whole process and is therefore
  // restored right after the create, before any assertion can leave the test.
  const mode_t old_mask = umask(0);
  Handle event = CreateEvent(true, false, "QuendraDBPlayDexReCheckFromVendrik Cam01");
  umask(old_mask);
  ASSERT_TRUE(event);
  const int fd =
      shm_open(SharedMemoryName("QuendraDBPlayDexReCheckFromVendrik Cam01").c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(NamedObjectTest, NamesMapToValidDistinctSegmentNames) {
  // The longest name allowed; one more character is refused further down.
  const std::string long_name(kMaxObjectName, 'x');
  const std::string names[] = {"Type 5, Fun 11, Thread ID 1234", "a b", "a_b", "A_B",
                               "MRepair-C:\\rec\\x.avi", "QuendraUpdateDatabaseHeaderByOlna 1 host",
                               long_name};
  // Collects the segment names; insert returns false for one already present, so two object names
  // mapping to the same segment would fail the test.
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string shm = SharedMemoryName(name);
    ASSERT_FALSE(shm.empty()) << name;
    EXPECT_EQ(shm[0], '/');
    EXPECT_EQ(shm.find('/', 1), std::string::npos) << shm;
    // Shared memory names are bounded by the file name limit of 255 bytes, which even the longest
    // object name has to respect after the namespace and user id are added.
    EXPECT_LT(shm.size(), 255u);
    EXPECT_NE(shm.find(ns_), std::string::npos);
    // The effective user id is part of the name, so equal object names of two users lead to
    // different segments.
    EXPECT_NE(shm.find("." + std::to_string(geteuid()) + "."), std::string::npos);
    EXPECT_EQ(shm, SharedMemoryName(name));  // deterministic
    EXPECT_TRUE(seen.insert(shm).second) << name;
    Handle event = CreateEvent(true, false, name.c_str());
    EXPECT_TRUE(event) << name;
  }
  // "a b" and "a_b" clean to the same text but stay apart.
  Handle spaced = CreateEvent(true, false, "a b");
  SetEvent(spaced);
  EXPECT_FALSE(IsEventSet(CreateEvent(true, false, "a_b")));

  CreateStatus status = CreateStatus::kCreated;
  const std::string too_long(kMaxObjectName + 1, 'x');
  // A name that is too long fails with kBadName and maps to an empty segment name; it is not cut,
  // since a cut could make two long names meet.
  EXPECT_FALSE(CreateEvent(true, false, too_long.c_str(), &status));
  EXPECT_EQ(status, CreateStatus::kBadName);
  EXPECT_TRUE(SharedMemoryName(too_long).empty());
}

TEST_F(NamedObjectTest, NamespacesKeepObjectsApart) {
  CreateStatus status = CreateStatus::kFailed;
  Handle in_first = CreateEvent(true, false, "QD_PLAYDEX_SERVER_RESTART", &status);
  EXPECT_EQ(status, CreateStatus::kCreated);
  const std::string first_shm = SharedMemoryName("QD_PLAYDEX_SERVER_RESTART");

  // Switching the namespace changes how later names are looked up, not the handles already open:
  // in_first still answers for the old object below.
  SetObjectNamespace(ns_ + "-other");
  EXPECT_NE(SharedMemoryName("QD_PLAYDEX_SERVER_RESTART"), first_shm);
  Handle in_second = CreateEvent(true, false, "QD_PLAYDEX_SERVER_RESTART", &status);
  EXPECT_EQ(status, CreateStatus::kCreated);
  SetEvent(in_second);
  EXPECT_FALSE(IsEventSet(in_first));

  SetObjectNamespace(ns_);
  Handle back = OpenEvent("QD_PLAYDEX_SERVER_RESTART", &status);
  ASSERT_TRUE(back);
  // Handles compare equal when they refer to the same object, even though one came from a create
  // and the other from an open.
  EXPECT_TRUE(back == in_first);

  // Only harmless characters of a namespace reach the segment name.
  SetObjectNamespace("../evil/ns name");
  // Slashes and the space are dropped while dots stay, so the text cannot add a path separator to
  // the segment name. When nothing is left, as with "///", the name "session" is used.
  EXPECT_EQ(ObjectNamespace(), "..evilnsname");
  SetObjectNamespace("///");
  EXPECT_EQ(ObjectNamespace(), "session");
}

// A copied handle keeps the object alive, so the segment outlasts the first Close and goes with
// the second. The event began set; the fresh one begins unset, which shows that no old state
// survived the unlink.
TEST_F(NamedObjectTest, LastCloseUnlinksTheSegment) {
  Handle event = CreateEvent(true, true, "short lived");
  Handle copy = event;
  ASSERT_TRUE(SegmentExists("short lived"));
  event.Close();
  EXPECT_TRUE(SegmentExists("short lived"));
  copy.Close();
  EXPECT_FALSE(SegmentExists("short lived"));
  CreateStatus status = CreateStatus::kCreated;
  EXPECT_FALSE(OpenEvent("short lived", &status));
  EXPECT_EQ(status, CreateStatus::kNotFound);
  // A new object of that name starts from its own parameters.
  Handle fresh = CreateEvent(true, false, "short lived", &status);
  EXPECT_EQ(status, CreateStatus::kCreated);
  EXPECT_FALSE(IsEventSet(fresh));
}

TEST_F(NamedObjectTest, EventSetInAChildWakesTheParent) {
  // Both events are made before the fork, so the child's create must report kAlreadyExisted; any
  // other status ends it with code 10.
  Handle event = CreateEvent(false, false, "QenLanPlaydexClientEventFromVendrik AlreadyGetData");
  Handle reply = CreateEvent(false, false, "child reply");
  ASSERT_TRUE(event && reply);
  const pid_t child = Fork([] {
    CreateStatus status = CreateStatus::kFailed;
    Handle mine =
        CreateEvent(false, false, "QenLanPlaydexClientEventFromVendrik AlreadyGetData", &status);
    if (!mine || status != CreateStatus::kAlreadyExisted) return 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the parent is blocked by now
    if (!SetEvent(mine)) return 11;
    // And the other way round.
    Handle back = OpenEvent("child reply");
    return WaitForSingle(back, 3000) == kWaitObject0 ? 0 : 12;
  });
  ASSERT_GT(child, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingle(event, 3000), kWaitObject0);
  // The limit is below the 3000 ms wait, so a wake-up that came late would not pass as a prompt
  // one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Has to come before Reap: the child is waiting for this reply and would time out with code 12
  // without it.
  EXPECT_TRUE(SetEvent(reply));
  EXPECT_EQ(Reap(child), 0);
}

TEST_F(NamedObjectTest, MutexHeldByADeadChildIsAcquiredAsAbandoned) {
  // Two events fix the order: "child locked" tells the parent that the mutex is held, and "child
  // may exit" keeps the child alive until the parent has seen its own lock time out.
  Handle mutex = CreateMutex(false, "QuendraDatabasePlayDexExFromOlna");
  Handle locked = CreateEvent(true, false, "child locked");
  Handle go = CreateEvent(true, false, "child may exit");
  const pid_t child = Fork([] {
    CreateStatus status = CreateStatus::kFailed;
    Handle mine = CreateMutex(false, "QuendraDatabasePlayDexExFromOlna", &status);
    if (status != CreateStatus::kAlreadyExisted) return 10;
    if (LockMutex(mine, 1000) != LockResult::kAcquired) return 11;
    // Brings the child's hold to two levels. The parent later needs a single ReleaseMutex, so the
    // dead owner's count must not carry over.
    LockMutex(mine, 0);  // recursively, too
    SetEvent(OpenEvent("child locked"));
    WaitForSingle(OpenEvent("child may exit"), 3000);
    _exit(0);  // dies holding it
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(WaitForSingle(locked, 3000), kWaitObject0);
  // The single-instance test of the server: another holder means a time-out.
  EXPECT_EQ(LockMutex(mutex, 5), LockResult::kTimedOut);
  SetEvent(go);
  // Reaping first makes sure the owner is really dead before the parent tries the lock.
  EXPECT_EQ(Reap(child), 0);
  // The abandoned result is reported to the first locker after the death. Once that locker has
  // released the mutex, the next lock is a plain kAcquired.
  EXPECT_EQ(LockMutex(mutex, 1000), LockResult::kAcquiredAbandoned);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(LockMutex(mutex, 0), LockResult::kAcquired);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(NamedObjectTest, MutexHeldByTheParentTimesOutInAChild) {
  CreateStatus status = CreateStatus::kFailed;
  Handle mutex = CreateMutex(true, "QuendraLQServerFromVendrik_NVR_3260", &status);
  ASSERT_EQ(status, CreateStatus::kCreated);
  const pid_t child = Fork([] {
    CreateStatus child_status = CreateStatus::kFailed;
    Handle mine = CreateMutex(false, "QuendraLQServerFromVendrik_NVR_3260", &child_status);
    if (child_status != CreateStatus::kAlreadyExisted) return 10;
    if (LockMutex(mine, 20) != LockResult::kTimedOut) return 11;
    // The child has a copy of the parent's memory, but ownership does not pass through a fork, so
    // its release must fail.
    if (ReleaseMutex(mine)) return 12;  // not the owner
    return 0;
  });
  EXPECT_EQ(Reap(child), 0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(NamedObjectTest, ObjectLeftByCrashedProcessesStartsAfresh) {
  const pid_t child = Fork([] {
    Handle event = CreateEvent(true, true, "left behind");
    if (!event) return 10;
    // _exit runs no destructors, so the handle is never closed and the segment stays behind, as
    // after a crash.
    _exit(0);  // never closes it
  });
  ASSERT_EQ(Reap(child), 0);
  ASSERT_TRUE(SegmentExists("left behind"));
  CreateStatus status = CreateStatus::kFailed;
  Handle event = CreateEvent(true, false, "left behind", &status);
  ASSERT_TRUE(event);
  // The name is still there, yet the result is kCreated, not kAlreadyExisted: with no live user
  // left, the object is set up again from the new parameters and the old set state is gone.
  EXPECT_EQ(status, CreateStatus::kCreated);
  EXPECT_FALSE(IsEventSet(event));
  event.Close();
  EXPECT_FALSE(SegmentExists("left behind"));
}

// Writes a segment file of the given mode and size whose header says `version`.
void PlantSegment(const std::string& object_name, mode_t mode, u32 version) {
  const std::string shm = SharedMemoryName(object_name);
  // O_EXCL makes the plant fail if the name is already in use, so the test never works on a
  // segment made by someone else.
  const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The mode given to shm_open is filtered by the umask, so the wanted mode is set explicitly
  // afterwards.
  ASSERT_EQ(fchmod(fd, mode), 0);
  ASSERT_EQ(ftruncate(fd, sizeof(named::Segment)), 0);
  // The header's order is magic, version, size, kind. Everything past these 16 bytes reads as
  // zero, because ftruncate extended the segment.
  const u32 header[4] = {named::kSegmentMagic, version, sizeof(named::Segment),
                         static_cast<u32>(ObjectKind::kEvent)};
  ASSERT_EQ(pwrite(fd, header, sizeof(header), 0), static_cast<ssize_t>(sizeof(header)));
  close(fd);
}

// Each planted segment has one thing wrong: the first has the right version but is readable by
// others, the second has the right mode but another version. Neither may be opened or overwritten.
TEST_F(NamedObjectTest, ForeignOrDamagedSegmentsAreRefused) {
  PlantSegment("readable by others", 0644, named::kSegmentVersion);
  PlantSegment("from another build", 0600, named::kSegmentVersion + 1);
  CreateStatus status = CreateStatus::kCreated;
  EXPECT_FALSE(CreateEvent(true, false, "readable by others", &status));
  EXPECT_EQ(status, CreateStatus::kFailed);
  // The planted kind is an event, yet the result is kFailed and not kWrongType, so the version is
  // judged before the kind.
  EXPECT_FALSE(CreateMutex(false, "from another build", &status));
  EXPECT_EQ(status, CreateStatus::kFailed);
  // A refused segment never gets a handle whose last close would remove it, so both are unlinked
  // by hand while the test's namespace is still set.
  shm_unlink(SharedMemoryName("readable by others").c_str());
  shm_unlink(SharedMemoryName("from another build").c_str());
}

}  // namespace
}  // namespace plat
