// The command table of the backup, delete and merge logs family: row i holds the local and the
// remote handler of command code i. Rows that still hold NullCommandHandler are
// filled in as the family's commands are built.
#include "commands/net_command_table.h"

namespace {

constexpr NetCommandRow kNetLogRows[] = {
    {NullCommandHandler, NullCommandHandler},  //  0 NETLOG_ADD_BACKUP
    {NullCommandHandler, NullCommandHandler},  //  1 NETLOG_ADD_DELETE
    {NullCommandHandler, NullCommandHandler},  //  2 NETLOG_ADD_MERGE
    {NullCommandHandler, NullCommandHandler},  //  3 NETLOG_HAS_LOG_FILES
    {NullCommandHandler, NullCommandHandler},  //  4 NETLOG_SHOW_VIEWER
    {NullCommandHandler, NullCommandHandler},  //  5 NETLOG_CLOSE_VIEWER
};
static_assert(sizeof(kNetLogRows) / sizeof(kNetLogRows[0]) == kNetLogCommandCount);

constexpr NetCommandTable kNetLogTable = {kNetLogRows, kNetLogCommandCount, "NetLog"};

}  // namespace

const NetCommandTable& NetLogCommandTable() { return kNetLogTable; }
