// QDServer's event-database requests that open and close databases and load a
// day's events (5/0, 5/17, 5/1, 5/2): each runs the local database command and
// answers in one pass. Handles are registry tokens owned by the link.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_db_params.h"
#include "eventdb/event_item_list.h"
#include "eventdb/month_days.h"
#include "eventdb/qd_database.h"
#include "protocol/db_messages.h"
#include "server/qd_server.h"
#include "server/qd_server_db_util.h"

namespace {

// The days, name and file time of a just-opened local database.
struct OpenFacts {
  std::vector<u32> days;
  std::string name;
  QD_Time file_time;
};

OpenFacts FactsOf(u32 kind, uintptr_t object) {
  OpenFacts facts;
  NetDbCommandBlock block = DbBlock(kind, object, 0);
  auto* days = block.As<NetDbRecordedDaysParams>();
  const u32 n = RunLocalDbCommand(NETDB_GET_RECORDED_DAYS, &block);
  if (days->days != nullptr) {
    facts.days.assign(days->days, days->days + n);
    void* array = days->days;
    QenFreeArray(kFreeArrayU32, &array);
  }
  block = DbBlock(kind, object, 0);
  if (RunLocalDbCommand(NETDB_GET_NAME, &block) != 0 && block.As<NetDbTextParams>()->text != nullptr) {
    facts.name = block.As<NetDbTextParams>()->text;
  }
  block = DbBlock(kind, object, 0);
  if (RunLocalDbCommand(NETDB_GET_FILE_TIME, &block) != 0) facts.file_time = block.As<NetDbFileTimeParams>()->time;
  return facts;
}

// Runs the local open and registers the object for the link; the token, 0
// when nothing was opened (the object is then closed again).
u32 OpenAndRegister(QD_FileManagement& registry, u32 link, NetDbCommandBlock* block) {
  if (RunLocalDbCommand(NETDB_OPEN, block) == 0 || block->context.handle == 0) return 0;
  const uintptr_t object = block->context.handle;
  const u32 token = registry.AddDb(link, object, block->context.kind);
  if (token == 0) {
    NetDbCommandBlock close = DbBlock(block->context.kind, object, 0);
    RunLocalDbCommand(NETDB_CLOSE, &close);
  }
  return token;
}

}  // namespace

