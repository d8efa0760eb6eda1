// The log commands: a record appended to this machine's year file, or sent one-way
// to a recorder in the form its protocol version reads; the has-log-files test;
// the viewer commands, which fail until the log viewers exist.
#include "commands/net_log_commands.h"
#include "commands/net_log_viewers.h"

#include "client/qd_basic_client.h"
#include "commands/net_command_table.h"
#include "media/log_files.h"
#include "protocol/session_messages.h"

namespace {

BOOL AppendLocal(LogKind kind, void* context, const LogAction& action) {
  return AppendLogAction(kind, NetLogServerMode(static_cast<NetLogContext*>(context)), action);
}

// Sends the record one-way to the context's link: 1 exactly when sent.
u32 SendRecord(void* context, SessionLogKind kind, const SessionLogRecordFields& fields) {
  auto* log = static_cast<NetLogContext*>(context);
  QDBasicClient* link = log != nullptr ? log->link : nullptr;
  if (link == nullptr) return 0;
  if (link->GetServerKind() != 0) return 0;  // a storage-system link keeps no logs
  const i32 version = link->GetPeerVersion();
  NetMsgPtr request = BuildSessionLogRecord(kind, static_cast<u8>(version < 0 ? 0 : version > 255 ? 255 : version),
                                            fields);
  if (!request) return 0;  // no target, a peer too old for the kind, or no memory
  return link->SendAndWait(request.release()) == kClientSendDone ? 1 : 0;
}

std::string_view TextOf(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

}  // namespace

namespace NetLogCmd {

u32 AddBackupLocal(void* context, void* parameters) {
  auto* p = static_cast<NetLogBackupParams*>(parameters);
  if (p == nullptr) return 0;
  LogAction action;
  action.userId = p->userId;
  action.target = p->target;
  action.value1 = p->dbFiles;
  action.value2 = p->objectIndexFiles;
  action.cameraMask = p->cameraMask;
  action.selected = p->selected;
  action.start = p->start;
  action.end = p->end;
  return AppendLocal(LogKind::kBackup, context, action);
}

u32 AddDeleteLocal(void* context, void* parameters) {
  auto* p = static_cast<NetLogDeleteParams*>(parameters);
  if (p == nullptr) return 0;
  LogAction action;
  action.userId = p->userId;
  action.value1 = p->files;
  action.cameraMask = p->cameraMask;
  action.selected = p->selected;
  action.start = p->start;
  action.end = p->end;
  return AppendLocal(LogKind::kDelete, context, action);
}

u32 AddMergeLocal(void* context, void* parameters) {
  auto* p = static_cast<NetLogMergeParams*>(parameters);
  if (p == nullptr) return 0;
  LogAction action;
  action.userId = p->userId;
  action.target = p->target;
  action.value1 = p->audio;
  action.cameraMask = p->cameraMask;
  action.selected = p->selected;
  action.start = p->start;
  action.end = p->end;
  return AppendLocal(LogKind::kMerge, context, action);
}

u32 AddBackupRemote(void* context, void* parameters) {
  auto* p = static_cast<NetLogBackupParams*>(parameters);
  if (p == nullptr) return 0;
  SessionLogRecordFields fields;
  fields.target = TextOf(p->target);
  fields.value1 = p->dbFiles;
  fields.value2 = p->objectIndexFiles;
  fields.camera_mask = p->cameraMask;
  fields.times[0] = p->selected;
  fields.times[1] = p->start;
  fields.times[2] = p->end;
  return SendRecord(context, SessionLogKind::kBackup, fields);
}

u32 AddDeleteRemote(void* context, void* parameters) {
  auto* p = static_cast<NetLogDeleteParams*>(parameters);
  if (p == nullptr) return 0;
  SessionLogRecordFields fields;
  fields.value1 = p->files;
  fields.camera_mask = p->cameraMask;
  fields.times[0] = p->selected;
  fields.times[1] = p->start;
  fields.times[2] = p->end;
  return SendRecord(context, SessionLogKind::kDelete, fields);
}

u32 AddMergeRemote(void* context, void* parameters) {
  auto* p = static_cast<NetLogMergeParams*>(parameters);
  if (p == nullptr) return 0;
  SessionLogRecordFields fields;
  fields.target = TextOf(p->target);
  fields.value1 = p->audio;
  fields.camera_mask = p->cameraMask;
  fields.times[0] = p->selected;
  fields.times[1] = p->start;
  fields.times[2] = p->end;
  return SendRecord(context, SessionLogKind::kMerge, fields);
}

// Commands 3 to 5 act on this machine on both sides.
u32 HasLogFilesRemote(void* context, void* parameters) {
  auto* p = static_cast<NetLogHasFilesParams*>(parameters);
  if (p == nullptr) return 0;
  return LogFilesExist(static_cast<int>(p->kind), NetLogServerMode(static_cast<NetLogContext*>(context)));
}
u32 HasLogFilesLocal(void* context, void* parameters) { return HasLogFilesRemote(context, parameters); }

// The log viewers are windows of the dialog layer, reached through its hooks;
// without the layer no viewer can be made, which the command reports as its
// creation failing.
u32 ShowViewerRemote(void* context, void* parameters) {
  auto* p = static_cast<NetLogShowViewerParams*>(parameters);
  if (p == nullptr) return 0;
  const u32 folder = NetLogServerMode(static_cast<NetLogContext*>(context));
  const NetLogViewerHooks* hooks = GetNetLogViewerHooks();
  if (p->modal != 0) return hooks != nullptr && hooks->run_modal(p->parent, static_cast<int>(p->kind), folder) ? 1 : 0;
  p->viewer = nullptr;
  if (hooks == nullptr) return 0;
  void* viewer = hooks->create_child(p->parent, static_cast<int>(p->kind), folder);
  if (viewer == nullptr) return 0;
  p->viewer = viewer;
  return 1;
}
u32 ShowViewerLocal(void* context, void* parameters) { return ShowViewerRemote(context, parameters); }

// The word is cleared first, then the viewer it held is destroyed; a value that is
// not a viewer of this library is left alone.
u32 CloseViewerRemote(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetLogCloseViewerParams*>(parameters);
  if (p == nullptr || p->viewer == nullptr) return 1;
  void* viewer = p->viewer;
  p->viewer = nullptr;
  const NetLogViewerHooks* hooks = GetNetLogViewerHooks();
  if (hooks != nullptr) hooks->destroy_child(viewer);
  return 1;
}
u32 CloseViewerLocal(void* context, void* parameters) { return CloseViewerRemote(context, parameters); }

}  // namespace NetLogCmd
