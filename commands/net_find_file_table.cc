// The command table of the folder searches family: row i holds the local and the
// remote handler of command code i. Rows that still hold NullCommandHandler are
// filled in as the family's commands are built.
#include "commands/net_command_table.h"

namespace {

constexpr NetCommandRow kNetFindFileRows[] = {
    {NullCommandHandler, NullCommandHandler},  //  0 NETFINDFILE_FIND_FIRST
    {NullCommandHandler, NullCommandHandler},  //  1 NETFINDFILE_FIND_NEXT
    {NullCommandHandler, NullCommandHandler},  //  2 NETFINDFILE_CLOSE
    {NullCommandHandler, NullCommandHandler},  //  3 NETFINDFILE_EXISTS
};
static_assert(sizeof(kNetFindFileRows) / sizeof(kNetFindFileRows[0]) == kNetFindFileCommandCount);

constexpr NetCommandTable kNetFindFileTable = {kNetFindFileRows, kNetFindFileCommandCount, "NetFindFile"};

}  // namespace

const NetCommandTable& NetFindFileCommandTable() { return kNetFindFileTable; }
