// QDServer's event-database requests that delete events or change their states
// (5/3 to 5/7, 5/13, 5/14, 5/18), and the announcement of such a change to the
// recorder's database program. Each finishes its request in one pass.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/net_command_table.h"
#include "commands/net_db_change.h"
#include "commands/net_db_params.h"
#include "core/app_folders.h"
#include "core/qd_lqlserver_app.h"
#include "core/qd_mutex.h"
#include "eventdb/event_item_list.h"
#include "eventdb/qd_database.h"
#include "platform/profile.h"
#include "protocol/db_messages.h"
#include "server/qd_server.h"
#include "server/qd_server_db_util.h"

namespace {

// Each handler reads the fixed part of its request, has FindChangeTarget check the database handle
// and the user's rights, and runs one local command on the object found. The 14-digit times in a
// request's entry list first pass through WireName and ResolveName, because the command needs the
// names as stored. Accepted deletions are answered with a result or with the times that were kept,
// while state changes send no reply. A request whose target is refused ends silently. When a
// command reports success, AnnounceDbChange passes on the dates concerned, though a state change
// does so only if the new state is neither of the two normal ones.
constexpr u32 kNameChars = 14;
constexpr const char* kDatabaseViewMutex = "QuendraDatabasePlayDexExFromOlna";

// The 14 characters of an entry when they are all digits (a time name's
// date and time of day); empty otherwise.
std::string WireName(const u8* at) {
  // Copies exactly 14 bytes, NULs included, so a shorter, zero-padded entry fails the digit test
  // below. The caller must already have checked that the bytes lie inside the request.
  std::string name(reinterpret_cast<const char*>(at), kNameChars);
  for (char c : name)
    if (c < '0' || c > '9') return std::string();
  return name;
}

std::string Complete(const std::string& name14, u32 channel) {
  char buf[32];
  // The remainder keeps the suffix at three digits: "20240131093000" with channel 7 becomes
  // "20240131093000007", 17 characters.
  std::snprintf(buf, sizeof(buf), "%s%03u", name14.c_str(), channel % 1000);
  return buf;
}

// The stored name of a listed event: the 14 characters completed with the
// channel number, as the recorder names its events; a database whose names end
// otherwise (a copied or generated one) is matched by the one event of that
// second in the list, when there is exactly one. The day is loaded for it.
std::string ResolveName(QD_DataBase* db, const std::string& name14, u32 channel, u32 list) {
  const std::string full = Complete(name14, channel);
  // The day has to be loaded before its list is searched. If that fails, the completed name is
  // still returned, so the caller has a name to pass on in every case.
  if (db == nullptr || !db->EnsureDateLoaded(name14.substr(0, 8), FALSE)) return full;
  const EventItemArray* items = db->GetItemList(ListForFolderKind(list));
  if (items == nullptr) return full;
  // The search relies on the list being sorted by time name. The bare 14 characters sort before
  // any longer name that begins with them, so this lands on the first event of that second.
  auto it = std::lower_bound(items->begin(), items->end(), name14,
                             [](const EventItem2* a, const std::string& n) { return a->time_name < n; });
  std::string only;
  int matches = 0;
  for (; it != items->end() && (*it)->time_name.compare(0, kNameChars, name14) == 0; ++it) {
    // An exact name wins at once, even when other events share the second.
    if ((*it)->time_name == full) return full;
    only = (*it)->time_name;
    ++matches;
  }
  // With channel 7 and a single stored name ending in 012, that stored name is returned. With two,
  // ending in 012 and 013, the choice is open and the completed name ending in 007 goes back
  // instead.
  return matches == 1 ? only : full;
}

// There is no zero padding, so the text has eight digits only for a full date number: 20240131
// gives "20240131". Both callers test the number with IsWholeDateNumber before a text is made from
// it.
std::string DateNumberToText(u32 date) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%u", date);
  return buf;
}

