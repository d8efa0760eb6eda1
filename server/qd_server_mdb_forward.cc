// QDServer's result interface for log-database queries: each result of the
// reader's thread becomes a streamed category-6 answer to the link that asked.
// The server lock is taken in short tries so that a stop or release of the
// query, which waits for this call and may itself run under the server lock
// (the worker's clean-up of closed links), never deadlocks with it.
#include "media/qd_mdb_info.h"
#include "protocol/mdb_messages.h"
#include "server/qd_server.h"

namespace {

constexpr u32 kMdbLockTryMs = 20;

u32 ClientCallbackOfDelivering() {
  QD_MDBInfo* info = QD_MDBInfo::Delivering();
  return info == nullptr ? 0 : info->GetClientCallback();
}

}  // namespace

bool QDServer::LockForMdbResult() {
  QD_MDBInfo* info = QD_MDBInfo::Delivering();
  for (;;) {
    if (Lock(kMdbLockTryMs)) return true;
    if (info == nullptr || info->stopping()) return false;  // the result is dropped
  }
}

// Under the server lock: sent when the link still has a record.
void QDServer::ForwardMdbAnswer(u32 link, NetMsgPtr answer) {
  if (!answer) return;
  if (FindRecord(link) == nullptr) return;  // the link has gone; the result is lost
  SendToLink(link, answer.release());
}

void QDServer::OnMonitorLogList(const void* result) {
  const auto* a = static_cast<const MdbListArgs*>(result);
  if (a == nullptr || !LockForMdbResult()) return;
  ForwardMdbAnswer(a->user_value, BuildMsgMDB2ListReply(2, *a, ClientCallbackOfDelivering()));
  Unlock();
}

void QDServer::OnSystemLogList(const void* result) {
  const auto* a = static_cast<const MdbListArgs*>(result);
  if (a == nullptr || !LockForMdbResult()) return;
  ForwardMdbAnswer(a->user_value, BuildMsgMDB2ListReply(3, *a, ClientCallbackOfDelivering()));
  Unlock();
}

void QDServer::OnMonitorLogRecord(const void* result) {
  const auto* a = static_cast<const MdbTimeLineArgs*>(result);
  if (a == nullptr || !LockForMdbResult()) return;
  ForwardMdbAnswer(a->user_value, BuildMsgMDBRecordReply(2, *a, ClientCallbackOfDelivering()));
  Unlock();
}

void QDServer::OnSystemLogRecord(const void* result) {
  const auto* a = static_cast<const MdbTimeLineArgs*>(result);
  if (a == nullptr || !LockForMdbResult()) return;
  ForwardMdbAnswer(a->user_value, BuildMsgMDBRecordReply(3, *a, ClientCallbackOfDelivering()));
  Unlock();
}

void QDServer::OnCounterLogRecord(const void* result) {
  const auto* a = static_cast<const MdbTimeLineArgs*>(result);
  if (a == nullptr || !LockForMdbResult()) return;
  ForwardMdbAnswer(a->user_value, BuildMsgMDBRecordReply(4, *a, ClientCallbackOfDelivering()));
  Unlock();
}

void QDServer::OnPosLogRecord(const void* result) {
  const auto* a = static_cast<const MdbTimeLine6Args*>(result);
  if (a == nullptr || !LockForMdbResult()) return;
  MdbTimeLineArgs line{a->source_key, a->value1, a->c, a->handle, a->user_value, a->flags, a->reference, a->start};
  NetMsgPtr answer = BuildMsgMDBRecordReply(6, line, ClientCallbackOfDelivering());
  if (answer) answer.get()[65] = static_cast<u8>(a->second_value & 0xFF);
  ForwardMdbAnswer(a->user_value, std::move(answer));
  Unlock();
}

void QDServer::OnCounterLogList(const void* result) {
  const auto* a = static_cast<const MdbCounterListArgs*>(result);
  if (a == nullptr || !LockForMdbResult()) return;
  ForwardMdbAnswer(a->user_value, BuildMsgMDB4ListReply(*a, ClientCallbackOfDelivering()));
  Unlock();
}

void QDServer::OnPosLogList(const void* result) {
  const auto* a = static_cast<const MdbList6Args*>(result);
  if (a == nullptr || !LockForMdbResult()) return;
  ForwardMdbAnswer(a->user_value, BuildMsgMDB6ListReply(*a, ClientCallbackOfDelivering()));
  Unlock();
}
