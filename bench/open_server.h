// A server for the benchmarks whose links count as logged in from their accept on
// (no module hooks), so that many links from one address pass the admission bounds
// of links still logging in. Storage mode: loopback only.
#pragma once

#include "server/qd_server.h"

namespace bench {

class OpenServer : public QDServer {
 public:
  OpenServer() : QDServer(1, nullptr, 0) {}
  ~OpenServer() override { Shutdown(); }
  CLinkCallBack* OnAccept(u32 listen, u32 link, const char* peer) override {
    CLinkCallBack* callback = QDServer::OnAccept(listen, link, peer);
    ServerLockScope lock(this);
    if (ClientRecord* record = FindRecord(link)) record->login_state = 1;
    return callback;
  }
};

}  // namespace bench
