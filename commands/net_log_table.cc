// The command table of the backup, delete and merge logs family: row i holds the local and the
// remote handler of command code i.
#include "commands/net_command_table.h"
#include "commands/net_log_commands.h"

namespace {

constexpr NetCommandRow kNetLogRows[] = {
    {NetLogCmd::AddBackupLocal, NetLogCmd::AddBackupRemote},      //  0 NETLOG_ADD_BACKUP
    {NetLogCmd::AddDeleteLocal, NetLogCmd::AddDeleteRemote},      //  1 NETLOG_ADD_DELETE
    {NetLogCmd::AddMergeLocal, NetLogCmd::AddMergeRemote},        //  2 NETLOG_ADD_MERGE
    {NetLogCmd::HasLogFilesLocal, NetLogCmd::HasLogFilesRemote},  //  3 NETLOG_HAS_LOG_FILES
    {NetLogCmd::ShowViewerLocal, NetLogCmd::ShowViewerRemote},    //  4 NETLOG_SHOW_VIEWER
    {NetLogCmd::CloseViewerLocal, NetLogCmd::CloseViewerRemote},  //  5 NETLOG_CLOSE_VIEWER
};
static_assert(sizeof(kNetLogRows) / sizeof(kNetLogRows[0]) == kNetLogCommandCount);

constexpr NetCommandTable kNetLogTable = {kNetLogRows, kNetLogCommandCount, "NetLog"};

}  // namespace

const NetCommandTable& NetLogCommandTable() { return kNetLogTable; }
