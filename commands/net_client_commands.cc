// The handlers of the client command family: pooled links asked for and
// released, questions a pooled link answers about itself and its server, the
// owner of its streamed replies, and servers with the host's limits. Every
// handler finds the context's link word among the live pooled links (under the
// pool lock) and pins it for the call, so a release by another host thread
// never frees it underneath.
#include <cstddef>
#include <cstring>

#include "QDLQLClient.h"
#include "client/qd_client.h"
#include "client/qd_link_pool.h"
#include "commands/free_array.h"
#include "commands/net_client_commands.h"
#include "core/qd_lqlserver_app.h"
#include "platform/wipe.h"
#include "protocol/session_messages.h"

// The host's blocks mirror the library's own.
static_assert(sizeof(NetClientParams) == sizeof(QDClientParams));
static_assert(offsetof(NetClientParams, host) == offsetof(QDClientParams, host));
static_assert(offsetof(NetClientParams, password) == offsetof(QDClientParams, password));
static_assert(offsetof(NetClientParams, local_target) == offsetof(QDClientParams, local_target));
static_assert(offsetof(NetClientParams, extra_id) == offsetof(QDClientParams, extra_id));
static_assert(offsetof(NetClientParams, user_key) == offsetof(QDClientParams, user_key));
static_assert(offsetof(NetClientParams, user_id) == offsetof(QDClientParams, user_id));
static_assert(offsetof(NetClientParams, callback_owner) == offsetof(QDClientParams, callback_owner));
static_assert(offsetof(NetClientParams, notify_window) == offsetof(QDClientParams, notify_window));
static_assert(sizeof(NetClientInfo) == sizeof(QDClientInfo));
static_assert(sizeof(NetClientTime) == sizeof(QD_Time));
static_assert(sizeof(NetClientContext) == sizeof(void*));

namespace {

NetClientContext* Context(void* context) { return static_cast<NetClientContext*>(context); }

// The context's link pinned for the handler's call (null when the word is not
// a live pooled link).
class PinnedLink {
 public:
  explicit PinnedLink(void* context)
      : link_(context != nullptr ? PinPooledClient(Context(context)->link) : nullptr) {}
  ~PinnedLink() { UnpinPooledClient(link_); }
  PinnedLink(const PinnedLink&) = delete;
  PinnedLink& operator=(const PinnedLink&) = delete;
  QDClient* get() const { return link_; }
  explicit operator bool() const { return link_ != nullptr; }
  QDClient* operator->() const { return link_; }

 private:
  QDClient* link_;
};

// The first `bytes` of the host's block over a zeroed request (the shorter
// pooled-link commands read only a prefix of it).
QDClientParams Prefix(const void* parameters, size_t bytes) {
  QDClientParams p;
  std::memcpy(static_cast<void*>(&p), parameters, bytes);
  return p;
}

u32 AskPool(void* context, const QDClientParams& params) {
  Context(context)->link = nullptr;
  QDClient* link = nullptr;
  const i32 status = GetPooledClient(&link, params);
  Context(context)->link = link;
  return static_cast<u32>(status);
}

// The codec words of a login with status 5; the two blocks only with a count.
void FillMissing(QDClient* link, i32 status, i32* count, u32** numbers, char** text) {
  if (link == nullptr || status != kLoginCodecMissing) return;
  u32 n = 0;
  u32* list = nullptr;
  char* block = nullptr;
  link->GetMissingCodecs(&n, &list, &block);
  *count = static_cast<i32>(n);
  if (n > 0 && list != nullptr) {
    *numbers = list;
    *text = block;
  } else {
    NetArrayFree(list);
    NetArrayFree(block);
  }
}

// Asks the pinned link's server `request`; `read` takes the checked reply.
template <typename Read>
bool Ask(QDClient* link, NetMsgPtr request, Read read) {
  if (link == nullptr || !request) return false;
  if (link->SendAndWait(request.release()) != kClientSendDone) return false;
  u32 length = 0;
  const u8* reply = link->GetReply(&length);
  const bool ok = reply != nullptr && read(NetMsg(reply, length));
  link->ReleaseReply();
  return ok;
}

constexpr i32 kServerTimeVersion = 15;
constexpr i32 kDaylightVersion = 25;

}  // namespace

