// The two requests the server benchmarks time, installed on a server under
// test: 4/12 answers once with a reply of `reply_size` bytes, 4/18 streams
// `chunks` pieces of `chunk` bytes through the parked store (the pass count
// kept at byte 68 of the worker's copy of the request).
#pragma once

#include <cstring>

#include "server/qd_server.h"

inline void InstallEchoAndStreamHandlers(QDServer* server, u32 request_size, u32 reply_size, u32 chunk,
                                         u32 chunks) {
  server->SetRequestHandlerForTesting(4, 12, [reply_size](QDServer& s, u32 link, NetMsg& request) {
    u8* reply = NetMsgAlloc(reply_size);
    NetMsgHeader header;
    header.InitFromRequest(*request.Header(), reply_size);
    std::memcpy(reply, &header, sizeof(header));
    s.SendToLink(link, reply);
    return kRequestDone;
  }, request_size);
  server->SetRequestHandlerForTesting(4, 18, [chunk, chunks](QDServer& s, u32 link, NetMsg& request) {
    u32 count = 0;
    request.ReadU32(68, &count);
    request.WriteU32(68, count + 1);
    u8* reply = NetMsgAlloc(chunk);
    NetMsgHeader header;
    header.InitFromRequest(*request.Header(), chunk);
    std::memcpy(reply, &header, sizeof(header));
    s.SendToLinkAndPark(link, reply);
    return count + 1 < chunks ? kRequestParked : kRequestDone;
  }, request_size);
}
