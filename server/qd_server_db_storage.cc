// The storage-system queries of remote clients (5/15 host information, 5/16
// camera information, 5/19 server list) and the storage databases (kind 99
// queries and kind 150 recording-server databases: their opens, day loads and
// media paths), answered through the link's own storage talkers. A session id
// the link did not open is refused without an answer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands/net_db_names.h"
#include "commands/net_db_recsvr.h"
#include "core/qd_file.h"
#include "eventdb/event_item_list.h"
#include "eventdb/month_days.h"
#include "eventdb/qd_recsvr_db.h"
#include "protocol/db_messages.h"
#include "protocol/db_storage_messages.h"
#include "server/qd_server.h"
#include "server/qd_server_db_util.h"
#include "server/storage_talkers.h"

namespace {

// The host-information query is repeated until it succeeds or this much time
// has passed; the request's deadline is bounded by it.
constexpr u32 kMaxNvrDeadlineMs = 60000;
// Entries and text bytes of one reply are bounded (the count field is a u16).
constexpr std::size_t kMaxReplyEntries = 0xFFFF;
constexpr std::size_t kMaxReplyText = 1u << 20;

// A 5/15 or 5/16 reply: n u16 numbers at 72, then the texts, each terminated.
NetMsgPtr BuildStorageListReply(const NetMsgHeader& request, const std::vector<u16>& numbers,
                                const std::vector<std::string>& texts) {
  std::string block;
  for (const std::string& t : texts) {
    if (block.size() + t.size() + 1 > kMaxReplyText) break;
    block.append(t.c_str(), ::strnlen(t.c_str(), t.size()));
    block.push_back('\0');
  }
  const u32 n = static_cast<u32>(std::min(numbers.size(), kMaxReplyEntries));
  const u32 size = MsgDB15Reply::kFixedSize + 2 * n + static_cast<u32>(block.size());
  u8* m = NetMsgAlloc(size);
  if (m == nullptr) return nullptr;
  NetMsgPtr owner(m);
  NetMsgHeader header;
  header.InitFromRequest(request, size);
  std::memcpy(m, &header, sizeof(header));
  const u16 count = static_cast<u16>(n);
  const u32 text_bytes = static_cast<u32>(block.size());
  std::memcpy(m + 64, &count, sizeof(count));
  std::memcpy(m + 68, &text_bytes, sizeof(text_bytes));
  for (u32 i = 0; i < n; ++i) std::memcpy(m + 72 + 2 * i, &numbers[i], 2);
  if (!block.empty()) std::memcpy(m + 72 + 2 * n, block.data(), block.size());
  return owner;
}

// The object behind a kind-99 handle: a storage query remembered for a link.
// Owned by its registry entry (type kFileManDb99), deleted by its closer.
struct DbQueryItem {
  u32 channel_kind = 0;
  i32 talker_id = -1;  // the link's own storage session (a pool token)
  u32 channel = 0;
  u32 param_byte = 0;  // the recorder host's number on the storage system
  std::string text;    // the recorder host's text
};

void DeleteQueryItem(u32 /*type*/, uintptr_t object) { delete reinterpret_cast<DbQueryItem*>(object); }

// The address text of a server record: four parts, or six when its flag says so.
std::string ServerAddressText(const StorageServerRecord& r) {
  char text[32];
  if (r.six_part == 0) {
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", r.address[0], r.address[1], r.address[2], r.address[3]);
  } else {
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d.%d.%d", r.address[0], r.address[1], r.address[2], r.address[3],
                  r.address[4], r.address[5]);
  }
  return text;
}

}  // namespace

i32 QDServer::OwnTalkerOfLink(u32 link, i32 session, bool low_byte) {
  ServerLockScope lock(this);
  if (!lock.locked()) return -1;
  i32 by_byte = -1;
  for (const TalkerLinkEntry& entry : talkers_) {
    if (entry.link != link || entry.talker_id < 0) continue;
    if (session < 0 || entry.talker_id == session) return entry.talker_id;
    if (low_byte && by_byte < 0 && (entry.talker_id & 0xFF) == (session & 0xFF)) by_byte = entry.talker_id;
  }
  return by_byte;
}

