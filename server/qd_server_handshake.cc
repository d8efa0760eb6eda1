// QDServer's codec handshake (4/0), which tells a client the server's protocol
// version, kind and the codec libraries that are newer here, and the leave
// notice (4/14), which releases the storage sessions a link names.
#include <string>
#include <vector>

#include "core/app_folders.h"
#include "media/qd_read_codec_version.h"
#include "protocol/session_messages.h"
#include "server/qd_server.h"

u32 QDServer::OnCodecVersion(u32 link, NetMsg& request) {
  const NetMsgHeader* header = request.Header();
  if (header == nullptr) return kRequestDone;
  SessionHandshakeRequest asked;
  if (!ReadMsgSession0Req(request, &asked)) return kRequestDone;

  // Compared only for a sender that sent its table (from version 25).
  std::vector<SessionCodecEntry> entries;
  QD_ReadCodecVersion reader;
  if (asked.has_table && asked.version_count > 0 && reader.Open(FALSE, nullptr)) {
    for (int i : reader.table.EntriesNewerThan(asked.versions, asked.version_count)) {
      if (reader.table.path[i].empty()) continue;
      entries.push_back(SessionCodecEntry{reader.table.fileSize[i], reader.table.path[i]});
    }
  }
  const u8 kind = storage_mode_ != 0 ? kSessionServerKindStorage : 0;
  NetMsgPtr reply = BuildMsgSession0Reply(*header, g_strProgramFolder, kind, entries.data(),
                                          static_cast<u32>(entries.size()));
  if (!reply && !entries.empty()) {
    reply = BuildMsgSession0Reply(*header, g_strProgramFolder, kind, nullptr, 0);
  }
  reader.Close();
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnNvrRelease(u32 link, NetMsg& request) {
  i32 session_id = -1;
  if (!ReadMsgSession14Req(request, &session_id)) return kRequestDone;
  ServerLockScope lock(this);
  if (!lock.locked()) return kRequestDone;
  PurgeTalkersOfLink(&talkers_, link, session_id);
  return kRequestDone;
}
