// QDServer's log-record and file-list requests: backup, delete and merge records
// a remote client adds (4/8 to 4/10, 4/15 to 4/17), logged under the link's own
// login and peer address, and the lists of object-index files (4/5) and of log
// and log-database files (4/6).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/net_command_table.h"
#include "commands/net_log_commands.h"
#include "commands/net_other_commands.h"
#include "eventdb/event_item_list.h"
#include "protocol/session_messages.h"
#include "server/qd_server.h"

namespace {

u32 RunOther(i32 code, void* parameters) {
  NetOtherContext context{};
  return DispatchNetCommand(NetOtherCommandTable(), code, &context, false, parameters);
}

void FreeList(EventItemList* list) {
  void* pointer = list;
  QenFreeArray(4, &pointer);
}

// The number before the first `stop` of `text` from `at` (digits only; 0 when none).
u16 NumberBefore(const std::string& text, size_t at, char stop, size_t* next) {
  u32 value = 0;
  size_t i = at;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  if (value > 0xFFFF) value = 0;
  const size_t found = text.find(stop, at);
  *next = found == std::string::npos ? text.size() : found + 1;
  return static_cast<u16>(value);
}

// The time of an object-index file from its day folder ("...\2024-01-31\") and
// its name ("12-30.dat").
QD_Time ObjIdxFileTime(const EventItem2& item) {
  std::string folder = item.folder;
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const size_t slash = folder.find_last_of('\\');
  const std::string day = slash == std::string::npos ? folder : folder.substr(slash + 1);
  QD_Time t;
  size_t at = 0;
  t.wYear = NumberBefore(day, 0, '-', &at);
  t.wMonth = NumberBefore(day, at, '-', &at);
  t.wDay = NumberBefore(day, at, '\0', &at);
  t.wHour = NumberBefore(item.time_name, 0, '-', &at);
  t.wMinute = NumberBefore(item.time_name, at, '.', &at);
  return t;
}

// The camera folder of the first item: its folder without trailing
// backslashes, cut at its last backslash.
std::string CameraFolderOf(const EventItem2& item) {
  std::string folder = item.folder;
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const size_t slash = folder.find_last_of('\\');
  if (slash != std::string::npos) folder.resize(slash);
  if (folder.size() > 255) folder.resize(255);
  return folder;
}

}  // namespace

// --- 4/5 and 4/6: file lists -------------------------------------------------------------

u32 QDServer::OnObjIdxFileList(u32 link, NetMsg& request) {
  ClientRecord copy;
  const bool logged_in = GetLinkRights(link, 0, 0, &copy) > 0;
  return DoObjIdxFileList(link, request, logged_in ? &copy : nullptr);
}

u32 QDServer::DoObjIdxFileList(u32 link, NetMsg& request, const ClientRecord* record) {
  const NetMsgHeader* header = request.Header();
  SessionTimeRange asked;
  if (header == nullptr || !ReadMsgSession5Req(request, &asked)) return kRequestDone;
  NetOtherFileListParams params{};
  // The camera's own right is needed, as for opening its files.
  const i32 camera = i32{asked.camera_index} + 1;
  if (record != nullptr && record->login_state != 0 && GetLinkRights(link, 0, camera, nullptr) != 0) {
    params.camera_index = asked.camera_index;
    params.from = asked.from;
    params.to = asked.to;
    RunOther(NETOTHER_LIST_OBJECT_INDEX_FILES, &params);
  }
  std::vector<SessionObjIdxEntry> entries;
  std::string folder;
  if (params.result != nullptr && !params.result->IsEmpty()) {
    try {
      folder = CameraFolderOf(params.result->Items().front());
      for (const EventItem2& item : params.result->Items())
        entries.push_back(SessionObjIdxEntry{ObjIdxFileTime(item), item.media_size});
    } catch (...) {
      entries.clear();
    }
  }
  NetMsgPtr reply = BuildMsgSession5Reply(*header, folder, entries.data(), static_cast<u32>(entries.size()));
  if (reply) SendToLink(link, reply.release());
  FreeList(params.result);
  return kRequestDone;
}

u32 QDServer::OnLogFileList(u32 link, NetMsg& request) {
  ClientRecord copy;
  const bool logged_in = GetLinkRights(link, 0, 0, &copy) > 0;
  return DoLogFileList(link, request, logged_in ? &copy : nullptr);
}

