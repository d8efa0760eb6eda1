// The handlers of the log-database command family (QenNetMDB_Command2): the
// local side works on a QD_MDBInfo of this machine, the handle word holding its
// address; the remote side sends category-6 requests over the context's link,
// the handle word holding the server's handle. Parameter blocks are those of
// media/mdb_params.h (QDLQLNetMdb.h for hosts).
#pragma once

#include "core/qd_types.h"

namespace NetMdbCmd {

u32 OpenLocal(void* context, void* parameters);
u32 CloseLocal(void* context, void* parameters);
u32 QueryMonitorLocal(void* context, void* parameters);
u32 QuerySystemLocal(void* context, void* parameters);
u32 QueryCounterLocal(void* context, void* parameters);
u32 QueryPosLocal(void* context, void* parameters);
u32 StopQueryLocal(void* context, void* parameters);
u32 Control1002Local(void* context, void* parameters);
u32 Control1003Local(void* context, void* parameters);

u32 OpenRemote(void* context, void* parameters);
u32 CloseRemote(void* context, void* parameters);
u32 QueryMonitorRemote(void* context, void* parameters);
u32 QuerySystemRemote(void* context, void* parameters);
u32 QueryCounterRemote(void* context, void* parameters);
u32 QueryPosRemote(void* context, void* parameters);
u32 StopQueryRemote(void* context, void* parameters);
u32 Control1002Remote(void* context, void* parameters);
u32 Control1003Remote(void* context, void* parameters);

}  // namespace NetMdbCmd
