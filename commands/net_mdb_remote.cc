// The remote side of the log-database commands: category-6 requests over the
// context's client link. The open registers the caller's result interface with
// the link and ties it to the handle the server answers; results then arrive
// on the link's thread (client/qd_mdb_replies.cc) until the handle is closed.
#include <cstddef>

#include "QDLQLNetMdb.h"
#include "client/qd_basic_client.h"
#include "client/qd_mdb_replies.h"
#include "commands/net_mdb_commands.h"
#include "media/mdb_params.h"
#include "protocol/mdb_messages.h"

// The public blocks are the library's own, field for field.
#define QDLQL_SAME_FIELD(Public, Own, field) \
  static_assert(offsetof(Public, field) == offsetof(Own, field), #Public "." #field)
static_assert(sizeof(NetMdbOpenParams) == sizeof(MdbOpenParams));
QDLQL_SAME_FIELD(NetMdbOpenParams, MdbOpenParams, result);
static_assert(sizeof(NetMdbQueryHead) == sizeof(MdbQueryHead));
QDLQL_SAME_FIELD(NetMdbQueryHead, MdbQueryHead, kind_value);
static_assert(sizeof(NetMdbQueryParams) == sizeof(MdbQueryParams));
QDLQL_SAME_FIELD(NetMdbQueryParams, MdbQueryParams, ids);
QDLQL_SAME_FIELD(NetMdbQueryParams, MdbQueryParams, start);
QDLQL_SAME_FIELD(NetMdbQueryParams, MdbQueryParams, reference);
static_assert(sizeof(NetMdbCounterQueryParams) == sizeof(MdbCounterQueryParams));
QDLQL_SAME_FIELD(NetMdbCounterQueryParams, MdbCounterQueryParams, ids);
QDLQL_SAME_FIELD(NetMdbCounterQueryParams, MdbCounterQueryParams, reference);
static_assert(sizeof(NetMdbPosQueryParams) == sizeof(MdbPosQueryParams));
QDLQL_SAME_FIELD(NetMdbPosQueryParams, MdbPosQueryParams, ids);
QDLQL_SAME_FIELD(NetMdbPosQueryParams, MdbPosQueryParams, texts);
QDLQL_SAME_FIELD(NetMdbPosQueryParams, MdbPosQueryParams, reference);
static_assert(sizeof(NetMdbListArgs) == sizeof(MdbListArgs));
QDLQL_SAME_FIELD(NetMdbListArgs, MdbListArgs, handle);
QDLQL_SAME_FIELD(NetMdbListArgs, MdbListArgs, texts);
QDLQL_SAME_FIELD(NetMdbListArgs, MdbListArgs, reference);
static_assert(sizeof(NetMdbTimeLineArgs) == sizeof(MdbTimeLineArgs));
QDLQL_SAME_FIELD(NetMdbTimeLineArgs, MdbTimeLineArgs, flags);
QDLQL_SAME_FIELD(NetMdbTimeLineArgs, MdbTimeLineArgs, start);
static_assert(sizeof(NetMdbCounterListArgs) == sizeof(MdbCounterListArgs));
QDLQL_SAME_FIELD(NetMdbCounterListArgs, MdbCounterListArgs, sources);
QDLQL_SAME_FIELD(NetMdbCounterListArgs, MdbCounterListArgs, reference);
static_assert(sizeof(NetMdbList6Args) == sizeof(MdbList6Args));
QDLQL_SAME_FIELD(NetMdbList6Args, MdbList6Args, texts2);
QDLQL_SAME_FIELD(NetMdbList6Args, MdbList6Args, reference);
static_assert(sizeof(NetMdbTimeLine6Args) == sizeof(MdbTimeLine6Args));
QDLQL_SAME_FIELD(NetMdbTimeLine6Args, MdbTimeLine6Args, flags);
QDLQL_SAME_FIELD(NetMdbTimeLine6Args, MdbTimeLine6Args, start);
#undef QDLQL_SAME_FIELD

namespace {

// The context's link when its peer speaks the log-database messages, else null.
QDBasicClient* LinkOf(void* context) {
  auto* mdb = static_cast<NetMdbContext*>(context);
  QDBasicClient* link = mdb == nullptr ? nullptr : mdb->link;
  return link != nullptr && link->GetPeerVersion() >= kMdbPeerVersion ? link : nullptr;
}
u32 HandleOf(void* context) { return static_cast<u32>(static_cast<NetMdbContext*>(context)->handle); }

// 1 when the request was sent (the link owns it from then on).
u32 Send(QDBasicClient* link, NetMsgPtr request) {
  if (link == nullptr || !request) return 0;
  return link->SendAndWait(request.release()) == kClientSendDone ? 1 : 0;
}

}  // namespace

namespace NetMdbCmd {

u32 OpenRemote(void* context, void* parameters) {
  auto* mdb = static_cast<NetMdbContext*>(context);
  if (mdb == nullptr) return 0;
  mdb->handle = 0;
  auto* p = static_cast<const MdbOpenParams*>(parameters);
  QDBasicClient* link = LinkOf(context);
  if (p == nullptr || link == nullptr) return 0;
  InstallMdbReplyHandlers();
  // Results reach only an object registered on this link; the token travels
  // in place of the object and comes back in every answer.
  const u32 token = link->RegisterCallback(p->result);
  if (p->result != nullptr && token == 0) return 0;  // the link's table is full: no result could arrive
  NetMsgPtr request = BuildMsgMDB0Req(token);
  u32 handle = 0;
  if (request && link->SendAndWait(request.release()) == kClientSendDone) {
    u32 length = 0;
    const u8* reply = link->GetReply(&length);
    if (reply != nullptr && !ReadMsgMDB0Reply(NetMsg(reply, length), &handle)) handle = 0;
    link->ReleaseReply();
  }
  if (token != 0) link->RetieCallbackUse(token, 0, handle);  // handle 0: nothing will answer it
  mdb->handle = handle;
  return handle != 0 ? 1 : 0;
}

u32 CloseRemote(void* context, void* /*parameters*/) {
  QDBasicClient* link = LinkOf(context);
  const u32 handle = context == nullptr ? 0 : HandleOf(context);
  if (link == nullptr || handle == 0) return 0;
  const u32 sent = Send(link, BuildMsgMDB1Req(handle));
  // Answers still on their way are dropped: once this returns the result
  // interface is no longer called for this handle. The handle word stays.
  link->EndCallbacksOfHandle(handle);
  return sent;
}

u32 QueryMonitorRemote(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  if (link == nullptr || parameters == nullptr) return 0;
  return Send(link, BuildMsgMDB2Req(2, HandleOf(context), *static_cast<const MdbQueryParams*>(parameters)));
}

u32 QuerySystemRemote(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  if (link == nullptr || parameters == nullptr) return 0;
  return Send(link, BuildMsgMDB2Req(3, HandleOf(context), *static_cast<const MdbQueryParams*>(parameters)));
}

u32 QueryCounterRemote(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  if (link == nullptr || parameters == nullptr) return 0;
  return Send(link, BuildMsgMDB4Req(HandleOf(context), *static_cast<const MdbCounterQueryParams*>(parameters)));
}

u32 QueryPosRemote(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  if (link == nullptr || parameters == nullptr) return 0;
  return Send(link, BuildMsgMDB6Req(HandleOf(context), *static_cast<const MdbPosQueryParams*>(parameters)));
}

u32 StopQueryRemote(void* context, void* /*parameters*/) {
  QDBasicClient* link = LinkOf(context);
  return link == nullptr ? 0 : Send(link, BuildMsgMDB7Req(7, HandleOf(context)));
}

u32 Control1002Remote(void* context, void* /*parameters*/) {
  QDBasicClient* link = LinkOf(context);
  return link == nullptr ? 0 : Send(link, BuildMsgMDB7Req(8, HandleOf(context)));
}

u32 Control1003Remote(void* context, void* /*parameters*/) {
  QDBasicClient* link = LinkOf(context);
  return link == nullptr ? 0 : Send(link, BuildMsgMDB7Req(9, HandleOf(context)));
}

}  // namespace NetMdbCmd
