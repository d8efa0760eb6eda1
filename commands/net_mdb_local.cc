// The local side of the log-database commands: command 0 makes a QD_MDBInfo with
// its reader and puts its address in the context's handle word; command 1 stops
// and deletes it (no result arrives once it has returned).
#include <new>

#include "QDLQLServer.h"
#include "commands/net_mdb_commands.h"
#include "media/qd_mdb_info.h"

namespace {

QD_MDBInfo* InfoOf(void* context) {
  auto* mdb = static_cast<NetMdbContext*>(context);
  return mdb == nullptr ? nullptr : reinterpret_cast<QD_MDBInfo*>(mdb->handle);
}

}  // namespace

namespace NetMdbCmd {

u32 OpenLocal(void* context, void* parameters) {
  auto* mdb = static_cast<NetMdbContext*>(context);
  if (mdb == nullptr) return 0;
  mdb->handle = 0;
  if (parameters == nullptr) return 0;
  auto* info = new (std::nothrow) QD_MDBInfo();
  if (info == nullptr) return 0;
  info->set_handle(reinterpret_cast<uintptr_t>(info));
  if (!info->CreateReader(static_cast<const MdbOpenParams*>(parameters))) {
    delete info;
    return 0;
  }
  mdb->handle = reinterpret_cast<uintptr_t>(info);
  return 1;
}

u32 CloseLocal(void* context, void* /*parameters*/) {
  auto* mdb = static_cast<NetMdbContext*>(context);
  if (mdb == nullptr) return 0;
  QD_MDBInfo* info = InfoOf(context);
  mdb->handle = 0;
  if (info == nullptr) return 1;
  info->StopQuery();
  delete info;
  return 1;
}

u32 QueryMonitorLocal(void* context, void* parameters) {
  QD_MDBInfo* info = InfoOf(context);
  if (info == nullptr || parameters == nullptr) return 0;
  return info->QueryMonitor(static_cast<const MdbQueryParams*>(parameters)) ? 1 : 0;
}

u32 QuerySystemLocal(void* context, void* parameters) {
  QD_MDBInfo* info = InfoOf(context);
  if (info == nullptr || parameters == nullptr) return 0;
  return info->QuerySystem(static_cast<const MdbQueryParams*>(parameters)) ? 1 : 0;
}

u32 QueryCounterLocal(void* context, void* parameters) {
  QD_MDBInfo* info = InfoOf(context);
  if (info == nullptr || parameters == nullptr) return 0;
  return info->QueryCounter(static_cast<const MdbCounterQueryParams*>(parameters)) ? 1 : 0;
}

u32 QueryPosLocal(void* context, void* parameters) {
  QD_MDBInfo* info = InfoOf(context);
  if (info == nullptr || parameters == nullptr) return 0;
  return info->QueryPos(static_cast<const MdbPosQueryParams*>(parameters)) ? 1 : 0;
}

u32 StopQueryLocal(void* context, void* /*parameters*/) {
  QD_MDBInfo* info = InfoOf(context);
  return info == nullptr ? 0 : static_cast<u32>(info->StopQuery());
}

u32 Control1002Local(void* context, void* /*parameters*/) {
  QD_MDBInfo* info = InfoOf(context);
  return info == nullptr ? 0 : static_cast<u32>(info->SendControl1002());
}

u32 Control1003Local(void* context, void* /*parameters*/) {
  QD_MDBInfo* info = InfoOf(context);
  return info == nullptr ? 0 : static_cast<u32>(info->SendControl1003());
}

}  // namespace NetMdbCmd
