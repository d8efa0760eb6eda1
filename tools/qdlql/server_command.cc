// qdlql server HOST[:PORT] USER [time|cameras|bookmarks|all]: what a recorder
// tells about itself once logged in: its clock (and whether it is in the repeated
// hour after the clock went back), its cameras with their names, its bookmarks.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/qd_client.h"
#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_other_commands.h"
#include "eventdb/event_item_list.h"
#include "protocol/session_messages.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

bool ShowTime(QDClient* client) {
  std::vector<u8> reply;
  u8 fall_back = 0;
  QD_Time time;
  // The reply is parsed only after the request succeeded, and the time is printed only when both
  // steps did.
  if (!NetOtherAsk(client, BuildMsgSession12Req().release(), &reply) ||
      !ReadMsgSession12Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &fall_back, &time)) {
    std::fprintf(stderr, "qdlql server: the server did not tell its time\n");
    return false;
  }
  std::printf("time: %04u-%02u-%02u %02u:%02u:%02u.%03u%s\n", time.wYear, time.wMonth, time.wDay, time.wHour,
              time.wMinute, time.wSecond, time.wMilliseconds,
              fall_back != 0 ? " (in the repeated hour after the clock went back)" : "");
  return true;
}

bool ShowCameras(QDClient* client) {
  NetOtherContext context{client, 0, 0};
  NetOtherCameraListParams list{};
  if (!QenNetOther_Command2(NETOTHER_LIST_CAMERAS, &context, &list)) {
    std::fprintf(stderr, "qdlql server: the server lists no cameras\n");
    return false;
  }
  std::printf("cameras: %d\n", list.count);
  const char* at = list.block;
  // A block length of zero or less puts the end at the start, so the loop below prints no names.
  const char* end = list.block + (list.block_length > 0 ? list.block_length : 0);
  for (i32 i = 0; i < list.count && at != nullptr && at < end; ++i) {
    // The names lie one after another, each ended by a zero byte. For "Gate" and "Yard" in 10
    // bytes, `at` moves from 0 to 5 to 10, which is the end. strnlen keeps a last name without its
    // zero byte inside the block.
    const std::string name(at, strnlen(at, static_cast<size_t>(end - at)));
    std::printf("  camera %d: %s\n", i + 1, EscapeText(name).c_str());
    at += name.size() + 1;
  }
  // The call takes the address of a void pointer, hence the copy. The block goes only after the
  // loop has read its names from it, and list.block must not be used afterwards.
  void* block = list.block;
  QenFreeArray(5, &block);
  return true;
}

bool ShowBookmarks(QDClient* client) {
  // Tested before anything is asked, so that an old server gets a message of its own and not an
  // empty list.
  if (client->GetPeerVersion() < kSessionVersionBookmarks) {
    std::fprintf(stderr, "qdlql server: the server is too old to list bookmarks\n");
    return false;
  }
  NetOtherContext context{client, 0, 0};
  NetOtherBookmarkParams marks{};
  QenNetOther_Command2(NETOTHER_LIST_BOOKMARKS, &context, &marks);
  // No result object counts as no bookmarks: the output is then "bookmarks: 0".
  const int count = marks.result != nullptr ? marks.result->GetCount() : 0;
  std::printf("bookmarks: %d\n", count);
  for (int i = 0; i < count; ++i) {
    const EventItem2* item = marks.result->GetAt(i);
    std::printf("  %s (%u bytes)\n", EscapeText(item->time_name).c_str(), item->media_size);
  }
  void* list = marks.result;
  QenFreeArray(4, &list);
  return true;
}

// argv begins with HOST, not with the command's name. The shell builds it the same way: "server
// cameras" typed there arrives as HOST, USER, "cameras" with argc 3.
int RunServer(int argc, char** argv) {
  SessionOptions options;
  std::string what = "all";
  CommandLine cli("server", "HOST[:PORT] USER [time|cameras|bookmarks|all] [options]",
                  "Logs in and shows the server's time, its cameras and their names, or its bookmark\n"
                  "files (all three by default).");
  cli.AddSession(&options);
  cli.app()
      .add_option("WHAT", what, "what to show: time, cameras, bookmarks or all")
      ->check(CLI::IsMember({"time", "cameras", "bookmarks", "all"}));
  // A status of zero or more ends the command here; a negative one means go on.
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  Session session;
  const int status = session.Open(options);
  if (status != 0) return status;
  // The pointer is good only while `session` lives, as its destructor gives up the link.
  QDClient* client = session.client();
  bool ok = true;
  // The call stands left of && so that it runs even when an earlier part failed; with the operands
  // swapped, one failure would skip the rest of "all".
  if (what == "time" || what == "all") ok = ShowTime(client) && ok;
  if (what == "cameras" || what == "all") ok = ShowCameras(client) && ok;
  if (what == "bookmarks" || what == "all") ok = ShowBookmarks(client) && ok;
  std::fflush(stdout);
  return ok ? 0 : kExitFailed;
}

const CommandRegistrar kServer({"server", "show a server's time, cameras and bookmarks", RunServer});

}  // namespace
}  // namespace qdlql
