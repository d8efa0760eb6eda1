// Tests of QD_Thread: start, stop with join, restart, a second start while
// running, stop right after start, timer periods, user events and the stack switch.
#include "core/qd_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/app_folders.h"
#include "platform/kernel_objects.h"
#include "platform/profile.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Waits on its stop event and user event 0; counts user-event wake-ups.
class Worker : public QD_Thread {
 public:
  Worker() : QD_Thread(nullptr, FALSE, FALSE, 0) {}
  ~Worker() override { Stop(TRUE, TRUE); }
  void Run() override {
    runs_++;
    plat::Handle set[2] = {StopEvent(), UserEvent(0)};
    const u32 count = set[1].IsNull() ? 1 : 2;
    for (;;) {
      const u32 r = plat::WaitForMultiple(set, count, plat::kInfinite);
      if (r == plat::kWaitObject0) break;
      if (r == plat::kWaitObject0 + 1) wakes_++;
    }
    ended_++;
  }
  std::atomic<int> runs_{0}, wakes_{0}, ended_{0};
};

// Ends by itself at once.
class OneShot : public QD_Thread {
 public:
  ~OneShot() override { Stop(TRUE, TRUE); }
  void Run() override { runs_++; }
  std::atomic<int> runs_{0};
};

TEST(QdThreadTest, StartStopJoinsAndRestarts) {
  Worker w;
  ASSERT_FALSE(w.Start(QdThreadEntry, &w, 1, FALSE).IsNull());
  EXPECT_NE(w.ThreadId(), 0u);
  w.Stop(TRUE, FALSE);
  EXPECT_EQ(w.ended_, 1);  // joined: the body has finished
  EXPECT_FALSE(w.IsRunning());
  // Stopped without close: Start makes a new thread.
  ASSERT_FALSE(w.Start(QdThreadEntry, &w, 1, FALSE).IsNull());
  w.Stop(TRUE, TRUE);
  EXPECT_EQ(w.runs_, 2);
  EXPECT_EQ(w.ended_, 2);
  EXPECT_EQ(w.ThreadId(), 0u);
  EXPECT_TRUE(w.StopEvent().IsNull());
  // After close, too.
  ASSERT_FALSE(w.Start(QdThreadEntry, &w, 1, FALSE).IsNull());
  w.Stop(TRUE, TRUE);
  EXPECT_EQ(w.runs_, 3);
}

TEST(QdThreadTest, SecondStartWhileRunningChangesNothing) {
  Worker w;
  plat::Handle first = w.Start(QdThreadEntry, &w, 2, FALSE);
  ASSERT_FALSE(first.IsNull());
  const u32 tid = w.ThreadId();
  plat::Handle second = w.Start(QdThreadEntry, &w, 5, TRUE);
  EXPECT_TRUE(second == first);
  EXPECT_EQ(w.ThreadId(), tid);
  EXPECT_EQ(w.UserEventCount(), 2);
  EXPECT_TRUE(w.Timer().IsNull());
  w.Stop(TRUE, TRUE);
  EXPECT_EQ(w.runs_, 1);
}

