// The lanes of NetWeave.so (network threads with a context each, spinning briefly
// before they block while their wake-ups come often) and the supervisor that lends
// a lane a helper thread when every thread serving it is stuck in a callback.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include "platform/spin_policy.h"
#include "weave_core.h"

namespace netweave {

namespace {

thread_local Runner* tls_runner = nullptr;

// Runs the context's handlers until it has no more work. A handler that throws does not
// end the thread.
template <class Step>
void RunGuarded(Step&& step) {
  for (;;) {
    try {
      if (!step()) return;
    } catch (...) {
      // A handler threw; keep serving the others.
    }
  }
}

}  // namespace

u64 NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1'000'000'000u + static_cast<u64>(ts.tv_nsec);
}

Runner* CurrentRunner() { return tls_runner; }

// --- Lane --------------------------------------------------------------------------------

// The default concurrency hint: a lane normally has one thread, but a lent helper runs
// the same context beside it, and the scheduler must then hand work over between them.
Lane::Lane(u32 index) : index_(index) {}

void Lane::Start() {
  context_.restart();
  work_.emplace(context_.get_executor());
  thread_ = std::thread([this] { RunOwnThread(); });
}

void Lane::Stop() { work_.reset(); }

void Lane::Join() {
  if (thread_.joinable()) thread_.join();
}

void Lane::AddRunner(Runner* runner) {
  std::lock_guard<std::mutex> lk(mu_);
  runners_.push_back(runner);
}

void Lane::RemoveRunner(Runner* runner) {
  std::lock_guard<std::mutex> lk(mu_);
  runners_.erase(std::remove(runners_.begin(), runners_.end(), runner), runners_.end());
}

bool Lane::OtherRunnerFree(const Runner* me) {
  std::lock_guard<std::mutex> lk(mu_);
  for (const Runner* r : runners_) {
    if (r != me && r->busy_since_ns.load(std::memory_order_acquire) == 0) return true;
  }
  return false;
}

// The lane's own thread. Between handlers it polls without blocking; with nothing to
// do it spins (polling) for at most the spin budget when the rule allows, then blocks
// in the reactor. The rule (plat::SpinPolicy) lets a lane spin only while its recent
// wake-ups came within the budget and never while every core has work.
void Lane::RunOwnThread() {
  const std::string name = "qdlql-net" + std::to_string(index_);
  pthread_setname_np(pthread_self(), name.c_str());
  Module::MarkModuleThread();
  Runner me;
  tls_runner = &me;
  AddRunner(&me);
  plat::SpinPolicy spin;
  u64 switches_after_spin = ~u64{0};
  RunGuarded([&] {
    if (context_.poll_one() > 0) return true;
    if (context_.stopped()) return false;
    spin.SetBudgetUs(GetSettings().spin_us.load(std::memory_order_relaxed));
    const u64 start = NowNs();
    u64 spin_ns = 0;
    if (spin.MaySpin()) spin_ns = spin.SpinNs(plat::CurrentCpuLoad());
    bool done = false;
    if (spin_ns > 0) {
      const u64 end = start + spin_ns;
      while (!done && NowNs() < end) {
        done = context_.poll_one() > 0;
        if (!done) {
          for (int i = 0; i < 8; ++i) plat::CpuRelax();
        }
      }
    }
    if (!done && context_.run_one() == 0) return false;
    bool preempted = false;
    if (spin_ns > 0) {
      const u64 switches = plat::ThreadInvoluntarySwitches();
      preempted = switches_after_spin != ~u64{0} && switches != switches_after_spin;
      switches_after_spin = switches;
    }
    spin.Record(NowNs() - start, spin_ns > 0, preempted);
    return true;
  });
  RemoveRunner(&me);
  tls_runner = nullptr;
}

bool Lane::TakeHelperTurn(u64 stuck_before_ns, u64* activity, bool* busy) {
  std::lock_guard<std::mutex> lk(mu_);
  bool all_stuck = !runners_.empty();
  for (const Runner* r : runners_) {
    *activity += r->callbacks.load(std::memory_order_relaxed);
    const u64 since = r->busy_since_ns.load(std::memory_order_seq_cst);
    if (since != 0) *busy = true;
    if (since == 0 || since > stuck_before_ns) all_stuck = false;
  }
  if (!all_stuck || helper_coming_ || helpers_ >= Supervisor::kMaxHelpers) return false;
  helper_coming_ = true;
  return true;
}

void Lane::CancelHelperTurn() {
  std::lock_guard<std::mutex> lk(mu_);
  helper_coming_ = false;
}

