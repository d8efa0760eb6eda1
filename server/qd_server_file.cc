// The file request handlers that work on one open file by its handle, by path
// (status) or open it (1/0): category 1, codes 0 to 11.
#include <algorithm>
#include <cstring>
#include <vector>

#include "QDLQLServer.h"
#include "commands/net_command_table.h"
#include "commands/net_file_commands.h"
#include "protocol/file_messages.h"
#include "server/qd_server.h"
#include "server/qd_server_file_util.h"

using server_file::Served;
using server_file::TakePath;
using server_file::WantsWrite;
using server_file::Writable;

namespace {

// The open file of a handle the link owns (type file), null otherwise.
QD_File* OwnedFile(QD_FileManagement& registry, u32 link, u32 handle) {
  // The lookup matches link, handle and type together, so a number issued to one link opens
  // nothing for another. The pointer stays owned by the registry; callers use it for one request
  // and don't delete it.
  uintptr_t object = 0;
  if (handle == 0 || !registry.Lookup(link, handle, kFileManFile, &object)) return nullptr;
  return reinterpret_cast<QD_File*>(object);
}

}  // namespace

// Works in two passes: the distinct links are collected first, then checked and closed, so the
// index walk never runs over a registry that CloseAll is changing. The result counts links, not
// handles: with entries of links 4, 4 and 9 and no record for 9, it returns 1.
u32 QDServer::CloseHandlesOfGoneLinks() {
  QD_FileManagement& registry = file_management();
  std::vector<u32> links;
  FileManEntry entry;
  for (i32 i = 0; registry.EntryAt(i, &entry); ++i) {
    if (std::find(links.begin(), links.end(), entry.link) == links.end()) links.push_back(entry.link);
  }
  u32 closed = 0;
  for (u32 link : links) {
    bool gone = false;
    {
      ServerLockScope lock(this);
      // If the lock can't be had, the link counts as present and its handles stay open. The inner
      // scope releases the lock before CloseAll, so files are not closed while this function holds
      // it.
      gone = lock.locked() && FindRecord(link) == nullptr;
    }
    if (gone) {
      registry.CloseAll(link);
      ++closed;
    }
  }
  return closed;
}

u32 QDServer::OnFileOpen(u32 link, NetMsg& request) {
  return DoFileOpen(link, request, GetLinkRights(link, 0, 0, nullptr));
}

// Each refusal on the way, from missing rights to a full registration failure, ends in the same
// reply: token 0 and length 0. The client is thus answered in both cases.
u32 QDServer::DoFileOpen(u32 link, NetMsg& request, u32 rights) {
  u32 token = 0;
  u64 length = 0;
  u32 flags = 0;
  std::string_view text;
  std::string path;
  // The order matters: TakePath fills path from the text just read, and only then is path checked.
  // Flags that ask for writing need a writable path, others only a served one.
  if (rights != 0 && ReadMsgFile0Req(request, &flags, &text) && TakePath(text, &path) &&
      (WantsWrite(flags) ? Writable(path) : Served(path))) {
    NetFileContext context = {};
    NetFileOpenParams parameters = {};
    parameters.path = path.c_str();
    parameters.open_flags = flags;
    if (QenNetFile_Command2(NETFILE_OPEN, &context, &parameters) != 0) {
      // Handles left by links without a record are released first, before the new file gets its
      // own entry.
      CloseHandlesOfGoneLinks();
      // On success the registry takes over the open file, and the client sees only the token. With
      // token 0 nobody else holds the file, so it has to be closed right here or it would stay
      // open.
      token = file_management().AddFile(link, context.handle);
      if (token == 0) {
        QenNetFile_Command2(NETFILE_CLOSE, &context, &parameters);
      } else {
        length = parameters.length;
      }
    }
  }
  SendToLink(link, BuildMsgFile0Reply(*request.Header(), token, token != 0 ? length : 0).release());
  return kRequestDone;
}

u32 QDServer::OnFileClose(u32 link, NetMsg& request) {
  u32 handle = 0;
  // The link goes along with the handle, so the registry can tell whose file is meant. No reply is
  // sent, whatever the outcome.
  if (ReadMsgFileHandleReq(request, kNetCatFile, 1, &handle)) file_management().CloseFile(link, handle);
  return kRequestDone;
}

