// Command 0 of the event-database family: the local open, which creates the
// back end of the context's kind with its display name, and the remote open,
// which asks a server and keeps its handle, channel name, file time and days.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "client/qd_client.h"
#include "commands/free_array.h"
#include "commands/net_db_local.h"
#include "core/app_folders.h"
#include "core/clanguage.h"
#include "core/string_table.h"
#include "commands/net_db_names.h"
#include "eventdb/qd_database.h"
#include "eventdb/qd_videosvr_db.h"
#include "platform/profile.h"
#include "protocol/db_messages.h"

namespace {

// Opens an event database and leaves its handle in the context, either as a pointer to a local
// back end or as the number a server gave. NetDbOpenLocal picks the back end by the context's
// kind, opens it, names it and only then gives up ownership to the handle. NetDbOpenRemote shapes
// its request to the peer's version, waits for the reply and copies the results out. Both clear
// the handle first, so a failed open leaves it at 0.
std::string WithBackslash(std::string folder) {
  if (!folder.empty() && folder.back() != '\\') folder.push_back('\\');
  return folder;
}

// The folder of the record files: [General] "DOM", mapped to the program
// folder's host for a UNC program folder.
std::string DatabaseFolder(bool xu) {
  const std::string program = g_strProgramFolder;
  if (xu) return program;
  // Two leading backslashes mark a network path, which also decides which ini file is read.
  const bool unc = program.size() >= 2 && program[0] == '\\' && program[1] == '\\';
  std::string value = unc ? plat::GetProfileString(program + "QenLan.ini", "General", "DOM", program)
                          : plat::GetProfileString(g_strWindowsFolder + "QenMulti.ini", "General", "DOM", program);
  if (value.size() > kMaxPath) value.resize(kMaxPath);
  if (value.empty()) return program;
  if (!unc) return WithBackslash(value);
  // The search starts at index 2 to step over a drive or the leading backslashes. "D:\Rec" is cut
  // after index 2, and "Rec" is joined to the host prefix; for "\\srv\rec" the server name is
  // dropped in the same way.
  const size_t slash = value.find('\\', 2);
  if (slash == std::string::npos) return value;
  return WithBackslash(g_strUncHostPrefix + value.substr(slash + 1));
}

}  // namespace

u32 NetDbOpenLocal(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  ctx->handle = 0;
  auto* p = static_cast<NetDbOpenParams*>(parameters);
  if (p == nullptr) return 0;
  // Owns the back end until the end of the function, so each early return below deletes a
  // half-opened object.
  std::unique_ptr<QD_BasicDB> db;
  std::string name;
  const bool camera = p->channel_kind == kChannelCamera;
  switch (ctx->kind) {
    case kNetDbEventFile: {
      const bool xu = p->xu_flag != 0;
      const char* prefix = camera ? (xu ? "Backup" : "Cam") : (xu ? "BackupA" : "Aud");
      // Channel 3 gives "Cam3.db" or "Aud3.db", and with the XU flag "Backup3.db" or
      // "BackupA3.db".
      const std::string path = DatabaseFolder(xu) + prefix + std::to_string(p->channel) + ".db";
      auto* file_db = new (std::nothrow) QD_DataBase();
      db.reset(file_db);
      if (!db) return 0;
      QD_TimeRange range;
      range.start = p->from;
      range.end = p->to;
      BOOL opened = FALSE;
      // A positive window takes precedence over from and to. The indexed open needs both times;
      // with just one set, the plain open is used.
      if (p->window_ms > 0) {
        opened = file_db->OpenAllInMemory(path, p->window_ms, p->ipc);
      } else if (!p->from.IsZero() && !p->to.IsZero()) {
        opened = file_db->OpenIndexed(path, &range, p->ipc);
      } else {
        opened = file_db->Open(path, 0, p->ipc);
      }
      if (!opened) return 0;
      // Only cameras have a stored name to look up; an audio channel leaves the name empty and
      // gets the default one below.
      if (camera) {
        char key[32];
        std::snprintf(key, sizeof(key), xu ? "XU_Camera %u" : "Camera %u", p->channel);
        name = plat::GetProfileString(g_strProgramFolder + "QenLan.ini", "Naming", key, "");
        if (name.size() > kMaxPath) name.resize(kMaxPath);
      }
      break;
    }
    case kNetDbVideoServer:
    case kNetDbVideoServer3: {
      auto* video = new (std::nothrow) QD_VideoSvrDB();
      db.reset(video);
      if (!db || !video->Open(p->channel_kind, p->channel, p->folder_count, p->folders, TRUE)) return 0;
      if (camera) name = FindNameInfoName(p->folders, p->folder_count, p->channel);
      break;
    }
    case kNetDbPathList: {
      auto* list_db = new (std::nothrow) QD_DataBase();
      db.reset(list_db);
      if (!db || !list_db->OpenFromItems(p->channel, p->channel_kind, static_cast<i32>(p->path_count), p->paths,
                                    p->path_count < 5)) {
        return 0;
      }
      break;
    }
    case kNetDbFolderScan: {
      QD_TimeRange range;
      range.start = p->from;
      range.end = p->to;
      // One missing end is enough to drop the range, and the scan then gets a null range.
      const bool unset = range.start.IsZero() || range.end.IsZero();
      auto* scan_db = new (std::nothrow) QD_DataBase();
      db.reset(scan_db);
      if (!db || !scan_db->OpenFromFolders(p->channel, p->channel_kind, static_cast<i32>(p->folder_count), p->folders,
                                      unset ? nullptr : &range)) {
        return 0;
      }
      break;
    }
    default:
      // The recording-server (150) back end is not part of this build; 99,
      // 102 and 199 open nothing locally.
      return 0;
  }
  if (name.empty()) name = DefaultChannelName(p->channel_kind, p->channel);
  db->SetDisplayName(name.c_str());
  // From here the context owns the object, and NetDbCloseLocal has to delete it.
  ctx->handle = reinterpret_cast<uintptr_t>(db.release());
  return 1;
}