u32 QDServer::OnDbOpen(u32 link, NetMsg& request) {
  MsgDB0Req req;
  if (!ReadDbRequest(request, 0, &req)) return kRequestDone;
  CloseHandlesOfGoneLinks();
  const u32 rights = GetLinkRights(link, req.channel_kind, req.channel, nullptr);
  u32 kind = request.Version() >= kDbVersionKindByte ? req.kind : 0;
  if (kind == kNetDbServerKind) kind = kNetDbEventFile;
  u32 token = 0;
  uintptr_t object = 0;
  // Only the kinds a peer can name without local pointers open remotely.
  if (rights != 0 && IsRemoteOpenKind(kind) && (storage_mode_ == 0 || kind != kNetDbEventFile) &&
      kind != kNetDbStorageQuery && req.channel >= 1 && req.channel <= 64 && req.channel_kind <= 1) {
    NetDbCommandBlock block = DbBlock(kind, 0, 0);
    auto* open = block.As<NetDbOpenParams>();
    open->channel_kind = req.channel_kind;
    open->channel = req.channel;
    open->ipc = ipc_;
    token = OpenAndRegister(file_management(), link, &block);
    object = block.context.handle;
  }
  NetMsgPtr reply;
  if (token != 0) {
    const OpenFacts facts = FactsOf(kind, object);
    reply = BuildMsgDB0Reply(*request.Header(), token, facts.days, facts.name, facts.file_time);
  }
  if (!reply) reply = BuildMsgDB0Reply(*request.Header(), 0, {}, {}, QD_Time());
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbOpen2(u32 link, NetMsg& request) {
  DbOpenRequest req;
  if (!CheckDbRequest(request) || !ReadMsgDB17Req(request, &req)) return kRequestDone;
  CloseHandlesOfGoneLinks();
  const u32 kind = req.kind == kNetDbServerKind ? u32{kNetDbEventFile} : u32{req.kind};
  // The kinds opened for one channel check that channel's rights.
  const bool camera_kind = kind == kNetDbEventFile || kind == kNetDbVideoServer || kind == kNetDbVideoServer3;
  const u32 rights = camera_kind ? GetLinkRights(link, req.channel_kind, req.channel, nullptr)
                                 : GetLinkRights(link, 0, 0, nullptr);
  u32 token = 0;
  uintptr_t object = 0;
  const bool channel_ok = req.channel >= 1 && req.channel <= 64 && req.channel_kind <= 1;
  // The storage kinds open in the link's own storage session.
  const bool storage_kind = kind == kNetDbStorageQuery || kind == kNetDbRecordingServer;
  std::vector<u32> storage_dates;
  if (rights != 0 && channel_ok && storage_kind) {
    token = OpenStorageDb(link, req, &object, &storage_dates);
  } else if (rights != 0 && channel_ok && IsRemoteOpenKind(kind) && !storage_kind &&
             (storage_mode_ == 0 || kind != kNetDbEventFile)) {
    NetDbCommandBlock block = DbBlock(kind, 0, 0);
    auto* open = block.As<NetDbOpenParams>();
    open->channel_kind = req.channel_kind;
    open->channel = req.channel;
    open->param_byte = req.param_byte;
    // The window travels as its low 32 bits; it is a length, so it is taken
    // unsigned (a sign-extended window of 2^31 ms or more would turn negative
    // and open another range).
    open->window_ms = static_cast<i64>(req.window_ms);
    open->name = req.name.c_str();
    open->ipc = ipc_;
    token = OpenAndRegister(file_management(), link, &block);
    object = block.context.handle;
    if (token != 0 && kind == kNetDbEventFile && req.channel_kind == kChannelCamera &&
        (req.server_flag != 0 || req.window_ms != 0) && host() != nullptr) {
      auto* db = reinterpret_cast<QD_DataBase*>(object);
      if (db->single_file_item() == nullptr &&
          host()->OnDbOpen(req.channel, req.has_time ? static_cast<void*>(&req.from) : nullptr) != FALSE) {
        PreciseSleep(250);
        db->Update(db->GetFromText());
      }
    }
  }
  NetMsgPtr reply;
  if (token != 0 && kind == kNetDbStorageQuery) {
    reply = BuildMsgDB17Reply(*request.Header(), token, storage_dates, std::string_view(""), QD_Time());
  } else if (token != 0) {
    const OpenFacts facts = FactsOf(kind, object);
    reply = BuildMsgDB17Reply(*request.Header(), token, facts.days, facts.name, facts.file_time);
  }
  if (!reply) reply = BuildMsgDB17Reply(*request.Header(), 0, {}, {}, QD_Time());
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbRelease(u32 link, NetMsg& request) {
  MsgDB1Req req;
  if (!ReadDbRequest(request, 1, &req)) return kRequestDone;
  const u32 kind = request.Version() >= kDbVersionKindByte ? req.kind : 0;
  file_management().Close(link, req.handle, FileManEntry::TypeOfDbKind(kind));
  return kRequestDone;
}

u32 QDServer::OnDbQueryRecords(u32 link, NetMsg& request) {
  MsgDB2Req req;
  if (!ReadDbRequest(request, 2, &req)) return kRequestDone;
  uintptr_t object = 0;
  const bool served_kind = req.kind == kNetDbEventFile || req.kind == kNetDbVideoServer ||
                           req.kind == kNetDbVideoServer3 || req.kind == kNetDbRecordingServer ||
                           req.kind == kNetDbStorageQuery;
  if (!file_management().LookupDb(link, req.handle, req.kind, &object) || !served_kind) {
    return kRequestDone;  // not the link's database: no reply
  }
  if (req.kind == kNetDbStorageQuery) return QueryStorageRecords(link, request, req, object);
  u8 channel_kind = 0, channel = 0;
  std::vector<DbDayEntry> entries;
  const std::string date = DateText8(req.date);
  if (IsWholeDbDate(req.date) && IsValidDateText(date)) {
    NetDbCommandBlock info = DbBlock(req.kind, object, 0);
    channel_kind = static_cast<u8>(RunLocalDbCommand(NETDB_GET_CHANNEL_KIND, &info));
    info = DbBlock(req.kind, object, 0);
    channel = static_cast<u8>(RunLocalDbCommand(NETDB_GET_CHANNEL_NUMBER, &info));
    const u8 version = request.Version();
    // The day and the 305 seconds before it: one load of the two days (a range
    // load when the lead-in starts the day before), then the lead-in events and
    // the day's events, each from list 0 and then list 1.
    std::string lead_day = date, lead_stamp;
    if (req.date > 19700101) {
      QD_Time lead(date + "000000000");
      lead.AddSeconds(-305);
      lead_stamp = lead.ToText();
      lead_day = lead_stamp.substr(0, 8);
    }
    NetDbCommandBlock block = DbBlock(req.kind, object, 0);
    auto* load = block.As<NetDbLoadDateParams>();
    load->force = req.force;
    load->from_date = static_cast<u32>(DateTextNumber(lead_day));
    load->to_date = lead_day != date ? req.date : 0;
    if (RunLocalDbCommand(NETDB_LOAD_DATE, &block) != 0) {
      auto take = [&](const std::string& day, const std::string& after) {
        for (void* list : {load->list0, load->list1}) {
          const auto* items = static_cast<const EventItemArray*>(list);
          if (items == nullptr) continue;
          for (const EventItem2* item : *items) {
            if (entries.size() >= kDbMaxWireCount) return;
            if (item->time_name.compare(0, 8, day) != 0 || item->time_name <= after) continue;
            entries.push_back(DbDayEntry{
                DbTimeCode(version, item->time_name, (item->flags & kItemFlagComplete) != 0, item->folder_kind),
                item->media_size, static_cast<i8>(item->state)});
          }
        }
      };
      if (lead_day != date) take(lead_day, lead_stamp);
      take(date, std::string());
    }
  }
  NetMsgPtr reply = BuildMsgDB2Reply(*request.Header(), channel_kind, channel, entries);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

bool QDServer::LinkOwnsTalker(u32 link, i32 talker_id) {
  if (talker_id < 0) return false;
  ServerLockScope lock(this);
  if (!lock.locked()) return false;
  for (const TalkerLinkEntry& entry : talkers_) {
    if (entry.link == link && entry.talker_id == talker_id) return true;
  }
  return false;
}
