// The command table of the recorded video family: row i holds the local and the
// remote handler of command code i. The streaming commands exist only remotely;
// the watermark check and the video information of several files only locally.
#include "commands/net_avi_commands.h"
#include "commands/net_command_table.h"
#include "commands/net_media_close.h"

namespace {

constexpr NetCommandRow kNetAviRows[] = {
    {NetAviLocalOpen, NetAviRemoteOpen},  //  0 NETAVI_OPEN
    {NetMediaCmd::CloseLocal, NetAviRemoteClose},  //  1 NETAVI_CLOSE
    {NetAviLocalReadFrame, NetAviRemoteReadFrame},  //  2 NETAVI_READ_FRAME
    {NullCommandHandler, NetAviRemoteRequestFrames},  //  3 NETAVI_REQUEST_FRAMES
    {NetAviLocalGetFrameTime, NetAviRemoteGetFrameTime},  //  4 NETAVI_GET_FRAME_TIME
    {NetAviLocalFindFrameByTime, NetAviRemoteFindFrameByTime},  //  5 NETAVI_FIND_FRAME_BY_TIME
    {NullCommandHandler, NetAviRemoteCancelFrames},  //  6 NETAVI_CANCEL_FRAMES
    {NullCommandHandler, NetAviRemotePlay},  //  7 NETAVI_PLAY
    {NetAviLocalOpenBasic, NetAviRemoteOpenBasic},  //  8 NETAVI_OPEN_BASIC
    {NullCommandHandler, NetAviRemoteStopPlay},  //  9 NETAVI_STOP_PLAY
    {NullCommandHandler, NetAviRemoteChangePlay},  // 10 NETAVI_CHANGE_PLAY
    {NetAviLocalGetWatermark, NetAviRemoteGetWatermark},  // 11 NETAVI_GET_WATERMARK
    {NetAviLocalCheckWatermark, NullCommandHandler},  // 12 NETAVI_CHECK_WATERMARK
    {NetAviLocalGetFileInfo, NetAviRemoteGetFileInfo},  // 13 NETAVI_GET_FILE_INFO
    {NullCommandHandler, NetAviRemoteSeekPlay},  // 14 NETAVI_SEEK_PLAY
    {NetAviLocalFrameTimeGps, NetAviRemoteFrameTimeGps},  // 15 NETAVI_GET_FRAME_TIME_GPS
    {NetAviLocalReadFrameGps, NetAviRemoteReadFrameGps},  // 16 NETAVI_READ_FRAME_GPS
    {NullCommandHandler, NetAviRemoteRequestFramesEx},  // 17 NETAVI_REQUEST_FRAMES_EX
    {NullCommandHandler, NetAviRemotePlayEx},  // 18 NETAVI_PLAY_EX
    {NetAviLocalOpenEx, NetAviRemoteOpenEx},  // 19 NETAVI_OPEN_EX
    {NetAviLocalGetVideoInfo, NullCommandHandler},  // 20 NETAVI_GET_VIDEO_INFO
    {NullCommandHandler, NetAviRemotePlayEx2},  // 21 NETAVI_PLAY_EX2
};
static_assert(sizeof(kNetAviRows) / sizeof(kNetAviRows[0]) == kNetAviCommandCount);

constexpr NetCommandTable kNetAviTable = {kNetAviRows, kNetAviCommandCount, "NetAvi"};

}  // namespace

const NetCommandTable& NetAviCommandTable() { return kNetAviTable; }
