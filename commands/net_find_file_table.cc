// The command table of the folder searches family: row i holds the local and the
// remote handler of command code i.
#include "commands/net_command_table.h"
#include "commands/net_file_commands.h"

namespace {

constexpr NetCommandRow kNetFindFileRows[] = {
    {net_find_file::FindFirstLocal, net_find_file::FindFirstRemote},  //  0 NETFINDFILE_FIND_FIRST
    {net_find_file::FindNextLocal, net_find_file::FindNextRemote},  //  1 NETFINDFILE_FIND_NEXT
    {net_find_file::CloseLocal, net_find_file::CloseRemote},  //  2 NETFINDFILE_CLOSE
    {net_find_file::ExistsLocal, net_find_file::ExistsRemote},  //  3 NETFINDFILE_EXISTS
};
static_assert(sizeof(kNetFindFileRows) / sizeof(kNetFindFileRows[0]) == kNetFindFileCommandCount);

constexpr NetCommandTable kNetFindFileTable = {kNetFindFileRows, kNetFindFileCommandCount, "NetFindFile"};

}  // namespace

const NetCommandTable& NetFindFileCommandTable() { return kNetFindFileTable; }
