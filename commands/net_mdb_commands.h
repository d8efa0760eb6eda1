// The handlers of the log-database command family (QenNetMDB_Command2): the
// local side works on a QD_MDBInfo of this machine, the handle word holding its
// address. Parameter blocks are those of media/mdb_params.h.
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

}  // namespace NetMdbCmd
