// The streamed file requests: the download of a whole file in pieces (1/12) and
// its cancel (1/13), and the web player package (1/17). Each pass of a stream
// answers one piece and parks its request until that piece has been sent.
#include <algorithm>
#include <cctype>
#include <new>

#include "core/app_folders.h"
#include "platform/profile.h"
#include "protocol/file_messages.h"
#include "server/qd_server.h"
#include "server/qd_server_file_util.h"

using server_file::Served;
using server_file::TakePath;

namespace {

constexpr u32 kFetchOpenFlags = 0x8040;    // read, binary, others may do anything
constexpr u32 kPackageOpenFlags = 0x8020;  // read, binary, others may not write
// Download pieces sent per pass before the request is parked under the last.
constexpr u32 kFetchPiecesPerPass = 16;

// The package's name as the web player is told it: lower case, ".cab" -> ".exe".
std::string PackageName(const std::string& file_name) {
  std::string name = file_name;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (size_t at = name.find(".cab"); at != std::string::npos; at = name.find(".cab", at + 4))
    name.replace(at, 4, ".exe");
  return name;
}

}  // namespace

u32 QDServer::SendStreamPiece(u32 link, NetMsgPtr reply, bool end, u32 handle) {
  if (reply == nullptr) {
    if (handle != 0) file_management().CloseFile(link, handle);
    return kRequestDone;
  }
  if (end) {
    SendToLink(link, reply.release());
    return kRequestDone;
  }
  if (!SendToLinkAndPark(link, reply.release())) {
    // The stream cannot go on: its file is closed now rather than at the link's end.
    file_management().CloseFile(link, handle);
    return kRequestDone;
  }
  return kRequestParked;
}

u32 QDServer::OnFileStreamOpen(u32 link, NetMsg& request) {
  FileFetchRequest fetch;
  if (!ReadMsgFile12Req(request, &fetch)) {
    // A path too long or a negative start: one final answer without a file.
    NetMsgPtr reply = NewMsgFile12Reply(*request.Header(), request.U32Or0(72), request.U32Or0(96), {}, 0);
    if (reply != nullptr) SetMsgFile12ReplyData(reply.get(), 0, true);
    return SendStreamPiece(link, std::move(reply), true, 0);
  }
  QD_File* file = nullptr;
  u32 handle = 0;
  std::string path;
  if (GetLinkRights(link, 0, 0, nullptr) != 0) {
    if (fetch.handle == 0) {
      // First pass. A non-zero handle in a request is only ever looked up.
      if (TakePath(fetch.path, &path) && Served(path)) {
        auto* opened = new (std::nothrow) QD_File(ipc_);
        if (opened != nullptr && opened->SafeOpen(path.c_str(), kFetchOpenFlags, ipc_)) {
          CloseHandlesOfGoneLinks();
          handle = file_management().AddFile(link, reinterpret_cast<uintptr_t>(opened));
        }
        if (handle == 0) {
          delete opened;
        } else {
          file = opened;
          request.WriteU32(MsgFile12Req::kHandleOffset, handle);
          if (fetch.start != 0) file->SeekLocked(&fetch.start, QD_File::begin);
        }
      }
    } else {
      uintptr_t object = 0;
      if (file_management().Lookup(link, fetch.handle, kFileManFile, &object)) {
        file = reinterpret_cast<QD_File*>(object);
        handle = fetch.handle;
      }
    }
  }
  // Up to kFetchPiecesPerPass pieces go out per pass; the request is parked
  // under the last of them, so a cancel or a closed link still stops it.
  for (u32 piece = 1;; ++piece) {
    NetMsgPtr reply = NewMsgFile12Reply(*request.Header(), fetch.cookie, fetch.callback, fetch.path,
                                        file != nullptr ? kFileFetchPiece : 0);
    bool end = true;
    if (reply != nullptr && file != nullptr) {
      u32 got = 0;
      file->ReadCount(MsgFile12ReplyData(reply.get()), kFileFetchPiece, &got);
      // Nothing read (the end, a read error, a file cut short meanwhile) ends it.
      end = got == 0 || file->GetPosition() >= file->GetLength();
      SetMsgFile12ReplyData(reply.get(), got, end);
    } else if (reply != nullptr) {
      SetMsgFile12ReplyData(reply.get(), 0, true);
    }
    if (end && handle != 0) {
      file_management().CloseFile(link, handle);
      handle = 0;
    }
    if (end || piece == kFetchPiecesPerPass || reply == nullptr)
      return SendStreamPiece(link, std::move(reply), end, handle);
    if (!SendToLink(link, reply.release())) {
      file_management().CloseFile(link, handle);
      return kRequestDone;
    }
  }
}

u32 QDServer::OnFileStreamClose(u32 link, NetMsg& request) {
  u32 cookie = 0;
  std::string_view path;
  if (!ReadMsgFile13Req(request, &cookie, &path)) return kRequestDone;
  u32 handle = sent_.CancelFileStream(link, request);
  if (handle == 0) handle = received_.CancelFileStream(link, request);
  if (handle != 0) file_management().CloseFile(link, handle);
  return kRequestDone;
}

u32 QDServer::OnWebPlayerPackage(u32 link, NetMsg& request) {
  u32 handle = 0;
  if (!ReadMsgFile17Req(request, &handle)) return kRequestDone;
  QD_File* file = nullptr;
  if (handle == 0) {
    const std::string cab = g_strProgramFolder + "WebTemp\\Cab\\";
    const std::string name =
        plat::GetProfileString(cab + "MediskopOCXChecker.txt", "OCX1", "EXECUTE", "Mediskop_8320.cab");
    // The setting names a file of the package folder, nothing else.
    if (name.empty() || name.size() > kFileMaxPathText || name.find_first_of("\\/:") != std::string::npos ||
        name == "." || name == "..")
      return kRequestDone;
    auto* opened = new (std::nothrow) QD_File(nullptr);
    if (opened == nullptr) return kRequestDone;
    if (!opened->SafeOpen((cab + name).c_str(), kPackageOpenFlags, nullptr)) {
      delete opened;
      return kRequestDone;
    }
    opened->SeekToBeginLocked();
    CloseHandlesOfGoneLinks();
    handle = file_management().AddFile(link, reinterpret_cast<uintptr_t>(opened));
    if (handle == 0) {
      delete opened;
      return kRequestDone;
    }
    request.WriteU32(MsgFile17Req::kHandleOffset, handle);
    file = opened;
  } else {
    uintptr_t object = 0;
    if (!file_management().Lookup(link, handle, kFileManFile, &object)) return kRequestDone;
    file = reinterpret_cast<QD_File*>(object);
  }
  const u64 position = file->GetPosition();
  const u64 length = file->GetLength();
  NetMsgPtr reply =
      NewMsgFile17Reply(*request.Header(), PackageName(file->GetFileName()), position, length, kFilePackagePiece);
  bool end = true;
  if (reply != nullptr) {
    u32 got = 0;
    file->ReadCount(MsgFile17ReplyData(reply.get()), kFilePackagePiece, &got);
    // A read that gets nothing before the end ends the stream as well.
    end = got == 0 || position + got >= length;
    SetMsgFile17ReplyData(reply.get(), got, end);
  }
  if (end) {
    file_management().CloseFile(link, handle);
    handle = 0;
  }
  return SendStreamPiece(link, std::move(reply), end, handle);
}
