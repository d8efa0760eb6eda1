// The client command family (QenNetClient_Command2): one handler per code over
// the link pool and the pooled links, and the family's table.
#pragma once

#include "commands/net_command_table.h"

// The family's table: 25 rows, the same handler on both sides of a row (the
// family has no local/remote pair).
const NetCommandTable& NetClientCommandTable();

namespace NetClientCmd {
u32 LoginDvr(void* context, void* parameters);           //  0
u32 GetPooledLink(void* context, void* parameters);      //  1
u32 Reconnect(void* context, void* parameters);          //  2
u32 ReleasePooledLink(void* context, void* parameters);  //  3
u32 IsReady(void* context, void* parameters);            //  4
u32 GetPeerVersion(void* context, void* parameters);     //  5
u32 SetOwner(void* context, void* parameters);           //  7
u32 LoginNvr(void* context, void* parameters);           //  8
u32 GetPooledLink2(void* context, void* parameters);     // 11
u32 GetServerTime(void* context, void* parameters);      // 12
u32 GetPooledLink3(void* context, void* parameters);     // 13
u32 CreateServer(void* context, void* parameters);       // 15
u32 LoginPooled(void* context, void* parameters);        // 17
u32 IsServerDaylightTime(void* context, void* parameters);  // 18
u32 GetLinkInfo(void* context, void* parameters);        // 19
u32 ReleaseAll(void* context, void* parameters);         // 20
u32 LoginDvrEx(void* context, void* parameters);         // 21
u32 GetMissingCodecList(void* context, void* parameters);  // 22
u32 SetOwnerEx(void* context, void* parameters);         // 23
u32 CreateServerEx(void* context, void* parameters);     // 24
}  // namespace NetClientCmd
