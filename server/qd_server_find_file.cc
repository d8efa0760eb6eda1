// The folder-search request handlers (category 2): find-first through the
// local command family, find-next and close on the link's own search.
#include "QDLQLServer.h"
#include "commands/net_command_table.h"
#include "commands/net_file_commands.h"
#include "protocol/file_messages.h"
#include "server/qd_server.h"
#include "server/qd_server_file_util.h"

using server_file::Served;
using server_file::TakePath;

namespace {

// The folder a pattern searches: the text up to its last backslash.
bool PatternFolder(const std::string& pattern, std::string* folder) {
  const size_t slash = pattern.rfind('\\');
  if (slash == std::string::npos) return false;
  *folder = pattern.substr(0, slash + 1);
  return true;
}

}  // namespace

u32 QDServer::OnFindFirst(u32 link, NetMsg& request) {
  return DoFindFirst(link, request, GetLinkRights(link, 0, 0, nullptr));
}

u32 QDServer::DoFindFirst(u32 link, NetMsg& request, u32 rights) {
  u32 token = 0;
  std::string_view text;
  std::string pattern;
  std::string folder;
  if (rights != 0 && ReadMsgFindFile0Req(request, &text) && TakePath(text, &pattern) &&
      PatternFolder(pattern, &folder) && folder.find_first_of("*?") == std::string::npos && Served(folder)) {
    NetFindFileContext context = {};
    NetFindFirstParams parameters = {pattern.c_str()};
    if (QenNetFindFile_Command2(NETFINDFILE_FIND_FIRST, &context, &parameters) != 0) {
      CloseHandlesOfGoneLinks();
      token = file_management().AddSearch(link, context.handle);
      if (token == 0) QenNetFindFile_Command2(NETFINDFILE_CLOSE, &context, &parameters);
    }
  }
  SendToLink(link, BuildMsgFindFile0Reply(*request.Header(), token).release());
  return kRequestDone;
}

u32 QDServer::OnFindNext(u32 link, NetMsg& request) {
  u32 handle = 0;
  uintptr_t object = 0;
  if (!ReadMsgFileHandleReq(request, kNetCatFindFile, 1, &handle) || handle == 0 ||
      !file_management().Lookup(link, handle, kFileManSearch, &object))
    return kRequestDone;
  u8 kind = 0;
  std::string text;
  const u32 more = net_find_file::NextEntry(*reinterpret_cast<QDFileFind*>(object), &kind, &text);
  SendToLink(link, BuildMsgFindFile1Reply(*request.Header(), static_cast<u8>(more), kind, text).release());
  return kRequestDone;
}

u32 QDServer::OnFindClose(u32 link, NetMsg& request) {
  u32 handle = 0;
  if (ReadMsgFileHandleReq(request, kNetCatFindFile, 2, &handle)) file_management().CloseSearch(link, handle);
  return kRequestDone;
}
