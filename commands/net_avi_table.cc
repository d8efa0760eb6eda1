// The command table of the recorded video family: row i holds the local and the
// remote handler of command code i. Rows that still hold NullCommandHandler are
// filled in as the family's commands are built.
#include "commands/net_command_table.h"

namespace {

constexpr NetCommandRow kNetAviRows[] = {
    {NullCommandHandler, NullCommandHandler},  //  0 NETAVI_OPEN
    {NullCommandHandler, NullCommandHandler},  //  1 NETAVI_CLOSE
    {NullCommandHandler, NullCommandHandler},  //  2 NETAVI_READ_FRAME
    {NullCommandHandler, NullCommandHandler},  //  3 NETAVI_REQUEST_FRAMES
    {NullCommandHandler, NullCommandHandler},  //  4 NETAVI_GET_FRAME_TIME
    {NullCommandHandler, NullCommandHandler},  //  5 NETAVI_FIND_FRAME_BY_TIME
    {NullCommandHandler, NullCommandHandler},  //  6 NETAVI_CANCEL_FRAMES
    {NullCommandHandler, NullCommandHandler},  //  7 NETAVI_PLAY
    {NullCommandHandler, NullCommandHandler},  //  8 NETAVI_OPEN_BASIC
    {NullCommandHandler, NullCommandHandler},  //  9 NETAVI_STOP_PLAY
    {NullCommandHandler, NullCommandHandler},  // 10 NETAVI_CHANGE_PLAY
    {NullCommandHandler, NullCommandHandler},  // 11 NETAVI_GET_WATERMARK
    {NullCommandHandler, NullCommandHandler},  // 12 NETAVI_CHECK_WATERMARK
    {NullCommandHandler, NullCommandHandler},  // 13 NETAVI_GET_FILE_INFO
    {NullCommandHandler, NullCommandHandler},  // 14 NETAVI_SEEK_PLAY
    {NullCommandHandler, NullCommandHandler},  // 15 NETAVI_GET_FRAME_TIME_GPS
    {NullCommandHandler, NullCommandHandler},  // 16 NETAVI_READ_FRAME_GPS
    {NullCommandHandler, NullCommandHandler},  // 17 NETAVI_REQUEST_FRAMES_EX
    {NullCommandHandler, NullCommandHandler},  // 18 NETAVI_PLAY_EX
    {NullCommandHandler, NullCommandHandler},  // 19 NETAVI_OPEN_EX
    {NullCommandHandler, NullCommandHandler},  // 20 NETAVI_GET_VIDEO_INFO
    {NullCommandHandler, NullCommandHandler},  // 21 NETAVI_PLAY_EX2
};
static_assert(sizeof(kNetAviRows) / sizeof(kNetAviRows[0]) == kNetAviCommandCount);

constexpr NetCommandTable kNetAviTable = {kNetAviRows, kNetAviCommandCount, "NetAvi"};

}  // namespace

const NetCommandTable& NetAviCommandTable() { return kNetAviTable; }
