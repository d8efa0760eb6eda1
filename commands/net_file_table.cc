// The command table of the files family: row i holds the local and the
// remote handler of command code i. Rows that still hold NullCommandHandler are
// filled in as the family's commands are built.
#include "commands/net_command_table.h"

namespace {

constexpr NetCommandRow kNetFileRows[] = {
    {NullCommandHandler, NullCommandHandler},  //  0 NETFILE_OPEN
    {NullCommandHandler, NullCommandHandler},  //  1 NETFILE_CLOSE
    {NullCommandHandler, NullCommandHandler},  //  2 NETFILE_READ
    {NullCommandHandler, NullCommandHandler},  //  3 NETFILE_WRITE
    {NullCommandHandler, NullCommandHandler},  //  4 NETFILE_SEEK
    {NullCommandHandler, NullCommandHandler},  //  5 NETFILE_SEEK_TO_BEGIN
    {NullCommandHandler, NullCommandHandler},  //  6 NETFILE_SEEK_TO_END
    {NullCommandHandler, NullCommandHandler},  //  7 NETFILE_GET_LENGTH
    {NullCommandHandler, NullCommandHandler},  //  8 NETFILE_GET_POSITION
    {NullCommandHandler, NullCommandHandler},  //  9 NETFILE_GET_FILE_PATH
    {NullCommandHandler, NullCommandHandler},  // 10 NETFILE_SET_STATUS
    {NullCommandHandler, NullCommandHandler},  // 11 NETFILE_GET_STATUS
    {NullCommandHandler, NullCommandHandler},  // 12 NETFILE_FETCH
    {NullCommandHandler, NullCommandHandler},  // 13 NETFILE_CANCEL_FETCH
    {NullCommandHandler, NullCommandHandler},  // 14 NETFILE_FETCH_OBJECT_INDEX
    {NullCommandHandler, NullCommandHandler},  // 15 NETFILE_CANCEL_OBJECT_INDEX
    {NullCommandHandler, NullCommandHandler},  // 16 NETFILE_LIST_OBJECT_INDEX
};
static_assert(sizeof(kNetFileRows) / sizeof(kNetFileRows[0]) == kNetFileCommandCount);

constexpr NetCommandTable kNetFileTable = {kNetFileRows, kNetFileCommandCount, "NetFile"};

}  // namespace

const NetCommandTable& NetFileCommandTable() { return kNetFileTable; }
