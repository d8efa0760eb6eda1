// The link base of server and client links.
#include "protocol/qd_server_or_client.h"

QDServerOrClient::QDServerOrClient(u32 role, u32 host_mode, IQCallBack* host)
    : QD_Thread(nullptr, FALSE, TRUE, 0), role_(role), host_mode_(host_mode), host_(host) {
  SetThreadName(role == kServerRole ? "qdlql-server" : "qdlql-client");
}

QDServerOrClient::~QDServerOrClient() {
  if (!StopEvent().IsNull()) Stop(TRUE, TRUE);
}

void QDServerOrClient::SetHostParams(u32 host_mode, IQCallBack* host) {
  host_mode_ = host_mode;
  host_ = host;
}