u32 QDServer::OnFileRead(u32 link, NetMsg& request) {
  u32 count = 0;
  u32 handle = 0;
  if (!ReadMsgFile2Req(request, &count, &handle)) return kRequestDone;
  QD_File* file = OwnedFile(file_management(), link, handle);
  if (file == nullptr) return kRequestDone;
  // The count asked for is clamped: it sizes the answer.
  const u32 wanted = count < kFileMaxReadCount ? count : kFileMaxReadCount;
  // The reply is allocated before reading, so a failed allocation leaves the file position where
  // it was, and the data lands directly in the message without a second buffer.
  NetMsgPtr reply = NewMsgFile2Reply(*request.Header(), wanted);
  if (reply == nullptr) return kRequestDone;
  const u32 got = wanted != 0 ? file->Read(MsgFile2ReplyData(reply.get()), wanted) : 0;
  // The buffer was sized for wanted, but a read near the end of the file can return less. With 100
  // bytes wanted and 40 left, the count is set to 40. A request for 0 bytes skips the read and is
  // answered with 0.
  SetMsgFile2ReplyCount(reply.get(), got);
  SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnFileWrite(u32 link, NetMsg& request) {
  u32 handle = 0;
  std::span<const u8> data;
  // A length past the message is refused whole: nothing is written.
  if (!ReadMsgFile3Req(request, &handle, &data) || data.empty()) return kRequestDone;
  // The path rules were applied when the file was opened; here only ownership of the handle is
  // checked. The client gets no reply, so the number of bytes written is not reported.
  if (QD_File* file = OwnedFile(file_management(), link, handle))
    file->Write(data.data(), static_cast<u32>(data.size()));
  return kRequestDone;
}

u32 QDServer::OnFileSeek(u32 link, NetMsg& request) {
  u32 origin = 0;
  i64 offset = 0;
  u32 handle = 0;
  if (!ReadMsgFile4Req(request, &origin, &offset, &handle)) return kRequestDone;
  QD_File* file = OwnedFile(file_management(), link, handle);
  if (file == nullptr) return kRequestDone;
  // SeekLocked gets the address of the local offset, but the reply carries its return value, not
  // that variable.
  SendToLink(link, BuildMsgFileValueReply(*request.Header(), file->SeekLocked(&offset, origin)).release());
  return kRequestDone;
}

u32 QDServer::OnFileSeekToBegin(u32 link, NetMsg& request) {
  u32 handle = 0;
  if (!ReadMsgFileHandleReq(request, kNetCatFile, 5, &handle)) return kRequestDone;
  // Unlike the seek to the end, this one is not answered.
  if (QD_File* file = OwnedFile(file_management(), link, handle)) file->SeekToBeginLocked();
  return kRequestDone;
}

namespace {

// The answer of 1/6, 1/7 or 1/8: `value` of the link's own file.
template <typename Value>
u32 AnswerValue(QDServer& server, u32 link, NetMsg& request, u8 code, Value value) {
  // The code passed in must match the request, or it is dropped. The callable runs only on a file
  // the link owns, so it may take its reference for granted; a bad request or foreign handle gets
  // no reply.
  u32 handle = 0;
  if (!ReadMsgFileHandleReq(request, kNetCatFile, code, &handle)) return kRequestDone;
  QD_File* file = OwnedFile(server.file_management(), link, handle);
  if (file == nullptr) return kRequestDone;
  server.SendToLink(link, BuildMsgFileValueReply(*request.Header(), value(*file)).release());
  return kRequestDone;
}

}  // namespace

u32 QDServer::OnFileSeekToEnd(u32 link, NetMsg& request) {
  // Of the three requests sharing AnswerValue, this one moves the file position; the other two ask
  // for the length and the position.
  return AnswerValue(*this, link, request, 6, [](QD_File& f) { return f.SeekToEndLocked(); });
}

u32 QDServer::OnFileGetLength(u32 link, NetMsg& request) {
  return AnswerValue(*this, link, request, 7, [](QD_File& f) { return f.GetLength(); });
}

u32 QDServer::OnFileGetPosition(u32 link, NetMsg& request) {
  return AnswerValue(*this, link, request, 8, [](QD_File& f) { return f.GetPosition(); });
}

u32 QDServer::OnFileSetStatus(u32 link, NetMsg& request) {
  return DoFileSetStatus(link, request, GetLinkRights(link, 0, 0, nullptr));
}

u32 QDServer::DoFileSetStatus(u32 /*link*/, NetMsg& request, u32 rights) {
  FileStatusRecord record;
  // The link is not used here: the caller has already turned it into rights, and 0 refuses.
  // Neither refusal nor success is answered.
  if (rights == 0 || !ReadMsgFile9Req(request, &record)) return kRequestDone;
  const plat::FileStatus status = FromStatusRecord(record);
  // The path comes from inside the status record, not from a separate field. The same string is
  // checked by Writable and handed to SetStatus, so both act on one path.
  const std::string path = status.full_name;
  if (Writable(path)) QD_File::SetStatus(path.c_str(), status);
  return kRequestDone;
}

u32 QDServer::OnFileGetStatus(u32 link, NetMsg& request) {
  return DoFileGetStatus(link, request, GetLinkRights(link, 0, 0, nullptr));
}

u32 QDServer::DoFileGetStatus(u32 link, NetMsg& request, u32 rights) {
  std::string_view text;
  std::string path;
  FileStatusRecord record;
  bool have = false;
  // Missing rights, an unreadable request, a path that isn't served and a failed status call all
  // leave have false. The client then gets a reply built without a record and can't tell these
  // cases apart.
  if (rights != 0 && ReadMsgFile10Req(request, &text) && TakePath(text, &path) && Served(path)) {
    plat::FileStatus status;
    if (QD_File::GetStatus(path.c_str(), status)) {
      record = ToStatusRecord(status);
      have = true;
    }
  }
  SendToLink(link, BuildMsgFile10Reply(*request.Header(), have ? &record : nullptr).release());
  return kRequestDone;
}

u32 QDServer::OnFileGetFilePath(u32 link, NetMsg& request) {
  u32 handle = 0;
  if (!ReadMsgFileHandleReq(request, kNetCatFile, 11, &handle)) return kRequestDone;
  QD_File* file = OwnedFile(file_management(), link, handle);
  if (file == nullptr) return kRequestDone;
  char buffer[kMaxPath] = {};
  NetFileContext context = {};
  // This is the same value DoFileOpen received in context.handle and registered, so the command
  // can take it back as its own handle.
  context.handle = reinterpret_cast<uintptr_t>(file);
  NetFilePathParams parameters = {buffer, static_cast<i32>(sizeof(buffer)), 0};
  const bool ok = QenNetFile_Command2(NETFILE_GET_FILE_PATH, &context, &parameters) != 0;
  // A failed command is answered with an empty path, while a handle the link doesn't own was
  // dropped above without a reply. On success the text ends at the first zero in the buffer.
  SendToLink(link, BuildMsgFile11Reply(*request.Header(), ok ? std::string_view(buffer) : std::string_view())
                       .release());
  return kRequestDone;
}
