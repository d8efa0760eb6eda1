// The keep-alive a client link sends its server while idle: 4/7 for servers of
// version 32 and more, the old 4/255 from version 5, none below.
#include "core/qd_time.h"
#include "protocol/net_msg.h"
#include "client/qd_basic_client.h"
#include "protocol/session_messages.h"

NetMsgPtr BuildClientKeepAlive(i32 peer_version) {
  if (peer_version < 0 || peer_version > 0xFF) return NetMsgPtr();
  QD_Time now;
  now.SetNow();
  return BuildKeepAliveForPeer(static_cast<u8>(peer_version), now);
}
