// What the local and remote event-database handlers share: the database of a
// local context, date texts and the link of a remote context.
#pragma once

#include <string>

#include "commands/net_command_table.h"
#include "commands/net_db_params.h"

class QD_DataBase;
class QDClient;

// The QD_DataBase of a kind-0 context with a handle (refreshed first when
// `refresh` and the context asks for it); null otherwise.
QD_DataBase* LocalEventDb(void* context, bool refresh);
// "%08d" of a date number.
std::string DateText8(u32 date);
// The live client link of a remote context, null when the context's link word
// names no link of this process.
QDClient* RemoteDbLink(void* context);

// Video-server databases (kinds 1 and 3, commands/net_db_videosvr_local.cc):
// whether the context is of such a kind, and the local side of the commands
// that refresh, load days, list days and read facts of one.
bool IsVideoSvrContext(void* context);
u32 NetDbVideoSvrCommand(i32 code, void* context, void* parameters);
// The commands that find and change events (commands/net_db_videosvr_find.cc).
u32 NetDbVideoSvrFindCommand(i32 code, void* context, void* parameters);
