// The server's 7 x 21 request table: per (category, code) the handler that serves
// the request, the fixed size below which such a request is dropped at receipt,
// and whether a link that has not logged in may send it.
#pragma once

#include "core/qd_types.h"
#include "protocol/net_msg.h"
#include "protocol/net_msg_format.h"

class QDServer;

// A handler runs on the server's worker with the link and the request in the
// worker's buffer (writable: changes persist into the next pass of a request
// handled again). It returns a RequestResult.
using RequestHandler = u32 (QDServer::*)(u32 link, NetMsg& request);

enum RequestResult : u32 {
  kRequestAgain = 0,     // not finished: back to the tail of the queue
  kRequestDone = 1,      // finished: the request is freed
  kRequestParked = 2,    // parked until the reply named by the park id is sent
};

// The max_size of a request type whose requests may be as long as the transport
// lets them be.
inline constexpr u32 kAnyRequestSize = 0xFFFFFFFF;

struct RequestEntry {
  RequestHandler handler = nullptr;  // null = empty entry (finished as kRequestDone)
  u32 fixed_size = kNetMsgHeaderSize;  // shorter requests are dropped at receipt
  u32 max_size = kAnyRequestSize;      // the longest a request of the type may be
  const char* name = "";
};

class RequestTable {
 public:
  static constexpr u32 kSize = u32{kNetMsgCategoryCount} * kNetMsgCodeCount;  // 147

  // The entry of (category, code); an empty one for pairs outside the table.
  static const RequestEntry& At(u8 category, u8 code);
  // The index category * 21 + code, or kSize when outside the table.
  static u32 IndexOf(u8 category, u8 code) {
    return category < kNetMsgCategoryCount && code < kNetMsgCodeCount
               ? u32{category} * kNetMsgCodeCount + code
               : kSize;
  }
  // Whether a link that has not logged in may have (category, code) served:
  // what logging in needs (keep-alive, codec handshake, key exchange, login,
  // storage login on a storage-mode server, leave notice, server time,
  // daylight-saving test, web player package). Everything else waits for the
  // login.
  static bool AllowedBeforeLogin(u8 category, u8 code, bool storage_mode);
};
