// The request table as data: one list of the requests this server serves, from
// which the 7 x 21 table is built once per process, and the list of requests a
// link may send before it has logged in.
#include "server/request_table.h"

#include <array>

#include "protocol/session_format.h"
#include "server/qd_server.h"

namespace {

struct RequestRow {
  u8 category;
  u8 code;
  RequestHandler handler;
  u32 fixed_size;
  u32 max_size;  // kAnyRequestSize: up to the transport's cap
  const char* name;
};

// Every request with a handler. A pair that is not listed is an empty entry: its
// requests are finished at once without a reply.
constexpr RequestRow kRequests[] = {
    {kNetCatSession, 0, &QDServer::OnCodecVersion, MsgSession0Req::kFixedSize,
     MsgSession0Req::kFixedSize + kCodecTableWireSize, "OnCodecVersion"},
    {kNetCatSession, 3, &QDServer::OnKeyExchange, MsgSession3Req::kFixedSize, MsgSession3Req::kFixedSize,
     "OnKeyExchange"},
    {kNetCatSession, 4, &QDServer::OnLogin, MsgSession4Req::kFixedSize,
     MsgSession4Req::kFixedSize + kSessionMaxCredentialBytes, "OnLogin"},
    {kNetCatSession, 13, &QDServer::OnNvrLogin, MsgSession13Req::kFixedSize,
     MsgSession13Req::kFixedSize + kSessionMaxNvrCredentialBytes, "OnNvrLogin"},
    {kNetCatSession, 14, &QDServer::OnNvrRelease, MsgSession14Req::kFixedSize, MsgSession14Req::kFixedSize,
     "OnNvrRelease"},
};

struct PreLoginRow {
  u8 category;
  u8 code;
  bool storage_only;
};

// What logging in needs; everything else waits for a logged-in link.
constexpr PreLoginRow kBeforeLogin[] = {
    {kNetCatSession, 0, false},   // codec handshake
    {kNetCatSession, 3, false},   // key exchange
    {kNetCatSession, 4, false},   // login
    {kNetCatSession, 7, false},   // keep-alive (never queued)
    {kNetCatSession, 12, false},  // server time
    {kNetCatSession, 13, true},   // storage login: storage-mode servers only
    {kNetCatSession, 14, false},  // leave notice
    {kNetCatSession, 18, false},  // daylight-saving test
    {kNetCatFile, 17, false},     // web player package
};

const std::array<RequestEntry, RequestTable::kSize>& Table() {
  static const std::array<RequestEntry, RequestTable::kSize> table = [] {
    std::array<RequestEntry, RequestTable::kSize> built{};
    for (const RequestRow& row : kRequests) {
      RequestEntry& entry = built[RequestTable::IndexOf(row.category, row.code)];
      entry.handler = row.handler;
      entry.fixed_size = row.fixed_size;
      entry.max_size = row.max_size;
      entry.name = row.name;
    }
    return built;
  }();
  return table;
}

}  // namespace

const RequestEntry& RequestTable::At(u8 category, u8 code) {
  static const RequestEntry kEmpty{};
  const u32 index = IndexOf(category, code);
  return index < kSize ? Table()[index] : kEmpty;
}

bool RequestTable::AllowedBeforeLogin(u8 category, u8 code, bool storage_mode) {
  for (const PreLoginRow& row : kBeforeLogin) {
    if (row.category == category && row.code == code) return !row.storage_only || storage_mode;
  }
  return false;
}
