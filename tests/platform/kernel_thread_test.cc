// Tests of thread objects: start, thread ids, names, exit codes, joins with a
// time-out and thread handles in waits.
#include "platform/kernel_objects.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace plat {
namespace {

// What a test thread saw and when it may end.
struct Probe {
  Handle release;  // the thread ends once this event is set (null: at once)
  // This and the fields below are plain, not atomic: the thread writes its findings, and the test
  // reads them only after a successful join. The Probe must outlive the thread that uses it.
  u32 seen_tid = 0;
  std::size_t stack_size = 0;
  u32 result = 0;
};

u32 ProbeRoutine(void* arg) {
  auto* probe = static_cast<Probe*>(arg);
  probe->seen_tid = GetCurrentThreadId();
  pthread_attr_t attr;
  // Reads the attributes the running thread really has, not the ones asked for. If the query
  // fails, stack_size stays 0 and the stack size test fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &probe->stack_size);
    pthread_attr_destroy(&attr);
  }
  // The limit lets the thread end by itself when a test stops before setting `release`.
  if (probe->release) WaitForSingle(probe->release, 5000);
  return probe->result;
}

TEST(ThreadTest, RunsTheRoutineAndKnowsItsTid) {
  Probe probe;
  probe.result = 42;
  u32 tid = 0;
  Handle thread = CreateThread(&ProbeRoutine, &probe, 0, &tid);
  ASSERT_TRUE(thread);
  EXPECT_NE(tid, 0u);
  // The id is compared from three sources: the creation's output argument, the handle, and what
  // the thread saw for itself.
  EXPECT_EQ(GetThreadId(thread), tid);
  ASSERT_TRUE(JoinThread(thread, 2000));
  EXPECT_EQ(probe.seen_tid, tid);
  EXPECT_NE(tid, GetCurrentThreadId());
  u32 code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
}

TEST(ThreadTest, JoinTimesOutWhileTheThreadRuns) {
  Probe probe;
  probe.release = CreateEvent(true, false);
  probe.result = 7;
  Handle thread = CreateThread(&ProbeRoutine, &probe);
  ASSERT_TRUE(thread);
  EXPECT_FALSE(JoinThread(thread, 20));
  EXPECT_EQ(WaitForSingle(thread, 0), kWaitTimeout);
  u32 code = 0;
  // Asking a running thread for its exit code succeeds and yields kStillActive; the routine's own
  // 7 appears only after the end.
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, kStillActive);
  SetEvent(probe.release);
  EXPECT_TRUE(JoinThread(thread, 2000));
  // An ended thread stays signalled: every later wait sees it.
  EXPECT_EQ(WaitForSingle(thread, 0), kWaitObject0);
  EXPECT_TRUE(JoinThread(thread, 0));
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
}

TEST(ThreadTest, ThreadHandleTakesPartInWaitForMultiple) {
  Probe probe;
  probe.release = CreateEvent(true, false);
  Handle objects[3] = {CreateEvent(false, false), CreateWaitableTimer(false),
                       CreateThread(&ProbeRoutine, &probe)};
  ASSERT_TRUE(objects[2]);
  // The event is unset, the timer was never armed and the thread is held by `release`, so none of
  // the three can end this wait.
  EXPECT_EQ(WaitForMultiple(objects, 3, 10), kWaitTimeout);
  SetEvent(probe.release);
  EXPECT_EQ(WaitForMultiple(objects, 3, 2000), kWaitObject0 + 2);
  // The stop-event pattern: a lower index wins once signalled too.
  SetEvent(objects[0]);
  // The ended thread at index 2 is still signalled, yet the event at index 0 is reported.
  EXPECT_EQ(WaitForMultiple(objects, 3, 0), kWaitObject0);
}

TEST(ThreadTest, StackSizeIsHonoured) {
  Probe probe;
  Handle thread = CreateThread(&ProbeRoutine, &probe, 512 * 1024);
  ASSERT_TRUE(JoinThread(thread, 2000));
  // At least, not exactly, since the system may round the size up.
  EXPECT_GE(probe.stack_size, 512u * 1024u);
  // A tiny size is raised to what the system needs, not refused.
  Probe small;
  Handle tiny = CreateThread(&ProbeRoutine, &small, 1);
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(JoinThread(tiny, 2000));
}

