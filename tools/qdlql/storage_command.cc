// qdlql storage HOST[:PORT] USER: logged in to a storage-mode server, lists the
// storage system's hosts and the cameras of each, asked in the link's own
// storage session (5/15 and 5/16).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/qd_client.h"
#include "commands/net_other_commands.h"
#include "protocol/db_format.h"
#include "protocol/db_messages.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

// Sends a storage query and reads its numbered texts.
bool Ask(QDClient* client, u8 code, i32 session, u8 host_number, const std::string& host,
         std::vector<u16>* numbers, std::vector<std::string>* texts) {
  const u32 size = code == 15 ? MsgDB15Req::kFixedSize : MsgDB16Req::kFixedSize;
  u8* m = NetMsgAlloc(size);
  if (m == nullptr) return false;
  const NetMsgHeader header(kNetCatDb, code, size, 1);
  std::memcpy(m, &header, sizeof(header));
  if (code == 15) {
    MsgDB15Req req{};
    req.header = header;
    req.session = session;
    req.timeout_s = 5;
    std::memcpy(m, &req, sizeof(req));
  } else {
    MsgDB16Req req{};
    req.header = header;
    req.word0 = host_number;
    req.session = session;
    CopyToField(req.text, sizeof(req.text), host.c_str());
    std::memcpy(m, &req, sizeof(req));
  }
  std::vector<u8> reply;
  return NetOtherAsk(client, m, &reply) &&
         ReadMsgDB15Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), numbers, texts);
}

int RunStorage(int argc, char** argv) {
  SessionOptions options;
  CommandLine cli("storage", "HOST[:PORT] USER [options]",
                  "Logs in to a storage-mode server and lists the storage system's hosts and the\n"
                  "cameras of each.");
  cli.AddSession(&options);
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  Session session;
  const int status = session.Open(options);
  if (status != 0) return status;
  QDClient* client = session.client();
  std::vector<u16> numbers;
  std::vector<std::string> texts;
  if (!Ask(client, 15, client->session_id(), 0, "", &numbers, &texts) || texts.size() != 2 * numbers.size()) {
    std::fprintf(stderr, "qdlql storage: the server did not list the storage system's hosts\n");
    return kExitFailed;
  }
  std::printf("hosts: %zu\n", numbers.size());
  bool ok = true;
  for (std::size_t h = 0; h < numbers.size(); ++h) {
    const std::string& name = texts[2 * h + 1];
    std::printf("  host %u: %s (%s)\n", numbers[h], EscapeText(name).c_str(), EscapeText(texts[2 * h]).c_str());
    std::vector<u16> cameras;
    std::vector<std::string> names;
    if (!Ask(client, 16, -1, static_cast<u8>(numbers[h]), name, &cameras, &names)) {
      std::fprintf(stderr, "qdlql storage: the server did not list the cameras of %s\n", EscapeText(name).c_str());
      ok = false;
      continue;
    }
    for (std::size_t c = 0; c < cameras.size() && c < names.size(); ++c) {
      std::printf("    camera %u: %s\n", cameras[c], EscapeText(names[c]).c_str());
    }
  }
  std::fflush(stdout);
  return ok ? 0 : kExitFailed;
}

const CommandRegistrar kStorage({"storage", "list a storage system's hosts and cameras", RunStorage});

}  // namespace
}  // namespace qdlql
