// The command table of the log databases family: row i holds the local and the
// remote handler of command code i (commands/net_mdb_local.cc). The remote side
// is not built yet: its rows hold NullCommandHandler (0, nothing sent).
#include "commands/net_command_table.h"
#include "commands/net_mdb_commands.h"

namespace {

constexpr NetCommandRow kNetMdbRows[] = {
    {NetMdbCmd::OpenLocal, NullCommandHandler},  //  0 NETMDB_OPEN
    {NetMdbCmd::CloseLocal, NullCommandHandler},  //  1 NETMDB_CLOSE
    {NetMdbCmd::QueryMonitorLocal, NullCommandHandler},  //  2 NETMDB_QUERY_MONITOR
    {NetMdbCmd::QuerySystemLocal, NullCommandHandler},  //  3 NETMDB_QUERY_SYSTEM
    {NetMdbCmd::QueryCounterLocal, NullCommandHandler},  //  4 NETMDB_QUERY_COUNTER
    {NullCommandHandler, NullCommandHandler},  //  5 NETMDB_QUERY_LOGIN
    {NetMdbCmd::QueryPosLocal, NullCommandHandler},  //  6 NETMDB_QUERY_POS
    {NetMdbCmd::StopQueryLocal, NullCommandHandler},  //  7 NETMDB_STOP_QUERY
    {NetMdbCmd::Control1002Local, NullCommandHandler},  //  8 NETMDB_SEND_CONTROL_1002
    {NetMdbCmd::Control1003Local, NullCommandHandler},  //  9 NETMDB_SEND_CONTROL_1003
};
static_assert(sizeof(kNetMdbRows) / sizeof(kNetMdbRows[0]) == kNetMdbCommandCount);

constexpr NetCommandTable kNetMdbTable = {kNetMdbRows, kNetMdbCommandCount, "NetMdb"};

}  // namespace

const NetCommandTable& NetMdbCommandTable() { return kNetMdbTable; }