// An exception that left a thread's start function would normally terminate the whole process.
// Here it must end only the thread, with kExitCodeException as its exit code.
u32 Throws(void*) { throw std::runtime_error("boom"); }

TEST(ThreadTest, ExceptionFromTheRoutineIsCaught) {
  Handle thread = CreateThread(&Throws, nullptr);
  ASSERT_TRUE(JoinThread(thread, 2000));
  u32 code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, kExitCodeException);
}

TEST(ThreadTest, ClosingTheHandleDoesNotStopTheThread) {
  Probe probe;
  probe.release = CreateEvent(true, false);
  Handle done = CreateEvent(true, false);
  struct Work {
    Probe* probe;
    Handle done;
    static u32 Run(void* arg) {
      auto* work = static_cast<Work*>(arg);
      // Runs the probe on this same thread, so `done` is set only after the probe has seen
      // `release`. With the thread's handle closed, that event is how the test learns that the
      // thread kept running.
      ProbeRoutine(work->probe);
      SetEvent(work->done);
      return 0;
    }
  } work{&probe, done};
  Handle thread = CreateThread(&Work::Run, &work);
  ASSERT_TRUE(thread);
  thread.Close();
  SetEvent(probe.release);
  EXPECT_EQ(WaitForSingle(done, 2000), kWaitObject0);
}

struct SelfJoin {
  Handle self;
  // The new thread may run before CreateThread's result has been assigned to `self`. Waiting for
  // this event first keeps Run from reading the handle while it is being written.
  Handle stored = CreateEvent(true, false);  // set once `self` holds the handle
  static u32 Run(void* arg) {
    auto* join = static_cast<SelfJoin*>(arg);
    WaitForSingle(join->stored, 5000);
    return JoinThread(join->self, 10) ? 1 : 0;
  }
};

TEST(ThreadTest, AThreadCannotJoinItself) {
  SelfJoin join;
  join.self = CreateThread(&SelfJoin::Run, &join);
  Handle mine = join.self;
  SetEvent(join.stored);
  ASSERT_TRUE(JoinThread(mine, 2000));
  // Starts at a value Run cannot return, so the 0 below has to come from the thread: its join on
  // itself failed.
  u32 code = 99;
  ASSERT_TRUE(GetExitCodeThread(mine, &code));
  EXPECT_EQ(code, 0u);
}

TEST(ThreadTest, ForkedChildKnowsItsOwnThreadId) {
  const u32 parent_tid = GetCurrentThreadId();  // cached in this thread now
  const pid_t child = fork();
  // The child's only thread has the process id as its thread id, so a value cached before the fork
  // would be the parent's and differ. _exit leaves without running the exit handlers or flushing
  // the buffers copied from the parent.
  if (child == 0) _exit(GetCurrentThreadId() == static_cast<u32>(getpid()) ? 0 : 1);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetCurrentThreadId(), parent_tid);
}

// The name a thread reads for itself when its routine starts (what top -H shows).
u32 NameRoutine(void* arg) {
  char* name = static_cast<char*>(arg);
  // The buffer must hold 16 bytes, the kernel's limit of 15 characters plus the terminator.
  return pthread_getname_np(pthread_self(), name, 16) == 0 ? 1 : 0;
}

TEST(ThreadTest, AThreadHasItsNameBeforeItsRoutineRuns) {
  struct Case {
    const char* given;
    const char* seen;
  };
  // The first name fits and comes back whole. The second is cut to its first 15 characters,
  // `qdlql-a-name-to`, rather than being dropped.
  const Case cases[] = {{"qdlql-server", "qdlql-server"},
                        {"qdlql-a-name-too-long-for-the-kernel", "qdlql-a-name-to"}};
  for (const Case& c : cases) {
    char seen[16] = {};
    Handle thread = CreateThread(&NameRoutine, seen, 0, nullptr, c.given);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(JoinThread(thread, 5000));
    u32 code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 1u);
    EXPECT_STREQ(seen, c.seen) << c.given;
  }
}

TEST(ThreadTest, RefusesBadCalls) {
  EXPECT_FALSE(CreateThread(nullptr, nullptr));
  Handle event = CreateEvent(true, false);
  EXPECT_FALSE(JoinThread(event, 0));
  u32 code = 0;
  EXPECT_FALSE(GetExitCodeThread(event, &code));
  EXPECT_EQ(GetThreadId(event), 0u);
}

}  // namespace
}  // namespace plat
