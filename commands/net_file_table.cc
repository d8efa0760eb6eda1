// The command table of the files family: row i holds the local and the
// remote handler of command code i; 12-15 have no local side.
#include "commands/net_command_table.h"
#include "commands/net_file_commands.h"
#include "commands/net_file_objidx.h"

namespace {

constexpr NetCommandRow kNetFileRows[] = {
    {net_file::OpenLocal, net_file::OpenRemote},  //  0 NETFILE_OPEN
    {net_file::CloseLocal, net_file::CloseRemote},  //  1 NETFILE_CLOSE
    {net_file::ReadLocal, net_file::ReadRemote},  //  2 NETFILE_READ
    {net_file::WriteLocal, net_file::WriteRemote},  //  3 NETFILE_WRITE
    {net_file::SeekLocal, net_file::SeekRemote},  //  4 NETFILE_SEEK
    {net_file::SeekToBeginLocal, net_file::SeekToBeginRemote},  //  5 NETFILE_SEEK_TO_BEGIN
    {net_file::SeekToEndLocal, net_file::SeekToEndRemote},  //  6 NETFILE_SEEK_TO_END
    {net_file::GetLengthLocal, net_file::GetLengthRemote},  //  7 NETFILE_GET_LENGTH
    {net_file::GetPositionLocal, net_file::GetPositionRemote},  //  8 NETFILE_GET_POSITION
    {net_file::GetFilePathLocal, net_file::GetFilePathRemote},  //  9 NETFILE_GET_FILE_PATH
    {net_file::SetStatusLocal, net_file::SetStatusRemote},  // 10 NETFILE_SET_STATUS
    {net_file::GetStatusLocal, net_file::GetStatusRemote},  // 11 NETFILE_GET_STATUS
    {NullCommandHandler, net_file::FetchRemote},  // 12 NETFILE_FETCH
    {NullCommandHandler, net_file::CancelFetchRemote},  // 13 NETFILE_CANCEL_FETCH
    {NullCommandHandler, net_file::FetchObjIdxRemote},  // 14 NETFILE_FETCH_OBJECT_INDEX
    {NullCommandHandler, net_file::CancelObjIdxRemote},  // 15 NETFILE_CANCEL_OBJECT_INDEX
    {net_file::ListObjIdxLocal, net_file::ListObjIdxRemote},  // 16 NETFILE_LIST_OBJECT_INDEX
};
static_assert(sizeof(kNetFileRows) / sizeof(kNetFileRows[0]) == kNetFileCommandCount);

constexpr NetCommandTable kNetFileTable = {kNetFileRows, kNetFileCommandCount, "NetFile"};

}  // namespace

const NetCommandTable& NetFileCommandTable() { return kNetFileTable; }