// A helper serves the lane beside its stuck threads; the strands keep the stuck links'
// own handlers waiting for their callbacks to end. It leaves once another runner of the
// lane is free (and so serves the lane again), or when the lane stops.
void Lane::Help() {
  Runner me;
  tls_runner = &me;
  {
    std::lock_guard<std::mutex> lk(mu_);
    runners_.push_back(&me);
    helper_coming_ = false;
    ++helpers_;
  }
  RunGuarded([&] {
    if (OtherRunnerFree(&me)) return false;
    context_.run_one_for(std::chrono::milliseconds(1));
    return !context_.stopped();
  });
  {
    std::lock_guard<std::mutex> lk(mu_);
    runners_.erase(std::remove(runners_.begin(), runners_.end(), &me), runners_.end());
    --helpers_;
  }
  tls_runner = nullptr;
}

// --- Supervisor ----------------------------------------------------------------------------

void Supervisor::Start(std::vector<Lane*> lanes) {
  std::lock_guard<std::mutex> lk(mu_);
  lanes_ = std::move(lanes);
  stop_ = false;
  sleeping_.store(false);
  thread_ = std::thread([this] { Run(); });
}

void Supervisor::Stop() {
  std::vector<std::unique_ptr<Helper>> helpers;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
    cv_.notify_all();
    helper_cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lk(mu_);
    helpers.swap(helpers_);
    lanes_.clear();
  }
  for (std::unique_ptr<Helper>& helper : helpers) helper->thread.join();
}

void Supervisor::Wake() {
  std::lock_guard<std::mutex> lk(mu_);
  if (sleeping_.load(std::memory_order_relaxed)) {
    sleeping_.store(false, std::memory_order_relaxed);
    cv_.notify_one();
  }
}

// Every tick: a lane whose runners are all stuck gets a helper. After kIdleTicks ticks
// in which no callback began or ran anywhere, the supervisor sleeps until the next
// callback begins (Poke), so a quiet module costs no wake-ups.
void Supervisor::Run() {
  pthread_setname_np(pthread_self(), "qdlql-netsup");
  Module::MarkModuleThread();
  constexpr u32 kIdleTicks = 20;
  std::unique_lock<std::mutex> lk(mu_);
  u64 last_activity = 0;
  u32 idle_ticks = 0;
  while (!stop_) {
    const u64 now = NowNs();
    u64 activity = 0;
    bool busy = false;
    for (Lane* lane : lanes_) {
      if (lane->TakeHelperTurn(now - kStuckNs, &activity, &busy) && !Lend(lane)) lane->CancelHelperTurn();
    }
    idle_ticks = (busy || activity != last_activity) ? 0 : idle_ticks + 1;
    last_activity = activity;
    if (idle_ticks >= kIdleTicks) {
      // Dekker with Poke: the flag is up before the runners are read again, so a
      // callback that began unseen sees the flag and wakes us.
      sleeping_.store(true, std::memory_order_seq_cst);
      u64 again = 0;
      bool busy_again = false;
      for (Lane* lane : lanes_) lane->TakeHelperTurn(0, &again, &busy_again);
      if (!busy_again && again == last_activity) {
        cv_.wait(lk, [&] { return stop_ || !sleeping_.load(std::memory_order_relaxed); });
      }
      sleeping_.store(false, std::memory_order_relaxed);
      idle_ticks = 0;
      continue;
    }
    cv_.wait_for(lk, std::chrono::nanoseconds(kTickNs));
  }
}

// Gives the lane an idle helper, or a new one while there are fewer than kMaxHelpers.
// mu_ is held.
bool Supervisor::Lend(Lane* lane) {
  for (std::unique_ptr<Helper>& helper : helpers_) {
    if (helper->task == nullptr) {
      helper->task = lane;
      helper_cv_.notify_all();
      return true;
    }
  }
  if (helpers_.size() >= kMaxHelpers) return false;
  auto helper = std::make_unique<Helper>();
  helper->task = lane;
  Helper* raw = helper.get();
  try {
    raw->thread = std::thread([this, raw] { HelperBody(raw); });
  } catch (...) {
    return false;
  }
  helpers_.push_back(std::move(helper));
  return true;
}

void Supervisor::HelperBody(Helper* helper) {
  pthread_setname_np(pthread_self(), "qdlql-nethelp");
  Module::MarkModuleThread();
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    helper_cv_.wait(lk, [&] { return stop_ || helper->task != nullptr; });
    if (helper->task == nullptr) return;  // stopping
    Lane* lane = helper->task;
    lk.unlock();
    lane->Help();
    lk.lock();
    helper->task = nullptr;
    if (stop_) return;
  }
}

}  // namespace netweave
