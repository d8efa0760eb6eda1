// The server's worker thread: the wait on stop, sweep timer, closed links and
// queued messages; the idle and login sweep; the keep-alives; and the run of one
// request through the request table with its result (done, again, parked).
#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "core/performance_settings.h"
#include "core/qd_time.h"
#include "core/utils.h"
#include "platform/spin_policy.h"
#include "platform/wipe.h"
#include "protocol/session_messages.h"
#include "server/qd_server.h"

namespace {

// The keep-alive note (category 4, code 7, the local time at 64). Null when
// memory is short.
u8* NewKeepAlive() { return BuildMsgSession7Note(QD_Time(true)).release(); }

}  // namespace

u32 QDServer::ThreadMain() {
  // The wait set, in priority order: stop, sweep timer, link closed, message queued.
  enum Slot { kStop, kTimer, kLinkClosed, kQueued };
  plat::Handle handles[4];
  Slot slots[4];
  u32 count = 0;
  const plat::Handle candidates[4] = {StopEvent(), Timer(), UserEvent(1), UserEvent(0)};
  for (u32 i = 0; i < 4; ++i) {
    if (candidates[i].IsNull()) continue;
    handles[count] = candidates[i];
    slots[count] = static_cast<Slot>(i);
    ++count;
  }
  if (candidates[kStop].IsNull()) return 0;
  (void)RequestTable::At(0, 0);  // the table is built on first use

  NetMsgRecord receive;  // the worker's own copy of the current request
  // While requests follow each other within the spin budget the worker spins
  // briefly instead of sleeping between them (read at every start).
  plat::SpinPolicy spin(ReadSpinMicrosecondsSetting());
  for (;;) {
    const u32 result = plat::WaitForMultipleSpinning(handles, count, timing_.keepalive_ms, &spin);
    if (result == plat::kWaitTimeout) {
      SendKeepAlives();
      continue;
    }
    if (result >= plat::kWaitObject0 + count) {
      PreciseSleep(10);  // a failed wait: do not spin
      continue;
    }
    const Slot slot = slots[result - plat::kWaitObject0];
    if (slot == kStop) {
      ServerLockScope lock(this);
      ClearThreadId();
      break;
    }
    if (slot == kTimer) {
      SweepIdle();
    } else if (slot == kLinkClosed) {
      CleanClosedLinks();
    } else {
      HandleNextMessage(&receive);
    }
  }
  receive.Reset(TRUE);
  return 0;
}

void QDServer::SweepIdle() {
  std::vector<ClientRecord> expired;
  u32 listen = 0;
  {
    ServerLockScope lock(this, 1000);
    if (!lock.locked()) {
      StartTimerMs(timing_.sweep_ms);
      return;
    }
    const u64 now = NowMs();
    // The timer also fires for the earliest login deadline; idle times grow by
    // one period only when a period has passed.
    const bool idle_pass = next_idle_pass_ms_ == 0 || now >= next_idle_pass_ms_;
    if (idle_pass) next_idle_pass_ms_ = now + timing_.sweep_ms;
    for (size_t i = records_.size(); i-- > 0;) {
      ClientRecord& record = records_[i];
      i64 idle = record.idle_ms;
      if (idle_pass) {
        idle = std::min<i64>(idle + timing_.sweep_ms, INT32_MAX);
        record.idle_ms = static_cast<i32>(idle);
      }
      const bool idle_out = idle >= i64{max_idle_ms_};
      const bool login_late = record.login_state == 0 && record.login_deadline_ms != 0 &&
                              now >= record.login_deadline_ms;
      if (!idle_out && !login_late) continue;
      try {
        expired.push_back(record);
      } catch (const std::bad_alloc&) {
        continue;  // next sweep
      }
      record.ClearKeyFields();  // the copy carries them and releases them once
      record.login_deadline_ms = 0;
    }
    ArmSweepLocked(now);
    listen = listen_handle_;
  }
  // Their clean-up follows through OnLinkClosed.
  DisconnectRecords(listen, &expired, nullptr);
}

void QDServer::CleanClosedLinks() {
  std::vector<u32> links;
  u32 listen = 0;
  {
    ServerLockScope lock(this, 100);
    if (!lock.locked()) return;  // the event stays set: next turn
    ResetUserEvent(1);
    links.swap(closed_links_);
    listen = listen_handle_;
  }
  // Closing waits for the links' running callbacks, which may want the server
  // lock: it is made outside it.
  CloseLinks(listen, &links, TRUE);
}

