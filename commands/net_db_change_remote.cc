// The remote side of the event-database deletions and state changes: each
// builds its category-5 request (5/3, 5/18, 5/14, 5/6, 5/13), sends it over the
// context's link and, for the answered ones, reads the checked reply.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "client/qd_client.h"
#include "commands/net_db_change.h"
#include "commands/net_db_local.h"
#include "eventdb/event_item_list.h"
#include "eventdb/qd_database.h"
#include "protocol/db_format.h"
#include "protocol/net_msg.h"

namespace {

constexpr u32 kWireNameChars = 14;

u8* NewRequest(NetMsgPtr* owner, u8 code, u32 size, u8 flag) {
  u8* block = NetMsgAlloc(size);
  if (block == nullptr) return nullptr;
  owner->reset(block);
  std::memset(block, 0, size);
  NetMsgHeader header(kNetCatDb, code, size, flag);
  std::memcpy(block, &header, sizeof(header));
  return block;
}

template <typename T>
void Put(u8* block, u32 offset, T value) {
  std::memcpy(block + offset, &value, sizeof(T));
}

// The first 14 characters of a time name, zero-padded.
void PutName14(u8* at, const std::string& name) {
  std::memset(at, 0, kWireNameChars);
  std::memcpy(at, name.data(), std::min<std::size_t>(name.size(), kWireNameChars));
}

u32 SendOneWay(QDClient* link, NetMsgPtr request) {
  if (!request) return 0;
  return link->SendAndWait(request.release()) == kClientSendDone ? 1 : 0;
}

}  // namespace

u32 NetDbDeleteUpToRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbDeleteUpToParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr || !IsWholeDateNumber(p->date)) return 0;
  NetMsgPtr request;
  u8* m = NewRequest(&request, MsgDB3Req::kCode, MsgDB3Req::kFixedSize, kNetFlagWantReply);
  if (m == nullptr) return 0;
  m[64] = p->with_media != 0 ? 1 : 0;
  m[65] = static_cast<u8>(ctx->kind);
  m[66] = p->list == 0 || p->list == 1 ? static_cast<u8>(p->list) : 255;
  Put<u32>(m, 68, p->date);
  Put<u32>(m, 72, static_cast<u32>(ctx->handle));
  if (link->SendAndWait(request.release()) != kClientSendDone) return 0;
  u32 length = 0;
  const u8* data = link->GetReply(&length);
  i32 result = 0;
  if (data != nullptr && length >= MsgDB3Reply::kFixedSize) std::memcpy(&result, data + 64, sizeof(result));
  link->ReleaseReply();
  return result > 0 ? static_cast<u32>(result) : 0;
}

u32 NetDbDeleteItemsRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbDeleteItemsParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr || p->items == nullptr) return 0;
  const u32 n = static_cast<u32>(p->items->GetSize());
  if (n == 0 || n > kDbMaxWireCount) return 0;
  const i32 version = link->GetPeerVersion();
  NetMsgPtr request;
  if (version >= 2) {
    const u32 entry = version >= kDbVersionListDigit ? 15 : 14;
    u8* m = NewRequest(&request, MsgDB18Req::kCode, MsgDB18Req::kFixedSize + entry * n, kNetFlagWantReply);
    if (m == nullptr) return 0;
    m[64] = p->with_media != 0 ? 1 : 0;
    m[65] = static_cast<u8>(ctx->kind);
    Put<u16>(m, 68, static_cast<u16>(n));
    Put<u32>(m, 72, static_cast<u32>(ctx->handle));
    for (u32 i = 0; i < n; ++i) {
      const EventItem2* e = (*p->items)[static_cast<int>(i)];
      u8* at = m + MsgDB18Req::kFixedSize + entry * i;
      PutName14(at, e != nullptr ? e->time_name.str() : std::string());
      if (entry == 15) at[14] = e != nullptr ? static_cast<u8>(e->folder_kind) : 0;
    }
  } else {
    u8* m = NewRequest(&request, MsgDB4Req::kCode, MsgDB4Req::kFixedSize + 14 * n, kNetFlagWantReply);
    if (m == nullptr) return 0;
    m[64] = p->with_media != 0 ? 1 : 0;
    m[65] = static_cast<u8>(ctx->kind);
    Put<u16>(m, 66, static_cast<u16>(n));
    Put<u32>(m, 68, static_cast<u32>(ctx->handle));
    for (u32 i = 0; i < n; ++i) {
      const EventItem2* e = (*p->items)[static_cast<int>(i)];
      PutName14(m + MsgDB4Req::kFixedSize + 14 * i, e != nullptr ? e->time_name.str() : std::string());
    }
  }
  if (link->SendAndWait(request.release()) != kClientSendDone) return 0;
  u32 length = 0;
  const u8* data = link->GetReply(&length);
  bool ok = false;
  std::set<std::string> kept;
  if (data != nullptr && length >= MsgDB4Reply::kFixedSize) {
    u32 m = 0;
    std::memcpy(&m, data + 64, sizeof(m));
    if (m <= n && m <= (length - MsgDB4Reply::kFixedSize) / sizeof(QD_Time)) {
      ok = true;
      for (u32 i = 0; i < m; ++i) {
        QD_Time t;
        std::memcpy(&t, data + MsgDB4Reply::kFixedSize + sizeof(QD_Time) * i, sizeof(t));
        kept.insert(t.ToText().substr(0, kWireNameChars));  // the wire names events to the second
      }
    }
  }
  link->ReleaseReply();
  if (!ok) return 0;
  // The caller's copies of the deleted events show the deletion.
  for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
    EventItem2* e = (*p->items)[i];
    if (e != nullptr && kept.count(e->time_name.substr(0, kWireNameChars)) == 0) e->SetState(kEventDeleted, TRUE);
  }
  return n - static_cast<u32>(kept.size());
}