// Reply to 5/3.
NetMsgPtr BuildDB3Reply(const NetMsgHeader& request, i32 result) {
  u8* m = NetMsgAlloc(MsgDB3Reply::kFixedSize);
  if (m == nullptr) return nullptr;
  // Takes ownership right after the allocation, so the buffer is freed on any path that does not
  // hand it on.
  NetMsgPtr owner(m);
  std::memset(m, 0, MsgDB3Reply::kFixedSize);
  NetMsgHeader header;
  header.InitFromRequest(request, MsgDB3Reply::kFixedSize);
  std::memcpy(m, &header, sizeof(header));
  std::memcpy(m + 64, &result, sizeof(result));
  return owner;
}

// Reply to 5/4 and 5/18 (code 4): the times of the events not deleted.
NetMsgPtr BuildDB4Reply(const NetMsgHeader& request, const std::vector<QD_Time>& kept) {
  const u32 size = MsgDB4Reply::kFixedSize + static_cast<u32>(sizeof(QD_Time) * kept.size());
  u8* m = NetMsgAlloc(size);
  if (m == nullptr) return nullptr;
  NetMsgPtr owner(m);
  std::memset(m, 0, size);
  NetMsgHeader header;
  header.InitFromRequest(request, size);
  // Set after InitFromRequest, so that a 5/18 request is also answered with code 4.
  header.code = MsgDB4Req::kCode;
  std::memcpy(m, &header, sizeof(header));
  const u32 count = static_cast<u32>(kept.size());
  std::memcpy(m + 64, &count, sizeof(count));
  if (!kept.empty()) std::memcpy(m + MsgDB4Reply::kFixedSize, kept.data(), sizeof(QD_Time) * kept.size());
  return owner;
}

}  // namespace

// Fills `out` only on success. The handle is looked up together with the link and the kind, and
// anything but an event-file database is refused.
bool QDServer::FindChangeTarget(u32 link, u32 handle, u32 kind, ChangeTargetOut* out) {
  uintptr_t object = 0;
  if (!file_management().LookupDb(link, handle, kind, &object) || kind != kNetDbEventFile) return false;
  NetDbCommandBlock info = DbBlock(kind, object, 0);
  const u32 channel_kind = RunLocalDbCommand(NETDB_GET_CHANNEL_KIND, &info);
  // A fresh block for the second query, so that nothing the first one left in it is carried over.
  info = DbBlock(kind, object, 0);
  const u32 channel = RunLocalDbCommand(NETDB_GET_CHANNEL_NUMBER, &info);
  // A change needs a logged-in user with the right to the database's own channel.
  if (channel < 1 || channel > 64 || channel_kind > 1 ||
      GetLinkRights(link, channel_kind, static_cast<i32>(channel), nullptr) == 0) {
    return false;
  }
  out->object = object;
  out->kind = kind;
  out->channel_kind = channel_kind;
  out->channel = channel;
  return true;
}

// Call this after the change has been made. The dates are written before the signal, so that
// whoever reacts to it finds them in place. An empty text leaves its key untouched.
void QDServer::AnnounceDbChange(const ChangeTargetOut& target, const std::string& start, const std::string& end) {
  // The library's own object, or (a server made without the library's
  // globals) one opened by the same name for the test.
  std::unique_ptr<QD_Mutex> own;
  QD_Mutex* view = g_mtxDatabaseView;
  if (view == nullptr) {
    own = std::make_unique<QD_Mutex>(FALSE, kDatabaseViewMutex);
    view = own.get();
  }
  if (view->Lock(5)) {
    view->Unlock();  // nobody holds it: no database program to tell
    return;
  }
  const std::string file = g_strProgramFolder + "QenLan.ini";
  // The texts are digits only (dates and time names made here).
  if (!start.empty()) plat::WriteProfileString(file, "REMOTE", "DeleteStartDate", start);
  if (!end.empty()) plat::WriteProfileString(file, "REMOTE", "DeleteEndDate", end);
  SignalRecheckEvent(target.channel_kind == 1, static_cast<i32>(target.channel));
}

