// The remote side of the folder-search commands: category-2 requests over the
// context's client link, and the path test as the session request 4/2.
#include <cstring>

#include "commands/net_file_commands.h"
#include "commands/net_file_remote.h"
#include "protocol/file_messages.h"
#include "protocol/session_messages.h"

namespace net_find_file {
namespace {

using net_file_remote::Ask;
using net_file_remote::Send;
using net_file_remote::Token;

NetFindFileContext* Context(void* context) { return static_cast<NetFindFileContext*>(context); }

}  // namespace

u32 FindFirstRemote(void* context, void* parameters) {
  NetFindFileContext* c = Context(context);
  c->handle = 0;
  auto* p = static_cast<NetFindFirstParams*>(parameters);
  if (p == nullptr || p->pattern == nullptr) return 0;
  u32 handle = 0;
  const bool ok = Ask(c->link, BuildMsgFindFile0Req(p->pattern),
                      [&](const NetMsg& reply) { return ReadMsgFindFile0Reply(reply, &handle); });
  if (!ok || handle == 0) return 0;
  c->handle = handle;
  return 1;
}

u32 FindNextRemote(void* context, void* parameters) {
  NetFindFileContext* c = Context(context);
  auto* p = static_cast<NetFindNextParams*>(parameters);
  if (p == nullptr) return 0;
  u32 result = 0;
  Ask(c->link, BuildMsgFileHandleReq(kNetCatFindFile, 1, Token(c->handle)), [&](const NetMsg& reply) {
    FindEntry entry;
    if (!ReadMsgFindFile1Reply(reply, &entry)) return false;
    result = entry.more;
    p->kind = entry.kind;
    // The "." and ".." entries give an empty text, as on the local side.
    if (p->buffer != nullptr && p->buffer_size > 0 &&
        entry.name.size() < static_cast<size_t>(p->buffer_size)) {
      if (!entry.name.empty()) std::memcpy(p->buffer, entry.name.data(), entry.name.size());
      p->buffer[entry.name.size()] = 0;
    }
    return true;
  });
  return result;
}

u32 CloseRemote(void* context, void* /*parameters*/) {
  NetFindFileContext* c = Context(context);
  const u32 handle = Token(c->handle);
  c->handle = 0;
  return Send(c->link, BuildMsgFileHandleReq(kNetCatFindFile, 2, handle)) ? 1 : 0;
}

u32 ExistsRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFindExistsParams*>(parameters);
  if (p == nullptr || p->path == nullptr) return 0;
  u8 result = 0;
  Ask(Context(context)->link, BuildMsgSession2Req(p->path),
      [&](const NetMsg& reply) { return ReadMsgSession2Reply(reply, &result); });
  return result != 0 ? 1 : 0;
}

}  // namespace net_find_file
