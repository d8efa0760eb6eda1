// QDServer's small session requests: a camera's name (4/1), the path test (4/2),
// the camera list (4/11), the server's time (4/12), the daylight fall-back test
// (4/18) and the bookmark list (4/19), each answered from this machine.
#include <cstring>
#include <string>
#include <vector>

#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_other_commands.h"
#include "core/path_helpers.h"
#include "core/qd_time.h"
#include "eventdb/event_item_list.h"
#include "platform/file_find.h"
#include "protocol/session_messages.h"
#include "server/file_roots.h"
#include "server/qd_server.h"

namespace {

u32 RunOther(i32 code, void* parameters) {
  NetOtherContext context{};
  return DispatchNetCommand(NetOtherCommandTable(), code, &context, false, parameters);
}

// Whether a path a client asks about lies in the served folders. A last
// component with wildcards is judged by its folder.
bool InsideRoots(const std::string& path) {
  const FileRoots roots = FileRoots::FromSettings();
  if (roots.Contains(path)) return true;
  const size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos || !plat::HasWildcards(std::string_view(path).substr(slash + 1))) return false;
  return roots.Contains(path.substr(0, slash + 1));
}

}  // namespace

u32 QDServer::OnCameraName(u32 link, NetMsg& request) {
  const u32 state = GetLinkRights(link, 0, 0, nullptr);
  return DoCameraName(link, request, state);
}

u32 QDServer::DoCameraName(u32 link, NetMsg& request, u32 state) {
  const NetMsgHeader* header = request.Header();
  u8 camera = 0;
  if (header == nullptr || !ReadMsgSession1Req(request, &camera)) return kRequestDone;
  char name[kMaxPath] = {};
  if (state != 0) {
    NetOtherCameraNameParams params{camera, static_cast<i32>(sizeof(name)), name};
    if (!RunOther(NETOTHER_GET_CAMERA_NAME, &params)) name[0] = '\0';
  }
  name[sizeof(name) - 1] = '\0';
  NetMsgPtr reply = BuildMsgSession1Reply(*header, name);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnPathExists(u32 link, NetMsg& request) {
  const NetMsgHeader* header = request.Header();
  std::string_view asked;
  if (header == nullptr || !ReadMsgSession2Req(request, &asked)) return kRequestDone;
  // At most 259 bytes of the path, as a text (it ends at a zero byte).
  std::string path(asked.substr(0, kMaxPath - 1));
  path.resize(std::strlen(path.c_str()));
  NetMsgPtr reply = BuildMsgSession2Reply(*header, 0);
  if (!reply) return kRequestDone;
  // Only a logged-in link learns anything, and only about the served folders.
  u8 result = 0;
  if (GetLinkRights(link, 0, 0, nullptr) != 0 && !path.empty() && InsideRoots(path))
    result = PathExists(path) ? 1 : 0;
  reply.get()[offsetof(MsgSession2Reply, result)] = result;
  SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnCameraList(u32 link, NetMsg& request) {
  const NetMsgHeader* header = request.Header();
  if (header == nullptr || !ReadMsgSession11Req(request)) return kRequestDone;
  NetOtherCameraListParams params{};
  if (GetLinkRights(link, 0, 0, nullptr) == 0 || !RunOther(NETOTHER_LIST_CAMERAS, &params)) {
    params.count = 0;
    params.block_length = 0;
  }
  NetMsgPtr reply = BuildMsgSession11Reply(*header, params.count, params.block,
                                           static_cast<u32>(params.block_length < 0 ? 0 : params.block_length));
  if (!reply) reply = BuildMsgSession11Reply(*header, 0, nullptr, 0);
  if (reply) SendToLink(link, reply.release());
  NetArrayFree(params.block);
  return kRequestDone;
}

u32 QDServer::OnServerTime(u32 link, NetMsg& request) {
  const NetMsgHeader* header = request.Header();
  if (header == nullptr || !ReadMsgSession12Req(request)) return kRequestDone;
  const QD_Time now(true);
  NetMsgPtr reply = BuildMsgSession12Reply(*header, now, IsInDstFallBackHour(now));
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnIsDstFallBackHour(u32 link, NetMsg& request) {
  const NetMsgHeader* header = request.Header();
  QD_Time time;
  if (header == nullptr || !ReadMsgSession18Req(request, &time)) return kRequestDone;
  NetMsgPtr reply = BuildMsgSession18Reply(*header, IsInDstFallBackHour(time) ? 1 : 0);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnBookmarkList(u32 link, NetMsg& request) {
  const NetMsgHeader* header = request.Header();
  u8 selector = 0;
  if (header == nullptr || !ReadMsgSession19Req(request, &selector)) return kRequestDone;
  NetOtherBookmarkParams params{};
  params.selector = selector;
  if (GetLinkRights(link, 0, 0, nullptr) != 0) RunOther(NETOTHER_LIST_BOOKMARKS, &params);
  std::string names;
  std::vector<u32> sizes;
  if (params.result != nullptr) {
    try {
      // The reply counts in 16 bits.
      for (const EventItem2& item : params.result->Items()) {
        if (sizes.size() == 0xFFFF) break;
        names.append(item.time_name.c_str());
        names.push_back('\0');
        sizes.push_back(item.media_size);
      }
    } catch (...) {
      names.clear();
      sizes.clear();
    }
  }
  NetMsgPtr reply = BuildMsgSession19Reply(*header, "", static_cast<u32>(sizes.size()),
                                           sizes.empty() ? nullptr : names.data(),
                                           static_cast<u32>(names.size()), sizes.empty() ? nullptr : sizes.data());
  if (reply) SendToLink(link, reply.release());
  void* list = params.result;
  QenFreeArray(4, &list);
  return kRequestDone;
}