u32 QDServer::DoLogFileList(u32 link, NetMsg& request, const ClientRecord* record) {
  const NetMsgHeader* header = request.Header();
  SessionTimeRange asked;
  if (header == nullptr || !ReadMsgSession6Req(request, &asked)) return kRequestDone;
  NetOtherFileListParams params{};
  if (record != nullptr && record->login_state != 0) {
    params.from = asked.from;
    params.to = asked.to;
    RunOther(NETOTHER_LIST_LOG_FILES, &params);
  }
  std::vector<SessionLogFileEntry> entries;
  std::string folder;
  if (params.result != nullptr && !params.result->IsEmpty()) {
    try {
      // The folder of every listed file (they share one).
      folder = params.result->Items().front().folder;
      for (const EventItem2& item : params.result->Items()) {
        if (entries.size() == 0xFFFF) break;  // the reply counts in 16 bits
        entries.push_back(SessionLogFileEntry{SessionLogFileNumber(item.time_name), item.media_size});
      }
    } catch (...) {
      entries.clear();
    }
  }
  NetMsgPtr reply = BuildMsgSession6Reply(*header, folder, entries.data(), static_cast<u32>(entries.size()));
  if (reply) SendToLink(link, reply.release());
  FreeList(params.result);
  return kRequestDone;
}

// --- 4/8 to 4/10 and 4/15 to 4/17: log records ------------------------------------------------

namespace {

// The worker of the six add-record forms (the request's code names its form).
void LogRemoteRecord(NetMsg& request, const ClientRecord* record);

}  // namespace

#define QD_ADD_RECORD_HANDLERS(outer, inner)                            \
  u32 QDServer::outer(u32 link, NetMsg& request) {                      \
    ClientRecord copy;                                                  \
    const bool logged_in = GetLinkRights(link, 0, 0, &copy) > 0;        \
    return inner(link, request, logged_in ? &copy : nullptr);           \
  }                                                                     \
  u32 QDServer::inner(u32 /*link*/, NetMsg& request, const ClientRecord* record) { \
    LogRemoteRecord(request, record);                                   \
    return kRequestDone;                                                \
  }
QD_ADD_RECORD_HANDLERS(OnAddBackupRecord, DoAddBackupRecord)
QD_ADD_RECORD_HANDLERS(OnAddDeleteRecord, DoAddDeleteRecord)
QD_ADD_RECORD_HANDLERS(OnAddMergeRecord, DoAddMergeRecord)
QD_ADD_RECORD_HANDLERS(OnAddBackupRecord2, DoAddBackupRecord2)
QD_ADD_RECORD_HANDLERS(OnAddDeleteRecord2, DoAddDeleteRecord2)
QD_ADD_RECORD_HANDLERS(OnAddMergeRecord2, DoAddMergeRecord2)
#undef QD_ADD_RECORD_HANDLERS

namespace {

void LogRemoteRecord(NetMsg& request, const ClientRecord* record) {
  // Dropped without a trace for a link that has not logged in, and for a form
  // whose lengths or camera list do not fit the message.
  if (record == nullptr || record->login_state == 0) return;
  SessionLogKind kind = SessionLogKind::kBackup;
  SessionLogRecordFields fields;
  if (!ReadSessionLogRecord(request, &kind, &fields)) return;

  // Who did it is the server's own knowledge: the logged-in user and the peer.
  char user[kUserNameMax + 1] = {};
  std::memcpy(user, record->user.user_name, kUserNameMax);
  char peer[sizeof(record->peer_address)] = {};
  std::memcpy(peer, record->peer_address, sizeof(peer) - 1);
  const std::string user_id = std::string(user) + " ( " + peer + " )";

  // The target as a text on the peer: "\\<peer>" and the part from its first
  // backslash (all of it when it has none).
  std::string target(fields.target.substr(0, kSessionMaxPathText));
  target.resize(std::strlen(target.c_str()));
  const size_t slash = target.find('\\');
  const std::string logged_target = std::string("\\\\") + peer + (slash == std::string::npos ? target : target.substr(slash));

  NetLogContext context{};  // server mode 0, no link
  switch (kind) {
    case SessionLogKind::kBackup: {
      NetLogBackupParams p{};
      p.userId = user_id.c_str();
      p.target = logged_target.c_str();
      p.dbFiles = fields.value1;
      p.objectIndexFiles = fields.value2;
      p.cameraMask = fields.camera_mask;
      p.selected = fields.times[0];
      p.start = fields.times[1];
      p.end = fields.times[2];
      DispatchNetCommand(NetLogCommandTable(), NETLOG_ADD_BACKUP, &context, false, &p);
      break;
    }
    case SessionLogKind::kDelete: {
      NetLogDeleteParams p{};
      p.userId = user_id.c_str();
      p.files = fields.value1;
      p.cameraMask = fields.camera_mask;
      p.selected = fields.times[0];
      p.start = fields.times[1];
      p.end = fields.times[2];
      DispatchNetCommand(NetLogCommandTable(), NETLOG_ADD_DELETE, &context, false, &p);
      break;
    }
    case SessionLogKind::kMerge: {
      NetLogMergeParams p{};
      p.userId = user_id.c_str();
      p.target = logged_target.c_str();
      p.audio = fields.value1;
      p.cameraMask = fields.camera_mask;
      p.selected = fields.times[0];
      p.start = fields.times[1];
      p.end = fields.times[2];
      DispatchNetCommand(NetLogCommandTable(), NETLOG_ADD_MERGE, &context, false, &p);
      break;
    }
  }
  // The result is not the client's business: the request is one-way.
}

}  // namespace