TEST(QdThreadTest, StartAfterThreadEndedByItself) {
  OneShot t;
  ASSERT_FALSE(t.Start(QdThreadEntry, &t, 0, FALSE).IsNull());
  for (int i = 0; i < 200 && t.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  plat::JoinThread(t.Start(QdThreadEntry, &t, 0, FALSE), plat::kInfinite);
  t.Stop(TRUE, TRUE);
  EXPECT_EQ(t.runs_, 2);
}

TEST(QdThreadTest, StopRightAfterStartJoinsSafely) {
  for (int i = 0; i < 300; ++i) {
    auto w = std::make_unique<Worker>();
    ASSERT_FALSE(w->Start(QdThreadEntry, w.get(), 1, TRUE).IsNull());
    w->Stop(i % 2 == 0, TRUE);  // also wait = 0, close = 1: close joins first
    EXPECT_FALSE(w->IsRunning());
    w.reset();  // freed only after the thread is gone (ASan would see otherwise)
  }
}

TEST(QdThreadTest, StopOfNeverStartedThreadReturnsAtOnce) {
  Worker w;
  w.Stop(TRUE, TRUE);
  EXPECT_EQ(w.runs_, 0);
}

TEST(QdThreadTest, UserEvents) {
  Worker w;
  ASSERT_FALSE(w.Start(QdThreadEntry, &w, 3, FALSE).IsNull());
  w.SetUserEvent(3);  // index == count: nothing
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(plat::IsEventSet(w.UserEvent(i)));
  w.SetUserEvent(0);  // auto-reset here: the worker takes it
  for (int i = 0; i < 400 && w.wakes_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(w.wakes_, 1);
  // Setting all also sets event 0, which the worker may take at any moment, so
  // only events 1 and 2 are looked at here.
  w.SetUserEvent(-1);
  EXPECT_TRUE(plat::IsEventSet(w.UserEvent(1)));
  EXPECT_TRUE(plat::IsEventSet(w.UserEvent(2)));
  w.ResetUserEvent(-1);
  EXPECT_FALSE(plat::IsEventSet(w.UserEvent(2)));
  w.Stop(TRUE, FALSE);
  // Fewer events keep the larger set, reset; more replace it.
  plat::Handle kept = w.UserEvent(2);
  w.SetUserEvent(2);
  ASSERT_FALSE(w.Start(QdThreadEntry, &w, 1, FALSE).IsNull());
  EXPECT_EQ(w.UserEventCount(), 3);
  EXPECT_TRUE(w.UserEvent(2) == kept);
  EXPECT_FALSE(plat::IsEventSet(kept));
  w.Stop(TRUE, FALSE);
  ASSERT_FALSE(w.Start(QdThreadEntry, &w, 4, FALSE).IsNull());
  EXPECT_EQ(w.UserEventCount(), 4);
  EXPECT_FALSE(w.UserEvent(2) == kept);
  w.Stop(TRUE, TRUE);
}

TEST(QdThreadTest, TimerPeriodsIn64Bits) {
  Worker w;
  ASSERT_FALSE(w.StartWithTimer(QdThreadEntry, &w, 1).IsNull());
  struct Case {
    int kind;  // 0 ms (u32), 1 ms64, 2 us64
    i64 value;
    i64 period;
  } cases[] = {
      {1, 30000, 300000000},
      {0, 30000, 300000000},
      {0, 0xFFFFFFFF, 0xFFFFFFFFll * 10000},  // past the old signed 32-bit limit
      {0, 214749, 2147490000},
      {2, 1500, 15000},
      {1, INT64_MAX, (INT64_MAX / 10000) * 10000},  // saturates, never wraps
  };
  for (const Case& c : cases) {
    BOOL ok;
    if (c.kind == 0) {
      u32 v = static_cast<u32>(c.value);
      ok = w.SetTimerMs(&v);
    } else if (c.kind == 1) {
      ok = w.SetTimerMs64(&c.value);
    } else {
      ok = w.SetTimerUs64(&c.value);
    }
    EXPECT_TRUE(ok) << c.value;
    EXPECT_EQ(w.TimerPeriod(), c.period) << c.value;
    EXPECT_EQ(w.DueTime(), -c.period) << c.value;
  }
  // A short timer fires once.
  i64 us = 2000;
  ASSERT_TRUE(w.SetTimerUs64(&us));
  EXPECT_EQ(plat::WaitForSingle(w.Timer(), 1000), plat::kWaitObject0);
  EXPECT_EQ(plat::WaitForSingle(w.Timer(), 20), plat::kWaitTimeout);
  w.Stop(TRUE, TRUE);
  u32 ms = 10;
  EXPECT_FALSE(w.SetTimerMs(&ms));  // no timer any more
}

TEST(QdThreadTest, StackSizeSwitchFromIni) {
  fixtures::TempDir dir;
  const std::string saved = g_strWindowsFolder;
  plat::SetProfileWindowsFolder(dir.path());
  g_strWindowsFolder = "";  // bare name: resolved in the profile Windows folder
  Worker w;
  w.SetStackSizeFromIni("QdThreadTest", 512);
  EXPECT_EQ(w.StackSizeKb(), 0u);  // first call writes the switch only
  EXPECT_EQ(plat::GetProfileInt("QenDebug61.ini", "Stack", "QdThreadTest", -1), 1);
  w.SetStackSizeFromIni("QdThreadTest", 512);
  EXPECT_EQ(w.StackSizeKb(), 512u);
  ASSERT_FALSE(w.Start(QdThreadEntry, &w, 1, FALSE).IsNull());
  w.Stop(TRUE, TRUE);
  EXPECT_EQ(w.runs_, 1);
  ASSERT_TRUE(plat::WriteProfileString("QenDebug61.ini", "Stack", "QdThreadTest", "0"));
  w.SetStackSizeFromIni("QdThreadTest", 512);
  EXPECT_EQ(w.StackSizeKb(), 0u);
  g_strWindowsFolder = saved;
}

}  // namespace
