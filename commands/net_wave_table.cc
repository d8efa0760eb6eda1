// The command table of the recorded audio family: row i holds the local and the
// remote handler of command code i (commands/net_wave_local.cc, net_wave_remote.cc).
#include "commands/net_command_table.h"
#include "commands/net_media_close.h"
#include "commands/net_wave_params.h"

namespace {

constexpr NetCommandRow kNetWaveRows[] = {
    {NetWaveCmd::OpenLocal, NetWaveCmd::OpenRemote},               //  0 NETWAVE_OPEN
    {NetMediaCmd::CloseLocal, NetWaveCmd::CloseRemote},            //  1 NETWAVE_CLOSE
    {NetWaveCmd::ReadAtTimeLocal, NetWaveCmd::ReadAtTimeRemote},   //  2 NETWAVE_READ_AT_TIME
    {NetWaveCmd::QueryStateLocal, NetWaveCmd::QueryStateRemote},   //  3 NETWAVE_QUERY_STATE
    {NetWaveCmd::ReadLocal, NetWaveCmd::ReadRemote},               //  4 NETWAVE_READ
    {TrueCommandHandler, NetWaveCmd::StreamRawRemote},             //  5 NETWAVE_STREAM_RAW
};
static_assert(sizeof(kNetWaveRows) / sizeof(kNetWaveRows[0]) == kNetWaveCommandCount);

constexpr NetCommandTable kNetWaveTable = {kNetWaveRows, kNetWaveCommandCount, "NetWave"};

}  // namespace

const NetCommandTable& NetWaveCommandTable() { return kNetWaveTable; }
