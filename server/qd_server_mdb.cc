// QDServer's log-database request handlers (category 6) and the forwarding of
// query results to the asking link. Every request runs through the local side
// of the log-database commands; the server's result interface turns each result
// into a streamed answer.
#include "QDLQLServer.h"
#include "commands/net_command_table.h"
#include "media/qd_mdb_info.h"
#include "protocol/mdb_messages.h"
#include "server/qd_file_management.h"
#include "server/qd_server.h"

namespace {

// The object of a handle the link owns, else null.
QD_MDBInfo* OwnedMdb(QD_FileManagement& registry, u32 link, u32 handle) {
  uintptr_t object = 0;
  if (!registry.Lookup(link, handle, kFileManMdb, &object) || object == 0) return nullptr;
  return reinterpret_cast<QD_MDBInfo*>(object);
}

}  // namespace

u32 QDServer::OnMdbOpen(u32 link, NetMsg& request) {
  const NetMsgHeader* header = request.Header();
  u32 client_callback = 0;
  if (header == nullptr || !ReadMsgMDB0Req(request, &client_callback)) return kRequestDone;
  u32 handle = 0;
  if (GetLinkRights(link, 0, 0, nullptr) != 0) {
    CloseHandlesOfGoneLinks();
    MdbOpenParams open{link, client_callback, static_cast<IQCallBack*>(this)};
    NetMdbContext context{};
    context.spare = sizeof(MdbOpenParams);
    if (QenNetMDB_Command2(NETMDB_OPEN, &context, &open) == 1 && context.handle != 0) {
      auto* info = reinterpret_cast<QD_MDBInfo*>(context.handle);
      handle = file_management().AddMdb(link, context.handle);
      if (handle == 0) {
        QenNetMDB_Command2(NETMDB_CLOSE, &context, nullptr);
      } else {
        info->set_handle(handle);  // answers carry the token, never the address
      }
    }
  }
  NetMsgPtr reply = BuildMsgMDB0Reply(*header, handle);
  if (!reply) {
    if (handle != 0) file_management().CloseMdb(link, handle);
    return kRequestDone;
  }
  SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnMdbClose(u32 link, NetMsg& request) {
  u32 handle = 0;
  if (ReadMsgMDBHandleReq(request, &handle)) file_management().CloseMdb(link, handle);
  return kRequestDone;
}

u32 QDServer::OnMdbQuery(u32 link, NetMsg& request) {
  MdbQueryRequest q;
  if (!ReadMsgMDBQueryReq(request, &q)) return kRequestDone;
  QD_MDBInfo* info = OwnedMdb(file_management(), link, q.handle);
  if (info == nullptr) return kRequestDone;
  NetMdbContext context{};
  context.handle = reinterpret_cast<uintptr_t>(info);
  // The folder choice and the filter flag do not travel: the server queries the
  // folder its own configuration names, with filter flag 0.
  q.head.folder_choice = 0;
  q.head.filter_flag = 0;
  const u32 id_count = static_cast<u32>(q.ids.size());
  const u32* ids = q.ids.empty() ? nullptr : q.ids.data();
  if (q.code == 2 || q.code == 3) {
    MdbQueryParams p{q.head, q.class_mask, id_count, ids, q.start, q.end, q.reference};
    context.spare = 88;
    QenNetMDB_Command2(q.code == 2 ? NETMDB_QUERY_MONITOR : NETMDB_QUERY_SYSTEM, &context, &p);
  } else if (q.code == 4) {
    MdbCounterQueryParams p{q.head, id_count, ids, q.start, q.end, q.reference};
    context.spare = 84;
    QenNetMDB_Command2(NETMDB_QUERY_COUNTER, &context, &p);
  } else {
    std::vector<const char*> texts;
    for (const std::string& t : q.texts) texts.push_back(t.c_str());
    MdbPosQueryParams p{q.head, q.pos_value, static_cast<u32>(texts.size()), id_count, ids,
                        texts.empty() ? nullptr : texts.data(), q.start, q.end, q.reference};
    context.spare = 96;
    QenNetMDB_Command2(NETMDB_QUERY_POS, &context, &p);
  }
  return kRequestDone;
}

u32 QDServer::OnMdbControl(u32 link, NetMsg& request) {
  u32 handle = 0;
  if (!ReadMsgMDBHandleReq(request, &handle)) return kRequestDone;
  QD_MDBInfo* info = OwnedMdb(file_management(), link, handle);
  if (info == nullptr) return kRequestDone;
  NetMdbContext context{};
  context.handle = reinterpret_cast<uintptr_t>(info);
  const u8 code = request.Code();
  QenNetMDB_Command2(code == 7 ? NETMDB_STOP_QUERY : code == 8 ? NETMDB_SEND_CONTROL_1002 : NETMDB_SEND_CONTROL_1003,
                     &context, nullptr);
  return kRequestDone;
}
