// What the remote handlers of the file and folder-search families share: one
// request sent over the context's client link, and its reply taken and released.
#pragma once

#include <functional>

#include "client/qd_basic_client.h"
#include "protocol/net_msg.h"

namespace net_file_remote {

// Sends `request` (taken in every case) and waits for its send to end; true
// when the link took it.
inline bool Send(QDBasicClient* link, NetMsgPtr request) {
  if (link == nullptr || request == nullptr) return false;
  return link->SendAndWait(request.release()) == kClientSendDone;
}

// Sends `request` and hands its reply, when one came, to `read`; the reply is
// always released. The result of `read`, false when nothing came.
inline bool Ask(QDBasicClient* link, NetMsgPtr request, const std::function<bool(const NetMsg&)>& read) {
  if (!Send(link, std::move(request))) return false;
  u32 length = 0;
  const u8* reply = link->GetReply(&length);
  bool ok = false;
  if (reply != nullptr) ok = read(NetMsg(reply, length));
  link->ReleaseReply();
  return ok;
}

// The handle word of a remote context as the server's 32-bit token.
inline u32 Token(uintptr_t handle) { return static_cast<u32>(handle); }

}  // namespace net_file_remote
