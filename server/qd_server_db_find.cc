// QDServer's event-database requests that look events up by time and list days
// and ranges (5/8 to 5/12, 5/20), and the storage-system queries (5/15, 5/16,
// 5/19), which need a talker the link opened itself.
#include <string>
#include <vector>

#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_db_params.h"
#include "eventdb/event_item_list.h"
#include "eventdb/qd_database.h"
#include "protocol/db_messages.h"
#include "server/qd_server.h"
#include "server/qd_server_db_util.h"

namespace {

// The entries of a list handed out by a command (freed here).
std::vector<DbTimeEntry> TakeEntries(EventItemList* items) {
  std::vector<DbTimeEntry> entries;
  // DbBlock zeroes the command block, so a command that stores no list leaves a null pointer here.
  // That becomes an empty answer instead of a missing one.
  if (items == nullptr) return entries;
  for (const EventItem2& item : items->Items()) {
    // The cap bounds the entries of one reply, and later items are left out. It must leave the
    // loop and not the function, because the list still has to be freed below.
    if (entries.size() >= kDbMaxWireCount) break;
    DbTimeEntry e;
    e.time = QD_Time(item.time_name);
    e.media_size = item.media_size;
    e.state = static_cast<i8>(item.state);
    entries.push_back(e);
  }
  // The free call wants the address of a void pointer, so it works on a local copy. The caller's
  // own pointer is not cleared and must not be used again after this function.
  void* list = items;
  QenFreeArray(kFreeArrayEventItemList, &list);
  return entries;
}

// A request older than kDbVersionKindByte counts as 0 here whatever its byte holds. The handlers
// pass list bytes through the same rule, so a kind of 5 from such a request is looked up as kind
// 0.
u8 KindFrom(const NetMsg& request, u8 kind) { return request.Version() >= kDbVersionKindByte ? kind : 0; }

}  // namespace

