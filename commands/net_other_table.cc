// The command table of the miscellaneous queries family: row i holds the local and the
// remote handler of command code i. Rows that still hold NullCommandHandler are
// filled in as the family's commands are built.
#include "commands/net_command_table.h"

namespace {

constexpr NetCommandRow kNetOtherRows[] = {
    {TrueCommandHandler, NullCommandHandler},  //  0 NETOTHER_GET_USER_BLOCK
    {NullCommandHandler, NullCommandHandler},  //  1 NETOTHER_GET_PROGRAM_FOLDER
    {NullCommandHandler, NullCommandHandler},  //  2 NETOTHER_GET_CAMERA_NAME
    {NullCommandHandler, NullCommandHandler},  //  3 NETOTHER_LIST_LOG_FILES
    {NullCommandHandler, NullCommandHandler},  //  4 NETOTHER_LIST_OBJECT_INDEX_FILES
    {NullCommandHandler, NullCommandHandler},  //  5 NETOTHER_LIST_CAMERAS
    {NullCommandHandler, NullCommandHandler},  //  6 NETOTHER_OPEN_DB_MANAGER
    {NullCommandHandler, NullCommandHandler},  //  7 NETOTHER_CLOSE_DB_MANAGER
    {NullCommandHandler, NullCommandHandler},  //  8 NETOTHER_HAS_RIGHT
    {NullCommandHandler, NullCommandHandler},  //  9 NETOTHER_HAS_CAMERA_RIGHT
    {NullCommandHandler, NullCommandHandler},  // 10 NETOTHER_LIST_BOOKMARKS
};
static_assert(sizeof(kNetOtherRows) / sizeof(kNetOtherRows[0]) == kNetOtherCommandCount);

constexpr NetCommandTable kNetOtherTable = {kNetOtherRows, kNetOtherCommandCount, "NetOther"};

}  // namespace

const NetCommandTable& NetOtherCommandTable() { return kNetOtherTable; }