u32 QDServer::OnDbRemoveUpTo(u32 link, NetMsg& request) {
  MsgDB3Req req;
  if (!ReadDbRequest(request, MsgDB3Req::kCode, &req)) return kRequestDone;
  // Requests below this version carry no usable kind, so 0 stands in, as in OnDbOpen.
  const u32 kind = request.Version() >= kDbVersionKindByte ? req.kind : 0;
  ChangeTargetOut target;
  if (!FindChangeTarget(link, req.handle, kind, &target)) return kRequestDone;  // no reply
  // A date that is not whole runs no command but is still answered, with the result 0.
  i32 r = 0;
  if (IsWholeDateNumber(req.date)) {
    NetDbCommandBlock block = DbBlock(kind, target.object, 1);
    auto* p = block.As<NetDbDeleteUpToParams>();
    p->with_media = req.with_media;
    p->date = req.date;
    // The list byte is signed: 0xFF arrives as -1, not 255.
    p->list = static_cast<i32>(static_cast<i8>(req.list));
    r = static_cast<i32>(RunLocalDbCommand(NETDB_DELETE_UP_TO, &block));
  }
  NetMsgPtr reply = BuildDB3Reply(*request.Header(), r);
  if (reply) SendToLink(link, reply.release());
  if (r > 0) AnnounceDbChange(target, DateNumberToText(req.date), DateNumberToText(req.date));
  return kRequestDone;
}

u32 QDServer::RemoveListed(u32 link, NetMsg& request, u32 handle, u32 kind, u32 with_media, u32 count, u32 entries_at,
                           u32 entry_bytes) {
  // The product is formed in 64 bits because the count comes from the client: 400,000,000 entries
  // of 14 bytes make 5,600,000,000, which would wrap in 32 bits and could pass the test.
  if (entries_at + static_cast<u64>(count) * entry_bytes > request.Extent()) return kRequestDone;  // short: dropped
  ChangeTargetOut target;
  if (!FindChangeTarget(link, handle, kind, &target)) return kRequestDone;
  const u8* data = request.Data();
  // The array below only points to the items this list holds, so the list must outlive it.
  EventItemList list;
  EventItemArray array;
  std::string start, end;
  for (u32 i = 0; i < count; ++i) {
    const u8* at = data + entries_at + entry_bytes * i;
    EventItem2* item = list.AddNew(nullptr);
    const std::string name = WireName(at);
    // An entry that is not a time name matches nothing and stays listed.
    if (entry_bytes == 15) item->folder_kind = static_cast<u32>(static_cast<i32>(static_cast<i8>(at[14])));
    // The folder kind must be set by now, since ResolveName picks the list to search by it.
    // Entries of 14 bytes leave it at the item's initial value.
    item->time_name = name.empty() ? std::string("x")
                                   : ResolveName(reinterpret_cast<QD_DataBase*>(target.object), name,
                                                 target.channel, item->folder_kind);
    if (!name.empty()) {
      if (start.empty()) start = item->time_name;
      if (end.empty() || item->time_name > end) end = item->time_name;
    }
  }
  for (int i = 0; i < list.GetCount(); ++i) array.Add(list.GetAt(i));
  NetDbCommandBlock block = DbBlock(kind, target.object, 1);
  auto* p = block.As<NetDbDeleteItemsParams>();
  p->with_media = with_media;
  p->items = &array;
  // Capped at the count, so that the unsigned `count - r` below cannot wrap: 5 entries with 3
  // deleted leave 2.
  const u32 r = std::min(RunLocalDbCommand(NETDB_DELETE_ITEMS, &block), count);
  // What stayed in the array was not deleted.
  std::vector<QD_Time> kept;
  for (const EventItem2* e : array) {
    if (kept.size() >= count - r) break;
    QD_Time t;
    // Only a full 17-character name is converted. Any other, the "x" placeholder included, is
    // reported as a default QD_Time, which keeps its place in the count.
    if (e->time_name.size() == 17) t.FromText(e->time_name);
    kept.push_back(t);
  }
  // Fills up with default times if the array held fewer items, so the reply lists exactly `count -
  // r` times.
  kept.resize(count - r);
  NetMsgPtr reply = BuildDB4Reply(*request.Header(), kept);
  if (reply) SendToLink(link, reply.release());
  if (r > 0) AnnounceDbChange(target, start, end);
  return kRequestDone;
}

