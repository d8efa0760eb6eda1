// The command table of the miscellaneous queries family: row i holds the local and the
// remote handler of command code i.
#include "commands/net_command_table.h"
#include "commands/net_other_commands.h"

namespace {

constexpr NetCommandRow kNetOtherRows[] = {
    {TrueCommandHandler, NetOtherCmd::GetUserBlockRemote},                              //  0 NETOTHER_GET_USER_BLOCK
    {NetOtherCmd::GetProgramFolderLocal, NetOtherCmd::GetProgramFolderRemote},          //  1 NETOTHER_GET_PROGRAM_FOLDER
    {NetOtherCmd::GetCameraNameLocal, NetOtherCmd::GetCameraNameRemote},                //  2 NETOTHER_GET_CAMERA_NAME
    {NetOtherCmd::ListLogFilesLocal, NetOtherCmd::ListLogFilesRemote},                  //  3 NETOTHER_LIST_LOG_FILES
    {NetOtherCmd::ListObjectIndexFilesLocal, NetOtherCmd::ListObjectIndexFilesRemote},  //  4 NETOTHER_LIST_OBJECT_INDEX_FILES
    {NetOtherCmd::ListCamerasLocal, NetOtherCmd::ListCamerasRemote},                    //  5 NETOTHER_LIST_CAMERAS
    {NetOtherCmd::OpenDbManagerLocal, NullCommandHandler},                              //  6 NETOTHER_OPEN_DB_MANAGER
    {NetOtherCmd::CloseDbManagerLocal, NullCommandHandler},                             //  7 NETOTHER_CLOSE_DB_MANAGER
    {NullCommandHandler, NetOtherCmd::HasRightRemote},                                  //  8 NETOTHER_HAS_RIGHT
    {NullCommandHandler, NetOtherCmd::HasCameraRightRemote},                            //  9 NETOTHER_HAS_CAMERA_RIGHT
    {NetOtherCmd::ListBookmarksLocal, NetOtherCmd::ListBookmarksRemote},                // 10 NETOTHER_LIST_BOOKMARKS
};
static_assert(sizeof(kNetOtherRows) / sizeof(kNetOtherRows[0]) == kNetOtherCommandCount);

constexpr NetCommandTable kNetOtherTable = {kNetOtherRows, kNetOtherCommandCount, "NetOther"};

}  // namespace

const NetCommandTable& NetOtherCommandTable() { return kNetOtherTable; }