u32 NetDbSetItemRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbSetItemParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr || p->item == nullptr) return 0;
  const EventItem2& e = *p->item;
  const bool range = HasTimeRange(e) && e.start.size() >= 3 && e.end.size() <= 19;
  const i32 version = link->GetPeerVersion();
  const bool old = version < 2;
  const u32 fixed = old ? MsgDB5Req::kFixedSize : MsgDB14Req::kFixedSize;
  NetMsgPtr request;
  u8* m = NewRequest(&request, old ? MsgDB5Req::kCode : MsgDB14Req::kCode, fixed + (range ? 22 : 0), kNetFlagNoReply);
  if (m == nullptr) return 0;
  m[64] = static_cast<u8>(e.state);
  m[65] = p->write != 0 ? 1 : 0;
  m[66] = p->force != 0 ? 1 : 0;
  m[67] = range ? 1 : 0;
  const u32 name_at = old ? 68 : 72;
  std::memcpy(m + name_at, e.time_name.data(), std::min<std::size_t>(e.time_name.size(), kDbEventNameField - 1));
  if (old) {
    Put<u32>(m, 88, static_cast<u32>(ctx->handle));
  } else {
    m[68] = static_cast<u8>(ctx->kind);
    m[69] = version >= kDbVersionListDigit && e.folder_kind == 1 ? 1 : 0;
    Put<u32>(m, 92, static_cast<u32>(ctx->handle));
  }
  if (range) {
    const std::string x = e.start.substr(e.start.size() - 3) + e.end;
    std::memcpy(m + fixed, x.data(), std::min<std::size_t>(x.size(), 21));
  }
  return SendOneWay(link, std::move(request));
}

u32 NetDbSetDayStateRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbSetDayStateParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr || !IsWholeDateNumber(p->date) || p->state > kEventProtectedDamaged) return 0;
  NetMsgPtr request;
  u8* m = NewRequest(&request, MsgDB6Req::kCode, MsgDB6Req::kFixedSize, kNetFlagNoReply);
  if (m == nullptr) return 0;
  m[64] = static_cast<u8>(p->state);
  m[65] = p->write != 0 ? 1 : 0;
  m[66] = static_cast<u8>(ctx->kind);
  m[67] = p->list == 1 ? 1 : 0;
  Put<u32>(m, 68, p->date);
  Put<u32>(m, 72, static_cast<u32>(ctx->handle));
  return SendOneWay(link, std::move(request));
}

u32 NetDbSetItemsStateRemote(void* context, void* parameters) {
  auto* ctx = static_cast<NetDbContext*>(context);
  auto* p = static_cast<NetDbSetItemsStateParams*>(parameters);
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || p == nullptr || p->items == nullptr || p->state > kEventProtectedDamaged) return 0;
  const u32 n = static_cast<u32>(p->items->GetSize());
  if (n == 0 || n > kDbMaxWireCount) return 0;
  const bool old = link->GetPeerVersion() < 2;
  const u32 fixed = old ? MsgDB7Req::kFixedSize : MsgDB13Req::kFixedSize;
  NetMsgPtr request;
  u8* m = NewRequest(&request, old ? MsgDB7Req::kCode : MsgDB13Req::kCode, fixed + 14 * n, kNetFlagNoReply);
  if (m == nullptr) return 0;
  m[64] = static_cast<u8>(p->state);
  m[65] = p->write != 0 ? 1 : 0;
  if (old) {
    Put<u16>(m, 66, static_cast<u16>(n));
    Put<u32>(m, 68, static_cast<u32>(ctx->handle));
  } else {
    m[66] = static_cast<u8>(ctx->kind);
    Put<u16>(m, 68, static_cast<u16>(n));
    Put<u32>(m, 76, static_cast<u32>(ctx->handle));
  }
  for (u32 i = 0; i < n; ++i) {
    const EventItem2* e = (*p->items)[static_cast<int>(i)];
    PutName14(m + fixed + 14 * i, e != nullptr ? e->time_name.str() : std::string());
  }
  return SendOneWay(link, std::move(request));
}
