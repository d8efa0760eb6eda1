// The command table of the recorded audio family: row i holds the local and the
// remote handler of command code i. Rows that still hold NullCommandHandler are
// filled in as the family's commands are built.
#include "commands/net_command_table.h"

namespace {

constexpr NetCommandRow kNetWaveRows[] = {
    {NullCommandHandler, NullCommandHandler},  //  0 NETWAVE_OPEN
    {NullCommandHandler, NullCommandHandler},  //  1 NETWAVE_CLOSE
    {NullCommandHandler, NullCommandHandler},  //  2 NETWAVE_READ_AT_TIME
    {NullCommandHandler, NullCommandHandler},  //  3 NETWAVE_QUERY_STATE
    {NullCommandHandler, NullCommandHandler},  //  4 NETWAVE_READ
    {TrueCommandHandler, NullCommandHandler},  //  5 NETWAVE_STREAM_RAW
};
static_assert(sizeof(kNetWaveRows) / sizeof(kNetWaveRows[0]) == kNetWaveCommandCount);

constexpr NetCommandTable kNetWaveTable = {kNetWaveRows, kNetWaveCommandCount, "NetWave"};

}  // namespace

const NetCommandTable& NetWaveCommandTable() { return kNetWaveTable; }
