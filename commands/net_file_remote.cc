// The remote side of the file commands: each sends its category-1 request over
// the context's client link and copies what the server answered.
#include <cstring>

#include "commands/net_file_commands.h"
#include "commands/net_file_remote.h"
#include "protocol/file_messages.h"

namespace net_file {
namespace {

using net_file_remote::Ask;
using net_file_remote::Send;
using net_file_remote::Token;

NetFileContext* Context(void* context) { return static_cast<NetFileContext*>(context); }
QDBasicClient* Link(void* context) { return Context(context)->link; }
u32 Handle(void* context) { return Token(Context(context)->handle); }

// A request that answers one 64-bit value (1/6, 1/7, 1/8).
u32 AskValue(void* context, u8 code, void* parameters) {
  auto* p = static_cast<NetFileValueParams*>(parameters);
  u64 value = 0;
  const bool ok = Ask(Link(context), BuildMsgFileHandleReq(kNetCatFile, code, Handle(context)),
                      [&](const NetMsg& reply) { return ReadMsgFileValueReply(reply, code, &value); });
  if (ok && p != nullptr) p->value = value;
  return ok ? 1 : 0;
}

}  // namespace

u32 OpenRemote(void* context, void* parameters) {
  NetFileContext* c = Context(context);
  c->handle = 0;
  auto* p = static_cast<NetFileOpenParams*>(parameters);
  if (p == nullptr || p->path == nullptr) return 0;
  u32 handle = 0;
  u64 length = 0;
  const bool ok = Ask(c->link, BuildMsgFile0Req(p->open_flags, p->path),
                      [&](const NetMsg& reply) { return ReadMsgFile0Reply(reply, &handle, &length); });
  if (!ok || handle == 0) return 0;
  c->handle = handle;
  p->length = length;
  return 1;
}

u32 CloseRemote(void* context, void* /*parameters*/) {
  NetFileContext* c = Context(context);
  const u32 handle = Token(c->handle);
  c->handle = 0;
  return Send(c->link, BuildMsgFileHandleReq(kNetCatFile, 1, handle)) ? 1 : 0;
}

u32 ReadRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileReadParams*>(parameters);
  if (p == nullptr) return 0;
  p->count_read = 0;
  const u32 wanted = p->buffer_size > 0 ? static_cast<u32>(p->buffer_size) : 0;
  return Ask(Link(context), BuildMsgFile2Req(wanted, Handle(context)),
             [&](const NetMsg& reply) {
               std::span<const u8> data;
               if (!ReadMsgFile2Reply(reply, &data)) return false;
               p->count_read = static_cast<u32>(data.size());
               // More than the buffer holds: the count is told, nothing is copied.
               if (!data.empty() && data.size() <= wanted && p->buffer != nullptr)
                 std::memcpy(p->buffer, data.data(), data.size());
               return true;
             })
             ? 1
             : 0;
}

u32 WriteRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileWriteParams*>(parameters);
  if (p == nullptr || (p->data == nullptr && p->length != 0)) return 0;
  const std::span<const u8> data(static_cast<const u8*>(p->data), p->length);
  return Send(Link(context), BuildMsgFile3Req(Handle(context), data)) ? 1 : 0;
}

u32 SeekRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileSeekParams*>(parameters);
  if (p == nullptr) return 0;
  u64 position = 0;
  const bool ok = Ask(Link(context), BuildMsgFile4Req(p->origin, p->offset, Handle(context)),
                      [&](const NetMsg& reply) { return ReadMsgFileValueReply(reply, 4, &position); });
  if (ok) p->new_position = position;
  return ok ? 1 : 0;
}

u32 SeekToBeginRemote(void* context, void* /*parameters*/) {
  return Send(Link(context), BuildMsgFileHandleReq(kNetCatFile, 5, Handle(context))) ? 1 : 0;
}

u32 SeekToEndRemote(void* context, void* parameters) { return AskValue(context, 6, parameters); }
u32 GetLengthRemote(void* context, void* parameters) { return AskValue(context, 7, parameters); }
u32 GetPositionRemote(void* context, void* parameters) { return AskValue(context, 8, parameters); }

u32 GetFilePathRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFilePathParams*>(parameters);
  if (p == nullptr || p->buffer == nullptr || p->buffer_size <= 0) return 0;
  return Ask(Link(context), BuildMsgFileHandleReq(kNetCatFile, 11, Handle(context)),
             [&](const NetMsg& reply) {
               std::string_view path;
               if (!ReadMsgFile11Reply(reply, &path) || path.empty()) return false;
               if (path.size() >= static_cast<size_t>(p->buffer_size)) return false;
               std::memcpy(p->buffer, path.data(), path.size());
               p->buffer[path.size()] = 0;
               return true;
             })
             ? 1
             : 0;
}

u32 SetStatusRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileSetStatusParams*>(parameters);
  if (p == nullptr || p->status == nullptr) return 0;
  return Send(Link(context), BuildMsgFile9Req(*p->status)) ? 1 : 0;
}

u32 GetStatusRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileGetStatusParams*>(parameters);
  if (p == nullptr || p->path == nullptr || p->status == nullptr) return 0;
  return Ask(Link(context), BuildMsgFile10Req(p->path),
             [&](const NetMsg& reply) { return ReadMsgFile10Reply(reply, p->status); })
             ? 1
             : 0;
}

u32 FetchRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileFetchParams*>(parameters);
  QDBasicClient* link = Link(context);
  if (p == nullptr || p->path == nullptr || p->callback == nullptr || link == nullptr) return 0;
  if (link->GetPeerVersion() < kFileVersionFetch) return 0;
  // The link hands the pieces only to an object registered with it.
  const u32 token = link->RegisterCallback(p->callback);
  if (token == 0) return 0;
  return Send(link, BuildMsgFile12Req(p->cookie, p->path, token, p->start)) ? 1 : 0;
}

u32 CancelFetchRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileCancelFetchParams*>(parameters);
  QDBasicClient* link = Link(context);
  if (p == nullptr || p->path == nullptr || link == nullptr) return 0;
  if (link->GetPeerVersion() < kFileVersionFetch) return 0;
  return Send(link, BuildMsgFile13Req(p->cookie, p->path)) ? 1 : 0;
}

}  // namespace net_file