void QDServer::SendKeepAlives() {
  std::vector<u32> links;
  {
    ServerLockScope lock(this, 100);
    if (!lock.locked()) return;
    try {
      links.reserve(records_.size());
      for (const ClientRecord& record : records_) links.push_back(record.link);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  // One attempt each: a link too busy to take a keep-alive is not idle.
  for (u32 link : links) SendOnce(link, NewKeepAlive());
}

void QDServer::HandleNextMessage(NetMsgRecord* receive) {
  bool may_run = false;
  {
    ServerLockScope lock(this, 100);
    if (!lock.locked()) return;  // the event stays set: next turn
    if (!received_.GetNext(receive)) {
      if (received_.HasCurrent()) {
        received_.Done(TRUE);  // no room to copy it: dropped rather than retried for ever
        return;
      }
      // Arrivals add, then set the event without this lock: one that added after
      // the look above and set before this reset is found by the second look.
      ResetUserEvent(0);
      if (!received_.GetNext(receive)) {
        if (received_.HasCurrent()) received_.Done(TRUE);
        return;
      }
    }
    const NetMsg request(receive->buffer, receive->length);
    const ClientRecord* record = FindRecord(receive->link);
    // A link without a record has closed; one that has not logged in gets only
    // what logging in needs.
    may_run = record != nullptr &&
              (record->login_state != 0 ||
               RequestTable::AllowedBeforeLogin(request.Category(), request.Code(), storage_mode_ != 0));
    park_id_ = 0;
  }
  u32 result = kRequestDone;
  const NetMsg view(receive->buffer, receive->length);
  const bool credentials = view.Category() == kNetCatSession && (view.Code() == 4 || view.Code() == 13);
  if (may_run) {
    NetMsg request(receive->buffer, receive->length);
    result = RunHandler(receive->link, request);
  }
  const uintptr_t park_id = park_id_;
  park_id_ = 0;
  if (credentials && result != kRequestAgain && result != kRequestParked) {
    // A login carries credentials: both copies are wiped before they go.
    plat::WipeMemory(receive->buffer, receive->length);
    ServerLockScope server_lock(this);
    ScopedMutexLock store_lock(&received_);
    if (park_id != 0) sent_.ParkReserved(park_id, nullptr);
    if (!store_lock.locked()) return;
    NetMsgRecord taken;
    received_.TakeCurrent(&taken);
    plat::WipeMemory(taken.buffer, taken.length);
    taken.Reset(TRUE);
    return;
  }
  FinishRequest(result, park_id, receive);
}

u32 QDServer::RunHandler(u32 link, NetMsg& request) {
  const u32 index = RequestTable::IndexOf(request.Category(), request.Code());
  if (index >= RequestTable::kSize) return kRequestDone;
  try {
    if (test_handlers_[index]) return test_handlers_[index](*this, link, request);
    const RequestEntry& entry = RequestTable::At(request.Category(), request.Code());
    if (entry.handler == nullptr) return kRequestDone;  // empty entry: finished at once
    return (this->*entry.handler)(link, request);
  } catch (const std::exception&) {
    return kRequestDone;  // a handler that fails ends its request; the worker goes on
  }
}

void QDServer::FinishRequest(u32 result, uintptr_t park_id, NetMsgRecord* receive) {
  // Server lock -> received store -> parked store; the lock is held so that
  // SetUserEvent below keeps that order.
  ServerLockScope server_lock(this);
  ScopedMutexLock store_lock(&received_);
  if (!store_lock.locked()) return;
  if (result == kRequestParked && park_id != 0) {
    NetMsgRecord taken;
    received_.TakeCurrent(&taken);
    if (taken.buffer != nullptr && receive->buffer != nullptr)
      std::memcpy(taken.buffer, receive->buffer, std::min(taken.length, receive->length));
    switch (sent_.ParkReserved(park_id, taken.buffer != nullptr ? &taken : nullptr)) {
      case SentParkResult::kParked:
        break;  // the store holds it until the reply's send completes
      case SentParkResult::kResume:
        if (received_.Requeue(&taken)) {
          SetUserEvent(0);
        } else {
          taken.Reset(TRUE);
        }
        break;
      case SentParkResult::kDrop:
      case SentParkResult::kFailed:
        taken.Reset(TRUE);
        break;
    }
    return;
  }
  // A reservation the handler made but does not use is settled empty.
  if (park_id != 0) sent_.ParkReserved(park_id, nullptr);
  if (result == kRequestAgain) {
    NetMsgRecord taken;
    received_.TakeCurrent(&taken);
    if (taken.buffer == nullptr) return;  // cancelled meanwhile
    if (receive->buffer != nullptr)
      std::memcpy(taken.buffer, receive->buffer, std::min(taken.length, receive->length));
    if (!received_.Requeue(&taken)) taken.Reset(TRUE);
    return;
  }
  received_.Done(TRUE);  // done, parked without a park, or an unknown result
}