u32 QDServer::OnDbFindItem(u32 link, NetMsg& request) {
  MsgDB8Req req;
  // A malformed request, a zero handle or a handle the lookup refuses ends without a reply. Past
  // the lookup, a kind that neither branch below handles is still answered, as not found with an
  // empty path.
  if (!ReadDbRequest(request, 8, &req) || req.handle == 0) return kRequestDone;
  const u8 kind = KindFrom(request, req.kind);
  uintptr_t object = 0;
  if (!file_management().LookupDb(link, req.handle, kind, &object)) return kRequestDone;
  char path[kMaxPath] = {};
  bool found = false;
  if (kind == kNetDbStorageQuery) {
    // The storage's path is answered as it came; found only when it can be read here.
    found = FindStoragePath(link, object, KindFrom(request, req.list), req.time, path, kMaxPath);
  } else if (kind == kNetDbEventFile || kind == kNetDbRecordingServer) {
    // The command writes straight into the local path array, so size has to match its length.
    NetDbCommandBlock block = DbBlock(kind, object, 1);
    auto* p = block.As<NetDbFileAtTimeParams>();
    p->list = KindFrom(request, req.list);
    p->size = kMaxPath;
    p->buffer = path;
    p->time = req.time;
    found = RunLocalDbCommand(NETDB_GET_FILE_AT_TIME, &block) != 0;
    // The reply carries path even when found is false, so text left by a failed command is wiped.
    // The storage branch differs: it keeps the path it was given although the file can't be read
    // here.
    if (!found) path[0] = '\0';
  }
  NetMsgPtr reply = BuildMsgDB8Reply(*request.Header(), found, path);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbGetItems(u32 link, NetMsg& request) {
  MsgDB8Req req;
  if (!ReadDbRequest(request, 9, &req)) return kRequestDone;
  const u8 kind = KindFrom(request, req.kind);
  uintptr_t object = 0;
  if (!file_management().LookupDb(link, req.handle, kind, &object)) return kRequestDone;
  NetDbCommandBlock info = DbBlock(kind, object, 0);
  const u8 channel_kind = static_cast<u8>(RunLocalDbCommand(NETDB_GET_CHANNEL_KIND, &info));
  // The block is built anew for each command, so nothing the previous one left in it is taken for
  // a parameter. Only the item query further down sets refresh_first to 1.
  info = DbBlock(kind, object, 0);
  const u8 channel = static_cast<u8>(RunLocalDbCommand(NETDB_GET_CHANNEL_NUMBER, &info));
  QD_Time found;
  NetDbCommandBlock block = DbBlock(kind, object, 1);
  auto* p = block.As<NetDbItemsAtTimeParams>();
  p->list = KindFrom(request, req.list);
  // The command reports the time it settled on through this pointer, so found must stay alive
  // until the reply is built.
  p->found = &found;
  p->time = req.time;
  RunLocalDbCommand(NETDB_GET_ITEMS_AT_TIME, &block);
  // The command's result is not tested: a null list simply yields a reply without entries.
  // TakeEntries also frees the list, so p->items is spent after this line.
  NetMsgPtr reply = BuildMsgDB9Reply(*request.Header(), channel_kind, channel, found, TakeEntries(p->items));
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbHasActiveRecords(u32 link, NetMsg& request) {
  MsgDB10Req req;
  if (!ReadDbRequest(request, 10, &req)) return kRequestDone;
  const u8 kind = KindFrom(request, req.kind);
  uintptr_t object = 0;
  if (!file_management().LookupDb(link, req.handle, kind, &object)) return kRequestDone;
  EventItem2 item;
  NetDbCommandBlock block = DbBlock(kind, object, 1);
  auto* p = block.As<NetDbActiveParams>();
  p->count_protected = req.count_protected;
  p->item = &item;
  // The cast makes failure codes negative: 0xFFFFFFFF becomes -1 and counts as not found, where an
  // unsigned comparison would accept it. The item is read only when this test holds; otherwise
  // zeros and an empty name are sent.
  const bool found = static_cast<i32>(RunLocalDbCommand(NETDB_HAS_ACTIVE_RECORDS, &block)) > 0;
  NetMsgPtr reply = found ? BuildMsgDB10Reply(*request.Header(), static_cast<u8>(item.state),
                                              static_cast<u8>(item.folder_kind), item.time_name)
                          : BuildMsgDB10Reply(*request.Header(), 0, 0, {});
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbGetDates(u32 link, NetMsg& request) {
  MsgDB11Req req;
  if (!ReadDbRequest(request, 11, &req)) return kRequestDone;
  const u8 kind = KindFrom(request, req.kind);
  uintptr_t object = 0;
  if (!file_management().LookupDb(link, req.handle, kind, &object)) return kRequestDone;
  NetDbCommandBlock block = DbBlock(kind, object, 1);
  auto* p = block.As<NetDbDaysAfterParams>();
  p->date = req.date;
  std::vector<u32> days;
  if (RunLocalDbCommand(NETDB_GET_DAYS_AFTER, &block) != 0 && p->days != nullptr) {
    // The values go into days before the list is released, since the reply is built after the
    // free. If the command fails or finds nothing, days stays empty and is still sent.
    days = p->days->Values();
    void* list = p->days;
    QenFreeArray(kFreeArrayU32List, &list);
  }
  NetMsgPtr reply = BuildMsgDB11Reply(*request.Header(), days);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbGetItemsInRange(u32 link, NetMsg& request) {
  MsgDB12Req req;
  if (!ReadDbRequest(request, 12, &req)) return kRequestDone;
  const u8 kind = KindFrom(request, req.kind);
  uintptr_t object = 0;
  if (!file_management().LookupDb(link, req.handle, kind, &object)) return kRequestDone;
  NetDbCommandBlock block = DbBlock(kind, object, 0);
  auto* p = block.As<NetDbRangeParams>();
  p->list = KindFrom(request, req.list);
  p->from = req.from;
  p->to = req.to;
  RunLocalDbCommand(NETDB_GET_ITEMS_IN_RANGE, &block);
  // This handler reads neither the command's result nor a total, so a wide range is answered with
  // at most kDbMaxWireCount entries and no other sign of the cut.
  NetMsgPtr reply = BuildMsgDB12Reply(*request.Header(), TakeEntries(p->items));
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbFindMedia(u32 link, NetMsg& request) {
  MsgDB20Req req;
  if (!ReadDbRequest(request, 20, &req) || req.handle == 0) return kRequestDone;
  DbMediaFacts facts;
  // The facts start as not found with the requested time echoed. Unlike the other handlers here, a
  // nonzero handle that fails the lookup, or one of another kind, therefore still gets a reply.
  facts.time = req.time;
  uintptr_t object = 0;
  if (file_management().LookupDb(link, req.handle, req.kind, &object) && req.kind == kNetDbEventFile) {
    EventItem2 item;
    // The block keeps only a raw pointer to this text, so it needs a named string that outlives
    // the command; a temporary would be gone before the command runs.
    const std::string stamp = req.time.ToText();
    NetDbCommandBlock block = DbBlock(req.kind, object, 0);
    auto* p = block.As<NetDbFindAtParams>();
    p->exact = 1;
    p->by_time_name = 1;
    p->list = req.list;
    p->low = 0;
    p->high = -1;
    p->copy = &item;
    p->time = stamp.c_str();
    // Zero is a hit here and only negative results mean no match, unlike the test for active
    // records, where zero means none.
    if (static_cast<i32>(RunLocalDbCommand(NETDB_FIND_ITEM_AT_TIME, &block)) >= 0) {
      facts.found = true;
      // Missing facts are worked out on the local copy. GetFullPath is called for its effect on
      // the item, as its result is dropped, and LoadTimeRange runs only if the frame count step
      // did not already supply a range.
      if (item.frame_count == 0 || !HasTimeRange(item)) {
        item.GetFullPath();
        item.EnsureFrameCount();
        if (!HasTimeRange(item)) item.LoadTimeRange(TRUE);
      }
      facts.frame_count = item.frame_count;
      // Without a range, start and end keep their defaults, while found and the frame count are
      // still reported.
      if (HasTimeRange(item)) {
        facts.start = QD_Time(item.start);
        facts.end = QD_Time(item.end);
      }
    }
  }
  NetMsgPtr reply = BuildMsgDB20Reply(*request.Header(), facts);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}
