// The table of the client command family and its two exported entries.
#define QDLQL_BUILDING_LIBRARY 1
#include "QDLQLClient.h"
#include "commands/net_client_commands.h"

namespace {

#define ROW(handler) {handler, handler}
constexpr NetCommandRow kNetClientRows[] = {
    ROW(NetClientCmd::LoginDvr),              //  0 NETCLIENT_LOGIN_DVR
    ROW(NetClientCmd::GetPooledLink),         //  1 NETCLIENT_GET_POOLED_LINK
    ROW(NetClientCmd::Reconnect),             //  2 NETCLIENT_RECONNECT
    ROW(NetClientCmd::ReleasePooledLink),     //  3 NETCLIENT_RELEASE_POOLED_LINK
    ROW(NetClientCmd::IsReady),               //  4 NETCLIENT_IS_READY
    ROW(NetClientCmd::GetPeerVersion),        //  5 NETCLIENT_GET_PEER_VERSION
    ROW(NullCommandHandler),                  //  6
    ROW(NetClientCmd::SetOwner),              //  7 NETCLIENT_SET_OWNER
    ROW(NetClientCmd::LoginNvr),              //  8 NETCLIENT_LOGIN_NVR
    ROW(NullCommandHandler),                  //  9
    ROW(NullCommandHandler),                  // 10
    ROW(NetClientCmd::GetPooledLink2),        // 11 NETCLIENT_GET_POOLED_LINK2
    ROW(NetClientCmd::GetServerTime),         // 12 NETCLIENT_GET_SERVER_TIME
    ROW(NetClientCmd::GetPooledLink3),        // 13 NETCLIENT_GET_POOLED_LINK3
    ROW(NullCommandHandler),                  // 14
    ROW(NetClientCmd::CreateServer),          // 15 NETCLIENT_CREATE_SERVER
    ROW(NullCommandHandler),                  // 16 NETCLIENT_RESERVED16
    ROW(NetClientCmd::LoginPooled),           // 17 NETCLIENT_LOGIN_POOLED
    ROW(NetClientCmd::IsServerDaylightTime),  // 18 NETCLIENT_IS_SERVER_DAYLIGHT_TIME
    ROW(NetClientCmd::GetLinkInfo),           // 19 NETCLIENT_GET_LINK_INFO
    ROW(NetClientCmd::ReleaseAll),            // 20 NETCLIENT_RELEASE_ALL
    ROW(NetClientCmd::LoginDvrEx),            // 21 NETCLIENT_LOGIN_DVR_EX
    ROW(NetClientCmd::GetMissingCodecList),   // 22 NETCLIENT_GET_MISSING_CODECS
    ROW(NetClientCmd::SetOwnerEx),            // 23 NETCLIENT_SET_OWNER_EX
    ROW(NetClientCmd::CreateServerEx),        // 24 NETCLIENT_CREATE_SERVER_EX
};
#undef ROW
static_assert(sizeof(kNetClientRows) / sizeof(kNetClientRows[0]) == NETCLIENT_COMMAND_COUNT);

constexpr NetCommandTable kNetClientTable = {kNetClientRows, NETCLIENT_COMMAND_COUNT, "NetClient"};

}  // namespace

const NetCommandTable& NetClientCommandTable() { return kNetClientTable; }

extern "C" {

QDLQL_API uint32_t QenNetClient_Command2(int32_t code, NetClientContext* context, void* parameters) {
  try {
    return DispatchNetCommand(kNetClientTable, code, context, false, parameters);
  } catch (...) {
    return 0;
  }
}

QDLQL_API uint32_t QenNetClient_Command(int32_t code, NetClientContext* context) {
  return QenNetClient_Command2(code, context, NetParametersAfter(context));
}

}  // extern "C"