QDClient* RemoteDbLink(void* context) {
  auto* ctx = static_cast<NetDbContext*>(context);
  return ctx != nullptr ? QDClient::FromHandle(ctx->link) : nullptr;
}

u32 NetDbOpenRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  ctx->handle = 0;
  auto* p = static_cast<NetDbOpenParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (p == nullptr || link == nullptr) return 0;
  if (ctx->kind == kNetDbServerKind) {
    const i32 server_kind = link->GetServerKind();
    // Server kind 2 becomes context kind 1 and other values are kept. The context itself is
    // changed, so the new kind stays even if the open fails further down.
    ctx->kind = static_cast<u32>(server_kind == 2 ? 1 : server_kind);
  }
  const i32 v = link->GetPeerVersion();
  const u32 kind = ctx->kind;
  NetMsgPtr request;
  // A peer this old gets the short request, which has no field for the kind, so anything but an
  // event file is refused before sending.
  if (v < kDbVersionKindByte) {
    if (kind != kNetDbEventFile) return 0;
    request = BuildMsgDB0Req(0, static_cast<u8>(p->channel), static_cast<u8>(p->channel_kind));
  } else {
    DbOpenRequest open;
    open.channel = static_cast<u8>(p->channel);
    open.channel_kind = static_cast<u8>(p->channel_kind);
    open.kind = static_cast<u8>(kind);
    open.param_byte = static_cast<u8>(p->param_byte);
    open.window_ms = static_cast<u32>(p->window_ms);
    // The name is cut one byte short of the field, which leaves room for a terminator.
    if (p->name != nullptr) open.name.assign(p->name, ::strnlen(p->name, kDbNameField - 1));
    if (v < kDbVersionStorage) {
      if (kind != kNetDbEventFile && kind != kNetDbVideoServer) return 0;
    } else {
      if (kind > kNetDbStorageQuery && !(kind == kNetDbRecordingServer && v >= kDbVersionRecordingSvr)) return 0;
      if (kind == kNetDbStorageQuery) {
        // A storage query is tied to the link's session, so it cannot be sent while the session
        // number is negative.
        const i32 session = link->session_id();
        if (session < 0) return 0;
        open.session = static_cast<i8>(session & 0xFF);
      } else {
        open.server_flag = static_cast<u8>(p->server_flag);
        // Only the start time is sent, and has_time tells the server whether it is present.
        if (!p->from.IsZero()) {
          open.has_time = true;
          open.from = p->from;
        }
      }
    }
    request = BuildMsgDB17Req(open);
  }
  if (!request) return 0;
  DbOpenReply reply;
  bool read = false;
  if (link->SendAndWait(request.release()) == kClientSendDone) {
    u32 length = 0;
    const u8* data = link->GetReply(&length);
    if (data != nullptr) {
      const NetMsg msg(data, length);
      // The reader is chosen by the code of the reply and not by the request that was sent.
      read = msg.Code() == 0 ? ReadMsgDB0Reply(msg, &reply) : ReadMsgDB17Reply(msg, &reply);
    }
    // The reply data belongs to the link, so it has to be read into the local structure before
    // this release.
    link->ReleaseReply();
  }
  if (!read || reply.handle == 0) return 0;
  if (p->result_block != nullptr) {
    std::memcpy(p->result_block + kNetDbResultTimeOffset, &reply.file_time, 16);
    DbSetFieldText(reinterpret_cast<char*>(p->result_block + kNetDbResultNameOffset), kDbNameField, reply.name);
  }
  // At least one list is made, so a successful open gives the caller an array even when the server
  // sent no days.
  const size_t lists = std::max<size_t>(reply.day_lists.size(), 1);
  U32List* day_lists = NewDayListArray(lists);
  if (day_lists == nullptr) return 0;
  for (size_t i = 0; i < reply.day_lists.size(); ++i) {
    for (u32 day : reply.day_lists[i]) day_lists[i].Add(day);
  }
  p->day_lists = day_lists;
  ctx->handle = reply.handle;
  return 1;
}