u32 QDServer::OnDbRemoveItems(u32 link, NetMsg& request) {
  MsgDB4Req req;
  if (!ReadDbRequest(request, MsgDB4Req::kCode, &req)) return kRequestDone;
  const u32 kind = request.Version() >= kDbVersionKindByte ? req.kind : 0;
  return RemoveListed(link, request, req.handle, kind, req.with_media, req.count, MsgDB4Req::kFixedSize, kNameChars);
}

u32 QDServer::OnDbRemoveItems2(u32 link, NetMsg& request) {
  MsgDB18Req req;
  if (!ReadDbRequest(request, MsgDB18Req::kCode, &req)) return kRequestDone;
  // The entry size must match the sender's version: newer peers add a list byte after the 14
  // digits, and a wrong size would misread every entry after the first.
  const u32 entry = request.Version() >= kDbVersionListDigit ? 15 : kNameChars;
  return RemoveListed(link, request, req.handle, req.kind, req.with_media, req.count, MsgDB18Req::kFixedSize, entry);
}

// Shared by 5/5 and 5/14, which differ in where the name and the range lie. A negative
// `folder_kind` means the request does not tell, and the item keeps its initial value.
u32 QDServer::UpdateOne(u32 link, NetMsg& request, u32 handle, u32 kind, u32 name_at, u32 range_at, i32 folder_kind) {
  const u8* data = request.Data();
  const bool has_range = data[67] != 0;
  // The range takes 22 bytes: the 3 milliseconds digits that complete the start, then up to 19
  // characters for the end.
  if (has_range && range_at + 22 > request.Extent()) return kRequestDone;  // the range is not there: dropped
  ChangeTargetOut target;
  if (!FindChangeTarget(link, handle, kind, &target)) return kRequestDone;
  EventItem2 item;
  // Sign extension turns a negative byte into a huge unsigned value (0xFF becomes 4294967295),
  // which the upper limit below then rejects.
  item.state = static_cast<u32>(static_cast<i32>(static_cast<i8>(data[64])));
  const char* name = reinterpret_cast<const char*>(data + name_at);
  // The name may fill its whole field without a terminator, so its length is bounded by the field.
  item.time_name.assign(name, ::strnlen(name, kDbEventNameField));
  if (item.time_name.size() < 8 || item.state > kEventProtectedDamaged) return kRequestDone;
  for (char c : item.time_name)
    if (c < '0' || c > '9') return kRequestDone;
  if (folder_kind >= 0) item.folder_kind = static_cast<u32>(folder_kind);
  // The start reuses the first 14 characters of the name: "20240131093000" with "250" gives
  // "20240131093000250". For a shorter name, such as a bare date, the range is ignored.
  if (has_range && item.time_name.size() >= kNameChars) {
    const char* x = reinterpret_cast<const char*>(data + range_at);
    item.start = item.time_name.substr(0, kNameChars) + std::string(x, 3);
    item.end.assign(x + 3, ::strnlen(x + 3, 19));
    item.UpdateDuration();
  }
  NetDbCommandBlock block = DbBlock(kind, target.object, 1);
  auto* p = block.As<NetDbSetItemParams>();
  p->write = data[65];
  p->force = data[66];
  // The request gives no position in a list, only the event's name.
  p->index = -1;
  p->item = &item;
  const u32 r = RunLocalDbCommand(NETDB_SET_ITEM, &block);
  if (r != 0 && item.state != kEventNormal && item.state != kEventNormal2) {
    const std::string day = item.time_name.substr(0, 8);
    AnnounceDbChange(target, day, day);
  }
  return kRequestDone;
}

u32 QDServer::OnDbUpdateItems(u32 link, NetMsg& request) {
  MsgDB5Req req;
  if (!ReadDbRequest(request, MsgDB5Req::kCode, &req)) return kRequestDone;
  return UpdateOne(link, request, req.handle, kNetDbEventFile, 68, MsgDB5Req::kFixedSize, -1);
}

