// The command table of the log databases family: row i holds the local and the
// remote handler of command code i. Rows that still hold NullCommandHandler are
// filled in as the family's commands are built.
#include "commands/net_command_table.h"

namespace {

constexpr NetCommandRow kNetMdbRows[] = {
    {NullCommandHandler, NullCommandHandler},  //  0 NETMDB_OPEN
    {NullCommandHandler, NullCommandHandler},  //  1 NETMDB_CLOSE
    {NullCommandHandler, NullCommandHandler},  //  2 NETMDB_QUERY_MONITOR
    {NullCommandHandler, NullCommandHandler},  //  3 NETMDB_QUERY_SYSTEM
    {NullCommandHandler, NullCommandHandler},  //  4 NETMDB_QUERY_COUNTER
    {NullCommandHandler, NullCommandHandler},  //  5 NETMDB_QUERY_LOGIN
    {NullCommandHandler, NullCommandHandler},  //  6 NETMDB_QUERY_POS
    {NullCommandHandler, NullCommandHandler},  //  7 NETMDB_STOP_QUERY
    {NullCommandHandler, NullCommandHandler},  //  8 NETMDB_SEND_CONTROL_1002
    {NullCommandHandler, NullCommandHandler},  //  9 NETMDB_SEND_CONTROL_1003
};
static_assert(sizeof(kNetMdbRows) / sizeof(kNetMdbRows[0]) == kNetMdbCommandCount);

constexpr NetCommandTable kNetMdbTable = {kNetMdbRows, kNetMdbCommandCount, "NetMdb"};

}  // namespace

const NetCommandTable& NetMdbCommandTable() { return kNetMdbTable; }