namespace NetClientCmd {

// The dialogs are not part of this build: a login through them ends as a
// cancelled dialog does (status 1, no link), hand-off only as 0.
u32 LoginDvr(void* context, void* parameters) {
  Context(context)->link = nullptr;
  if (auto* p = static_cast<NetClientLoginDvrParams*>(parameters)) {
    p->missing_count = 0;
    p->missing_codecs = nullptr;
    p->codec_text = nullptr;
  }
  return kLoginConnectFailed;
}

u32 LoginNvr(void* context, void*) {
  Context(context)->link = nullptr;
  return 0;
}

u32 LoginDvrEx(void* context, void* parameters) {
  Context(context)->link = nullptr;
  auto* p = static_cast<NetClientLoginDvrExParams*>(parameters);
  if (p == nullptr) return kLoginConnectFailed;
  p->missing_count = 0;
  p->missing_codecs = nullptr;
  p->codec_text = nullptr;
  return p->hand_off_only != 0 ? 0 : kLoginConnectFailed;
}

u32 GetPooledLink(void* context, void* parameters) {
  if (parameters == nullptr) return kLoginConnectFailed;
  return AskPool(context, Prefix(parameters, offsetof(QDClientParams, local_target)));
}

u32 GetPooledLink2(void* context, void* parameters) {
  if (parameters == nullptr) return kLoginConnectFailed;
  return AskPool(context, Prefix(parameters, offsetof(QDClientParams, user_key)));
}

u32 GetPooledLink3(void* context, void* parameters) {
  if (parameters == nullptr) return kLoginConnectFailed;
  return AskPool(context, Prefix(parameters, offsetof(QDClientParams, user_id)));
}

u32 LoginPooled(void* context, void* parameters) {
  auto* p = static_cast<NetClientLoginParams*>(parameters);
  if (p == nullptr) return kLoginConnectFailed;
  p->missing_count = 0;
  p->missing_codecs = nullptr;
  p->codec_text = nullptr;
  const QDClientParams params = Prefix(&p->params, sizeof(QDClientParams));
  const u32 status = AskPool(context, params);
  PinnedLink link(context);
  FillMissing(link.get(), static_cast<i32>(status), &p->missing_count, &p->missing_codecs, &p->codec_text);
  return status;
}

u32 Reconnect(void* context, void*) {
  PinnedLink link(context);
  return link ? link->Reconnect() : 0;
}

u32 ReleasePooledLink(void* context, void*) {
  NetClientContext* c = Context(context);
  QDClient* link = nullptr;
  {
    PinnedLink pinned(context);
    if (!pinned) return 0;
    link = pinned.get();
  }
  c->link = nullptr;
  return ReleasePooledClient(&link);
}

u32 IsReady(void* context, void*) {
  PinnedLink link(context);
  return link ? link->IsReady(kQdInfinite) : 0;
}

u32 GetPeerVersion(void* context, void*) {
  PinnedLink link(context);
  return link ? static_cast<u32>(link->GetPeerVersion()) : 0;
}

u32 SetOwner(void* context, void* parameters) {
  PinnedLink link(context);
  auto* p = static_cast<NetClientOwnerParams*>(parameters);
  if (link && p != nullptr) link->SetHostParams(0, p->owner);
  return 1;
}

u32 SetOwnerEx(void* context, void* parameters) {
  PinnedLink link(context);
  auto* p = static_cast<NetClientOwnerExParams*>(parameters);
  if (!link || p == nullptr) return 0;
  link->SetHostParams(p->level, p->owner);
  return 1;
}

u32 GetServerTime(void* context, void* parameters) {
  PinnedLink link(context);
  auto* p = static_cast<NetClientServerTime*>(parameters);
  if (!link || p == nullptr || link->GetPeerVersion() < kServerTimeVersion) return 0;
  return Ask(link.get(), BuildMsgSession12Req(),
             [&](const NetMsg& reply) {
               u8 flag = 0;
               QD_Time time;
               if (!ReadMsgSession12Reply(reply, &flag, &time)) return false;
               p->daylight = reply.U32Or0(64);
               std::memcpy(static_cast<void*>(&p->time), &time, sizeof p->time);
               return true;
             })
             ? 1
             : 0;
}

u32 IsServerDaylightTime(void* context, void* parameters) {
  PinnedLink link(context);
  auto* p = static_cast<NetClientTime*>(parameters);
  if (!link || p == nullptr || link->GetServerKind() != 0 || link->GetPeerVersion() < kDaylightVersion) return 0;
  QD_Time time;
  std::memcpy(static_cast<void*>(&time), p, sizeof time);
  u8 answer = 0;
  Ask(link.get(), BuildMsgSession18Req(time), [&](const NetMsg& reply) {
    return ReadMsgSession18Reply(reply, &answer);
  });
  return answer;
}

u32 GetLinkInfo(void* context, void* parameters) {
  PinnedLink link(context);
  if (!link || parameters == nullptr) return 0;
  QDClientInfo info;
  link->GetInfo(&info);
  std::memcpy(parameters, &info, sizeof info);
  plat::WipeMemory(info.password, sizeof info.password);
  return 1;
}

u32 ReleaseAll(void*, void*) {
  ReleaseAllPooledClients();
  return 1;
}

u32 GetMissingCodecList(void* context, void* parameters) {
  PinnedLink link(context);
  auto* p = static_cast<NetClientMissingCodecs*>(parameters);
  if (!link || p == nullptr) return 0;
  // The caller's own copies: the link keeps its list, and a later handshake
  // replaces it without touching what the host holds.
  u32 count = 0;
  p->missing_codecs = nullptr;
  p->codec_text = nullptr;
  link->GetMissingCodecs(&count, &p->missing_codecs, &p->codec_text);
  return count;
}

u32 CreateServer(void* context, void* parameters) {
  Context(context)->link = nullptr;
  auto* p = static_cast<NetClientServerParams*>(parameters);
  if (p == nullptr) return 0;
  QDServer* server = CreateLanServer(5, p->host, p->storage_mode != 0, p->port, p->max_users,
                                     p->max_idle_minutes, 0);
  Context(context)->link = server;
  return server != nullptr ? 1 : 0;
}

u32 CreateServerEx(void* context, void* parameters) {
  Context(context)->link = nullptr;
  auto* p = static_cast<NetClientServerExParams*>(parameters);
  if (p == nullptr) return 0;
  QDServer* server = CreateLanServer(p->server_mode, p->host, p->storage_mode != 0, p->port, p->max_users,
                                     p->max_idle_minutes, p->listen_option);
  Context(context)->link = server;
  return server != nullptr ? 1 : 0;
}

}  // namespace NetClientCmd
