// The remote side of the event-database commands: each builds its category-5
// request, sends it over the context's link, reads the checked reply and hands
// out new result lists (EventItemList, U32List) that the caller frees.
#include <cstring>
#include <memory>
#include <string>

#include "client/qd_client.h"
#include "commands/free_array.h"
#include "commands/net_db_local.h"
#include "eventdb/event_item_list.h"
#include "protocol/db_messages.h"

namespace {

// Sends the request and hands the checked view of the reply to `read` (under
// the link lock); whether a reply came and `read` accepted it.
template <typename Read>
bool Exchange(QDClient* link, NetMsgPtr request, Read read) {
  if (!request) return false;
  if (link->SendAndWait(request.release()) != kClientSendDone) return false;
  u32 length = 0;
  const u8* data = link->GetReply(&length);
  bool ok = false;
  if (data != nullptr) ok = read(NetMsg(data, length));
  link->ReleaseReply();
  return ok;
}

// A remote event by the family's rule.
void FillRemoteItem(EventItem2* item, QDClient* link, const std::string& time_name, i8 state, u32 media_type,
                    u32 list, u32 media_size) {
  item->Clear();
  item->state = static_cast<u32>(static_cast<i32>(state));
  item->media_type = media_type;
  item->folder_kind = list;
  item->codec_type = 0;
  item->SetFromLink(link->link_handle());
  item->media_size = media_size;
  item->host = link->host_text();
  item->time_name = time_name;
}

EventItemList* ItemsOf(QDClient* link, const std::vector<DbTimeEntry>& entries, u32 media_type, u32 list) {
  if (entries.empty()) return nullptr;
  EventItemList* items = NewEventItemList();
  if (items == nullptr) return nullptr;
  for (const DbTimeEntry& e : entries) {
    FillRemoteItem(items->AddNew(nullptr), link, e.time.ToText(), e.state, media_type, list, e.media_size);
  }
  return items;
}

}  // namespace

u32 NetDbCloseRemote(void* context, void* /*parameters*/) {
  auto* ctx = static_cast<NetDbContext*>(context);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr) return 0;
  NetMsgPtr request = BuildMsgDB1Req(static_cast<u32>(ctx->handle), static_cast<u8>(ctx->kind));
  if (!request) return 0;
  ctx->handle = 0;
  return link->SendAndWait(request.release()) == kClientSendDone ? 1 : 0;
}

u32 NetDbLoadDateRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbLoadDateParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr) return 0;
  if (ctx->kind == kNetDbStorageQuery && link->GetPeerVersion() < kDbVersionStorage) return 0;
  DbDayReply reply;
  if (!Exchange(link, BuildMsgDB2Req(p->from_date, static_cast<u32>(ctx->handle), static_cast<u8>(ctx->kind),
                                     static_cast<u8>(p->force)),
                [&](const NetMsg& msg) { return ReadMsgDB2Reply(msg, &reply); }) ||
      reply.entries.empty()) {
    return 0;
  }
  std::unique_ptr<EventItemList> lists[2] = {std::unique_ptr<EventItemList>(NewEventItemList()),
                                             std::unique_ptr<EventItemList>(NewEventItemList())};
  if (!lists[0] || !lists[1]) return 0;
  const u32 media_type = reply.channel_kind == 0 ? 0 : 1;
  for (const DbDecodedTime& t : DecodeDbTimeCodes(p->from_date, reply.channel, reply.entries)) {
    const DbDayEntry& e = reply.entries[t.index];
    EventItem2* item = lists[t.list]->AddNew(nullptr);
    FillRemoteItem(item, link, t.time_name, e.state, media_type, t.list, e.media_size);
    if (t.mark) item->flags |= kItemFlagComplete;
  }
  p->list0 = lists[0].release();
  p->list1 = lists[1].release();
  return 1;
}

