// The request table as data: one list of the requests this server serves, from
// which the 7 x 21 table is built once per process, and the list of requests a
// link may send before it has logged in.
#include "server/request_table.h"

#include <array>

#include "protocol/avi_format.h"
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
    // Recorded video (category 0).
    {kNetCatAvi, 0, &QDServer::OnAviOpen, MsgAvi0Req::kFixedSize, kAnyRequestSize, "OnAviOpen"},
    {kNetCatAvi, 1, &QDServer::OnAviClose, MsgAvi1Req::kFixedSize, kAnyRequestSize, "OnAviClose"},
    {kNetCatAvi, 2, &QDServer::OnAviRead, MsgAvi2Req::kFixedSize, kAnyRequestSize, "OnAviRead"},
    {kNetCatAvi, 3, &QDServer::OnAviRequestFrames, MsgAvi3Req::kFixedSize, MsgAvi3Req::kFixedSize + 2 * kAviMaxFrameList, "OnAviRequestFrames"},
    {kNetCatAvi, 4, &QDServer::OnAviGetFrameTime, MsgAvi4Req::kFixedSize, kAnyRequestSize, "OnAviGetFrameTime"},
    {kNetCatAvi, 5, &QDServer::OnAviFindFrameByTime, MsgAvi5Req::kFixedSize, kAnyRequestSize, "OnAviFindFrameByTime"},
    {kNetCatAvi, 6, &QDServer::OnAviCancelFrames, MsgAvi6Req::kFixedSize, kAnyRequestSize, "OnAviCancelFrames"},
    {kNetCatAvi, 7, &QDServer::OnAviPlay, MsgAvi7Req::kFixedSize, kAnyRequestSize, "OnAviPlay"},
    {kNetCatAvi, 8, &QDServer::OnAviOpen2, MsgAvi8Req::kFixedSize, kAnyRequestSize, "OnAviOpen2"},
    {kNetCatAvi, 9, &QDServer::OnAviStopPlay, MsgAvi9Req::kFixedSize, kAnyRequestSize, "OnAviStopPlay"},
    {kNetCatAvi, 10, &QDServer::OnAviChangePlay, MsgAvi10Req::kFixedSize, kAnyRequestSize, "OnAviChangePlay"},
    {kNetCatAvi, 11, &QDServer::OnAviRequestFrames11, MsgAvi11Req::kFixedSize, MsgAvi11Req::kFixedSize + 2 * kAviMaxFrameList, "OnAviRequestFrames11"},
    {kNetCatAvi, 12, &QDServer::OnAviWatermarkCheck, MsgAvi12Req::kFixedSize, kAnyRequestSize, "OnAviWatermarkCheck"},
    {kNetCatAvi, 13, &QDServer::OnAviFileInfo, MsgAvi13Req::kFixedSize, kAnyRequestSize, "OnAviFileInfo"},
    {kNetCatAvi, 14, &QDServer::OnAviSeekPlay, MsgAvi14Req::kFixedSize, kAnyRequestSize, "OnAviSeekPlay"},
    {kNetCatAvi, 15, &QDServer::OnAviFrameTexts, MsgAvi15Req::kFixedSize, kAnyRequestSize, "OnAviFrameTexts"},
    {kNetCatAvi, 16, &QDServer::OnAviRequestFramesEx, MsgAvi16Req::kFixedSize, MsgAvi16Req::kFixedSize + 2 * kAviMaxFrameList, "OnAviRequestFramesEx"},
    {kNetCatAvi, 17, &QDServer::OnAviPlayEx, MsgAvi17Req::kFixedSize, kAnyRequestSize, "OnAviPlayEx"},
    {kNetCatAvi, 18, &QDServer::OnAviOpen3, MsgAvi18Req::kFixedSize, kAnyRequestSize, "OnAviOpen3"},
    {kNetCatSession, 0, &QDServer::OnCodecVersion, MsgSession0Req::kFixedSize, kAnyRequestSize, "OnCodecVersion"},
    {kNetCatSession, 3, &QDServer::OnKeyExchange, MsgSession3Req::kFixedSize, kAnyRequestSize, "OnKeyExchange"},
    {kNetCatSession, 4, &QDServer::OnLogin, MsgSession4Req::kFixedSize, kAnyRequestSize, "OnLogin"},
    {kNetCatSession, 13, &QDServer::OnNvrLogin, MsgSession13Req::kFixedSize, kAnyRequestSize, "OnNvrLogin"},
    {kNetCatSession, 14, &QDServer::OnNvrRelease, MsgSession14Req::kFixedSize, kAnyRequestSize, "OnNvrRelease"},
    {kNetCatMdb, 5, &QDServer::OnMdb5, kNetMsgHeaderSize, kAnyRequestSize, "OnMdb5"},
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
