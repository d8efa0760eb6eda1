// QDServer's codec handshake (4/0), which tells a client the server's protocol
// version, kind and the codec libraries that are newer here (a link that has not
// logged in learns no folder of this machine), and the leave notice (4/14),
// which releases the storage sessions a link names.
#include <string>
#include <string_view>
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

  // Before its login a link learns only what the login needs: the protocol
  // version and kind in the header, and which codec libraries it lacks, by file
  // name. The program folder and the full paths need a logged-in link.
  const bool logged_in = GetLinkRights(link, 0, 0, nullptr) != 0;

  // Compared only for a sender that sent its table (from version 25).
  std::vector<SessionCodecEntry> entries;
  QD_ReadCodecVersion reader;
  if (asked.has_table && asked.version_count > 0 && reader.Open(FALSE, nullptr)) {
    for (int i : reader.table.EntriesNewerThan(asked.versions, asked.version_count)) {
      const std::string& path = reader.table.path[i];
      if (path.empty()) continue;
      std::string_view shown = path;
      if (!logged_in) {
        const size_t slash = shown.find_last_of("\\/");
        if (slash != std::string_view::npos) shown.remove_prefix(slash + 1);
      }
      entries.push_back(SessionCodecEntry{reader.table.fileSize[i], shown});
    }
  }
  const u8 kind = storage_mode_ != 0 ? kSessionServerKindStorage : 0;
  const std::string_view folder = logged_in ? std::string_view(g_strProgramFolder) : std::string_view();
  NetMsgPtr reply = BuildMsgSession0Reply(*header, folder, kind, entries.data(),
                                          static_cast<u32>(entries.size()));
  if (!reply && !entries.empty()) {
    reply = BuildMsgSession0Reply(*header, folder, kind, nullptr, 0);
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