u32 NetDbDaysAfterRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbDaysAfterParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr) return 0;
  std::vector<u32> days;
  if (!Exchange(link, BuildMsgDB11Req(p->date, static_cast<u32>(ctx->handle), static_cast<u8>(ctx->kind)),
                [&](const NetMsg& msg) { return ReadMsgDB11Reply(msg, &days); }) ||
      days.empty()) {
    return 0;
  }
  U32List* list = NewU32List();
  if (list == nullptr) return 0;
  for (u32 day : days) list->Add(day);
  p->days = list;
  return 1;
}

u32 NetDbFileAtTimeRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbFileAtTimeParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr) return 0;
  if (p->list > 0 && link->GetPeerVersion() < kDbVersionListDigit) return 0;
  bool found = false;
  std::string path;
  if (!Exchange(link, BuildMsgDB8Req(8, static_cast<u32>(ctx->handle), p->time, static_cast<u8>(ctx->kind),
                                     static_cast<u8>(p->list)),
                [&](const NetMsg& msg) { return ReadMsgDB8Reply(msg, &found, &path); })) {
    return 0;
  }
  if (p->buffer != nullptr && p->size > 0 && !path.empty()) {
    const size_t n = std::min(path.size(), static_cast<size_t>(p->size) - 1);
    std::memcpy(p->buffer, path.data(), n);
    p->buffer[n] = '\0';
  }
  return found ? 1 : 0;
}

u32 NetDbItemsAtTimeRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbItemsAtTimeParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr) return 0;
  if (p->list > 0 && link->GetPeerVersion() < kDbVersionListDigit) return 0;
  DbItemsReply reply;
  if (!Exchange(link, BuildMsgDB8Req(9, static_cast<u32>(ctx->handle), p->time, static_cast<u8>(ctx->kind),
                                     static_cast<u8>(p->list)),
                [&](const NetMsg& msg) { return ReadMsgDB9Reply(msg, &reply); })) {
    return 0;
  }
  if (p->found != nullptr) *p->found = reply.found_time;
  if (EventItemList* items = ItemsOf(link, reply.entries, reply.channel_kind > 0 ? 1 : 0, static_cast<u32>(p->list))) {
    p->items = items;
  }
  return p->items != nullptr ? 1 : 0;
}

u32 NetDbActiveRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbActiveParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr || p->item == nullptr) return 0;
  u8 state = 0, list = 0;
  std::string name;
  NetMsgPtr request = BuildMsgDB10Req(static_cast<u8>(p->count_protected), static_cast<u8>(ctx->kind),
                                      static_cast<u32>(ctx->handle));
  if (!request) return 0;
  const bool answered = Exchange(link, std::move(request), [&](const NetMsg& msg) {
    return ReadMsgDB10Reply(msg, &state, &list, &name);
  });
  p->item->Clear();
  if (answered && state != 0) {
    p->item->state = state;
    p->item->folder_kind = list;
    p->item->time_name = name;
  }
  return p->item->time_name.empty() ? 0 : 1;
}

u32 NetDbRangeRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbRangeParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr) return 0;
  if (p->list > 0 && link->GetPeerVersion() < kDbVersionListDigit) return 0;
  std::vector<DbTimeEntry> entries;
  if (!Exchange(link, BuildMsgDB12Req(static_cast<u32>(ctx->handle), p->from, p->to, static_cast<u8>(ctx->kind),
                                      static_cast<u8>(p->list)),
                [&](const NetMsg& msg) { return ReadMsgDB12Reply(msg, &entries); })) {
    return 0;
  }
  if (EventItemList* items = ItemsOf(link, entries, p->audio != 0 ? 1 : 0, p->list)) p->items = items;
  return p->items != nullptr ? 1 : 0;
}

u32 NetDbFileInfoRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbFileInfoParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr || link->GetPeerVersion() < kDbVersionFileInfo) return 0;
  DbMediaFacts facts;
  if (!Exchange(link, BuildMsgDB20Req(static_cast<u8>(ctx->kind), static_cast<u8>(p->list),
                                      static_cast<u32>(ctx->handle), p->time),
                [&](const NetMsg& msg) { return ReadMsgDB20Reply(msg, &facts); }) ||
      !facts.found) {
    return 0;
  }
  p->frame_count = facts.frame_count;
  p->start = facts.start;
  p->end = facts.end;
  return 1;
}