u32 QDServer::OpenStorageDb(u32 link, const DbOpenRequest& req, uintptr_t* object, std::vector<u32>* dates) {
  *object = 0;
  dates->clear();
  // A query names its session in one byte; a recording-server database runs in
  // the link's first session.
  const i32 session = req.kind == kNetDbStorageQuery ? OwnTalkerOfLink(link, req.session, true)
                                                     : OwnTalkerOfLink(link, -1, false);
  std::shared_ptr<StorageTalker> talker = session >= 0 ? GlobalTalkerMan().Find(session) : nullptr;
  if (!talker) return 0;
  const std::string host(req.name.c_str(), ::strnlen(req.name.c_str(), req.name.size()));
  if (req.kind == kNetDbStorageQuery) {
    std::unique_ptr<DbQueryItem> item(new (std::nothrow) DbQueryItem());
    if (!item) return 0;
    item->channel_kind = req.channel_kind;
    item->talker_id = session;
    item->channel = req.channel;
    item->param_byte = req.param_byte;
    item->text = host;
    if (!talker->GetDateList(item->param_byte, item->text, static_cast<i32>(item->channel), item->channel_kind != 0,
                             dates) ||
        dates->empty()) {
      return 0;
    }
    std::sort(dates->begin(), dates->end());
    file_management().SetCloser(kFileManDb99, &DeleteQueryItem);
    const u32 token = file_management().AddDb99(link, reinterpret_cast<uintptr_t>(item.get()));
    if (token == 0) return 0;
    *object = reinterpret_cast<uintptr_t>(item.release());
    return token;
  }
  // Kind 150: a recording-server database in the link's own storage session
  // (the link's user block keeps no password to log in with again).
  std::unique_ptr<QD_RecordingSvrDB> db(new (std::nothrow) QD_RecordingSvrDB());
  if (!db || !db->OpenOnTalker(talker, req.param_byte, host.c_str(), req.channel, req.channel_kind, TRUE)) return 0;
  db->SetDisplayName(DefaultChannelName(req.channel_kind, req.channel).c_str());
  const u32 token = file_management().AddDbRecordingSvr(link, reinterpret_cast<uintptr_t>(db.get()));
  if (token == 0) return 0;
  *object = reinterpret_cast<uintptr_t>(db.release());
  return token;
}

