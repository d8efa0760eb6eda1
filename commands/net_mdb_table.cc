// The command table of the log databases family: row i holds the local and the
// remote handler of command code i (commands/net_mdb_local.cc, net_mdb_remote.cc).
// The login query has no handler on either side (0, nothing sent).
#include "commands/net_command_table.h"
#include "commands/net_mdb_commands.h"

namespace {

constexpr NetCommandRow kNetMdbRows[] = {
    {NetMdbCmd::OpenLocal, NetMdbCmd::OpenRemote},  //  0 NETMDB_OPEN
    {NetMdbCmd::CloseLocal, NetMdbCmd::CloseRemote},  //  1 NETMDB_CLOSE
    {NetMdbCmd::QueryMonitorLocal, NetMdbCmd::QueryMonitorRemote},  //  2 NETMDB_QUERY_MONITOR
    {NetMdbCmd::QuerySystemLocal, NetMdbCmd::QuerySystemRemote},  //  3 NETMDB_QUERY_SYSTEM
    {NetMdbCmd::QueryCounterLocal, NetMdbCmd::QueryCounterRemote},  //  4 NETMDB_QUERY_COUNTER
    {NullCommandHandler, NullCommandHandler},  //  5 NETMDB_QUERY_LOGIN
    {NetMdbCmd::QueryPosLocal, NetMdbCmd::QueryPosRemote},  //  6 NETMDB_QUERY_POS
    {NetMdbCmd::StopQueryLocal, NetMdbCmd::StopQueryRemote},  //  7 NETMDB_STOP_QUERY
    {NetMdbCmd::Control1002Local, NetMdbCmd::Control1002Remote},  //  8 NETMDB_SEND_CONTROL_1002
    {NetMdbCmd::Control1003Local, NetMdbCmd::Control1003Remote},  //  9 NETMDB_SEND_CONTROL_1003
};
static_assert(sizeof(kNetMdbRows) / sizeof(kNetMdbRows[0]) == kNetMdbCommandCount);

constexpr NetCommandTable kNetMdbTable = {kNetMdbRows, kNetMdbCommandCount, "NetMdb"};

}  // namespace

const NetCommandTable& NetMdbCommandTable() { return kNetMdbTable; }
