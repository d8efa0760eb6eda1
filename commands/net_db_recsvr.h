// The local side of the event-database commands for recording-server databases
// (kind 150, QD_RecordingSvrDB): a table of its own, which the family's export
// takes for a local context of that kind.
#pragma once

#include <string>

#include "commands/net_command_table.h"

const NetCommandTable& NetDbRecordingSvrTable();
