// The local side of the event-database commands for recording-server databases
// (kind 150, QD_RecordingSvrDB): a table of its own, which the family's export
// takes for a local context of that kind.
#pragma once

#include <string>

#include "commands/net_command_table.h"

const NetCommandTable& NetDbRecordingSvrTable();
// The display name of a recording-server channel: the language's camera or
// audio text and the channel number.
std::string RecordingSvrChannelName(u32 channel_kind, u32 channel);
