// qdlql login HOST[:PORT] USER: logs in and prints what the server tells about
// itself and about the user's rights.
#include <cstdio>
#include <string>

#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

// The cameras of a 64-camera mask as numbers, runs shown as ranges: "1-16, 33".
std::string CameraList(const u16 mask[4]) {
  // With word 0 at 0xFFFF and only bit 0 set in word 2, the first run grows from 1 to 16 and gives
  // "1-16"; the scan then moves on to 33. Runs may cross words, because `has` works on camera
  // numbers. An empty mask gives "none".
  std::string out;
  int camera = 1;
  while (camera <= 64) {
    const auto has = [&](int n) { return (mask[(n - 1) / 16] >> ((n - 1) % 16) & 1) != 0; };
    if (!has(camera)) {
      ++camera;
      continue;
    }
    // The inner loop stops at 64 before it tests the next camera, as camera 65 would read a fifth
    // word that the mask does not have.
    int last = camera;
    while (last < 64 && has(last + 1)) ++last;
    if (!out.empty()) out += ", ";
    out += std::to_string(camera);
    if (last > camera) out += "-" + std::to_string(last);
    camera = last + 1;
  }
  return out.empty() ? "none" : out;
}

const char* KindText(i32 kind) {
  if (kind == 0) return "recorder";
  if (kind == 99) return "storage system";
  return "unknown";
}

int RunLogin(int argc, char** argv) {
  SessionOptions options;
  CommandLine cli("login", "HOST[:PORT] USER [options]",
                  "Logs in to a recorder's playback server and prints the server's protocol version,\n"
                  "kind and name and the user's rights.");
  cli.AddSession(&options);
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  Session session;
  const int status = session.Open(options);
  if (status != 0) return status;
  QDClient* client = session.client();
  // The block is copied, so rights and both masks are printed from one snapshot.
  const UserBlock block = client->user_block();
  std::printf("logged in to %s:%u as %s\n", session.host().c_str(), session.port(), options.user.c_str());
  std::printf("peer version: %d\n", client->GetPeerVersion());
  // The raw number stands beside the text, so a kind that KindText does not know can still be told
  // from others.
  std::printf("peer kind: %d (%s)\n", client->GetServerKind(), KindText(client->GetServerKind()));
  std::printf("peer name: %s\n", EscapeText(client->peer_name()).c_str());
  std::printf("rights: 0x%04X\n", block.rights);
  std::printf("cameras (mask 0): %s\n", CameraList(block.camera_mask0).c_str());
  std::printf("cameras (mask 1): %s\n", CameraList(block.camera_mask1).c_str());
  std::fflush(stdout);
  return 0;
}

// Built before main; RunLogin is local to this file and is reached through this object.
const CommandRegistrar kLogin({"login", "log in and show the server and the user's rights", RunLogin});

}  // namespace
}  // namespace qdlql