u32 QDServer::QueryStorageRecords(u32 link, NetMsg& request, const MsgDB2Req& req, uintptr_t object) {
  auto* item = reinterpret_cast<DbQueryItem*>(object);
  std::vector<DbDayEntry> entries;
  const std::string date = DateText8(req.date);
  std::shared_ptr<StorageTalker> talker;
  if (OwnTalkerOfLink(link, item->talker_id, false) == item->talker_id) talker = GlobalTalkerMan().Find(item->talker_id);
  if (talker && IsWholeDbDate(req.date) && IsValidDateText(date)) {
    const u8 version = request.Version();
    // The 305 seconds before the day belong to its view, as for the other kinds:
    // of the day before only the events after that lead-in time are taken.
    std::string lead_stamp;
    if (req.date > 19700101) {
      QD_Time lead(date + "000000000");
      lead.AddSeconds(-305);
      lead_stamp = lead.ToText();
    }
    auto take = [&](const std::string& day, const std::string& after) {
      EventItemList ordinary, repeated;
      if (!talker->GetEventList(item->param_byte, item->text, static_cast<i32>(item->channel),
                                item->channel_kind != 0, QD_Time(day + "000000000"), &ordinary, &repeated)) {
        return;
      }
      for (const EventItemList* list : {&ordinary, &repeated}) {
        for (const EventItem2& e : list->Items()) {
          if (entries.size() >= kDbMaxWireCount) return;
          if (e.time_name.compare(0, 8, day) != 0 || e.time_name <= after) continue;
          entries.push_back(DbDayEntry{
              DbTimeCode(version, e.time_name, (e.flags & kItemFlagComplete) != 0, e.folder_kind), e.media_size,
              static_cast<i8>(e.state)});
        }
      }
    };
    if (!lead_stamp.empty() && lead_stamp.compare(0, 8, date) != 0) take(lead_stamp.substr(0, 8), lead_stamp);
    take(date, std::string());
  }
  NetMsgPtr reply = BuildMsgDB2Reply(*request.Header(), static_cast<u8>(item->channel_kind),
                                     static_cast<u8>(item->channel), entries);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

bool QDServer::FindStoragePath(u32 link, uintptr_t object, u8 list, const QD_Time& time, char* path, u32 size) {
  auto* item = reinterpret_cast<DbQueryItem*>(object);
  path[0] = '\0';
  if (OwnTalkerOfLink(link, item->talker_id, false) != item->talker_id) return false;
  std::shared_ptr<StorageTalker> talker = GlobalTalkerMan().Find(item->talker_id);
  std::string found;
  if (!talker || !talker->GetEventFullPath(item->param_byte, item->text, static_cast<i32>(item->channel),
                                           item->channel_kind != 0, list == 1, time, &found)) {
    return false;
  }
  const std::size_t n = std::min<std::size_t>(found.size(), size - 1);
  std::memcpy(path, found.data(), n);
  path[n] = '\0';
  plat::FileStatus status;
  return n != 0 && QD_File::GetStatus(path, status);
}

i32 QDServer::FirstTalkerOfLink(u32 link) {
  ServerLockScope lock(this);
  if (!lock.locked()) return -1;
  for (const TalkerLinkEntry& entry : talkers_) {
    if (entry.link == link && entry.talker_id >= 0) return entry.talker_id;
  }
  return -1;
}

u32 QDServer::OnDbNvrQuery(u32 link, NetMsg& request) {
  MsgDB15Req req;
  if (!ReadDbRequest(request, 15, &req)) return kRequestDone;
  // A negative id asks in the link's own session (a link without one gets no answer).
  const i32 session = req.session < 0 ? FirstTalkerOfLink(link) : req.session;
  if (!LinkOwnsTalker(link, session)) return kRequestDone;
  auto talker = GlobalTalkerMan().Find(session);
  std::vector<NvrHostEntry> entries;
  if (talker) {
    const u32 deadline = std::min<u32>(u32{req.timeout_s} * 1000, kMaxNvrDeadlineMs);
    const auto first = std::chrono::steady_clock::now();
    while (!talker->GetHostInfo(20, &entries, true)) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
      if (spent.count() >= deadline) break;
    }
  }
  std::vector<u16> numbers;
  std::vector<std::string> texts;
  for (const NvrHostEntry& e : entries) {
    numbers.push_back(static_cast<u16>(e.number));
    texts.push_back(e.second_text);
    texts.push_back(e.first_text);
  }
  NetMsgPtr reply = BuildStorageListReply(*request.Header(), numbers, texts);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbNvrQuery2(u32 link, NetMsg& request) {
  MsgDB16Req req;
  if (!ReadDbRequest(request, 16, &req)) return kRequestDone;
  // The default form runs in the link's own session, never in another user's.
  const i32 session = req.session < 0 ? FirstTalkerOfLink(link) : req.session;
  if (!LinkOwnsTalker(link, session)) return kRequestDone;
  auto talker = GlobalTalkerMan().Find(session);
  std::vector<NvrCameraEntry> entries;
  if (talker) {
    const std::string host(req.text, ::strnlen(req.text, sizeof(req.text)));
    talker->GetCameraInfo(req.word0, host, &entries);
  }
  std::vector<u16> numbers;
  std::vector<std::string> texts;
  for (const NvrCameraEntry& e : entries) {
    numbers.push_back(static_cast<u16>(e.number));
    texts.push_back(e.name);
  }
  NetMsgPtr reply = BuildStorageListReply(*request.Header(), numbers, texts);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbStorageAddresses(u32 link, NetMsg& request) {
  MsgDB19Req req;
  if (!ReadDbRequest(request, 19, &req) || req.session < 0) return kRequestDone;
  if (!LinkOwnsTalker(link, req.session)) return kRequestDone;  // not this link's session: no answer
  auto talker = GlobalTalkerMan().Find(req.session);
  std::vector<StorageServerRecord> servers;
  if (talker) talker->GetServerList(req.list_code, &servers);
  DbServerList list;
  for (const StorageServerRecord& r : servers) {
    list.numbers.push_back(r.number);
    list.values.push_back(r.value);
    list.addresses.push_back(ServerAddressText(r));
    list.names.emplace_back(r.name, ::strnlen(r.name, sizeof(r.name)));
  }
  NetMsgPtr reply = BuildMsgDB19Reply(*request.Header(), list);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}