u32 QDServer::OnDbUpdateItems2(u32 link, NetMsg& request) {
  MsgDB14Req req;
  if (!ReadDbRequest(request, MsgDB14Req::kCode, &req)) return kRequestDone;
  // The flag is always passed as 0 or 1, never -1, so the folder kind is set in both cases.
  return UpdateOne(link, request, req.handle, req.kind, 72, MsgDB14Req::kFixedSize, req.repeated_hour != 0 ? 1 : 0);
}

u32 QDServer::OnDbSetDayState(u32 link, NetMsg& request) {
  MsgDB6Req req;
  if (!ReadDbRequest(request, MsgDB6Req::kCode, &req)) return kRequestDone;
  const bool v5 = request.Version() >= kDbVersionKindByte;
  const u32 kind = v5 ? req.kind : 0;
  ChangeTargetOut target;
  if (!FindChangeTarget(link, req.handle, kind, &target)) return kRequestDone;
  if (!IsWholeDateNumber(req.date)) return kRequestDone;
  NetDbCommandBlock block = DbBlock(kind, target.object, 1);
  auto* p = block.As<NetDbSetDayStateParams>();
  p->write = req.word0;
  p->date = req.date;
  p->state = req.state;
  // Older requests name no list and get list 0.
  p->list = v5 ? static_cast<u32>(static_cast<i32>(req.list)) : 0;
  const u32 r = RunLocalDbCommand(NETDB_SET_DAY_STATE, &block);
  if (r != 0 && req.state != kEventNormal && req.state != kEventNormal2) {
    AnnounceDbChange(target, DateNumberToText(req.date), DateNumberToText(req.date));
  }
  return kRequestDone;
}

u32 QDServer::SetListedState(u32 link, NetMsg& request, u32 handle, u32 kind, u32 count, u32 entries_at) {
  if (entries_at + static_cast<u64>(count) * kNameChars > request.Extent()) return kRequestDone;
  ChangeTargetOut target;
  if (!FindChangeTarget(link, handle, kind, &target)) return kRequestDone;
  const u8* data = request.Data();
  const u32 state = data[64];
  EventItemList list;
  for (u32 i = 0; i < count; ++i) {
    const std::string name = WireName(data + entries_at + kNameChars * i);
    // Unlike in RemoveListed, no placeholder is needed, since no reply has to account for each
    // entry.
    if (name.empty()) continue;  // not a time name: names no event
    EventItem2* item = list.AddNew(nullptr);
    // These entries have no list byte, so names are looked up in the list for folder kind 0.
    item->time_name = ResolveName(reinterpret_cast<QD_DataBase*>(target.object), name, target.channel, 0);
    item->state = state;
  }
  EventItemArray array;
  for (int i = 0; i < list.GetCount(); ++i) array.Add(list.GetAt(i));
  NetDbCommandBlock block = DbBlock(kind, target.object, 1);
  auto* p = block.As<NetDbSetItemsStateParams>();
  p->write = data[65];
  p->state = state;
  p->items = &array;
  // With no usable entry the command is not run, and the 0 also keeps the code below from asking
  // an empty list for its first item.
  const u32 r = list.IsEmpty() ? 0 : RunLocalDbCommand(NETDB_SET_ITEMS_STATE, &block);
  if (r != 0 && state != kEventNormal && state != kEventNormal2) {
    AnnounceDbChange(target, list.GetAt(0)->time_name.substr(0, 8),
                     list.GetAt(list.GetCount() - 1)->time_name.substr(0, 8));
  }
  return kRequestDone;
}

u32 QDServer::OnDbSetItemsState(u32 link, NetMsg& request) {
  MsgDB7Req req;
  if (!ReadDbRequest(request, MsgDB7Req::kCode, &req)) return kRequestDone;
  return SetListedState(link, request, req.handle, kNetDbEventFile, req.count, MsgDB7Req::kFixedSize);
}

u32 QDServer::OnDbSetItemsState2(u32 link, NetMsg& request) {
  MsgDB13Req req;
  if (!ReadDbRequest(request, MsgDB13Req::kCode, &req)) return kRequestDone;
  return SetListedState(link, request, req.handle, req.kind, req.count, MsgDB13Req::kFixedSize);
}
