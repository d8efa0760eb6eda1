// The object-index requests: the snapshots of a camera's day streamed one record
// per pass (1/14) from a QD_ObjIdxFile held in the open-handle registry, the
// cancel of such a delivery (1/15), and the list of the camera's files (1/18).
#include <algorithm>
#include <new>
#include <string>

#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_file_objidx.h"
#include "media/qd_obj_idx_file.h"
#include "protocol/file_messages.h"
#include "server/qd_server.h"

namespace {

void DeleteObjIdxReader(u32 /*type*/, uintptr_t object) { delete reinterpret_cast<QD_ObjIdxFile*>(object); }

// The answer for the reader's current record: JPEG image and name, sized after
// the image was made (an encoded raw frame may be longer than its data). Null
// when it cannot be allocated.
NetMsgPtr SnapshotReply(const NetMsgHeader& request, const ObjIdxRequest& asked, QD_ObjIdxFile* reader) {
  const u32 room = reader->MaxImageBytes(2);
  const u32 name_length = std::min<u32>(reader->GetName(nullptr, 0), kObjIdxMaxName);
  NetMsgPtr reply = NewMsgFile14Reply(request, asked.callback, asked.camera, asked.start, room + name_length);
  if (reply == nullptr) return nullptr;
  u8* image = MsgFile14ReplyImage(reply.get());
  i32 got = reader->GetImage(false, 2, image, static_cast<i32>(room));
  // Never more than the answer holds: a longer image is not sent.
  if (got < 0 || static_cast<u32>(got) > room) got = 0;
  std::string name(name_length, '\0');
  if (name_length > 0) reader->GetName(name.data(), static_cast<i32>(name_length));
  const u16 width = static_cast<u16>(std::min<u32>(reader->GetWidth(), 0xFFFF));
  const u16 height = static_cast<u16>(std::min<u32>(reader->GetHeight(), 0xFFFF));
  SetMsgFile14Reply(reply.get(), width, height, static_cast<u32>(got), name, false);
  return reply;
}

bool CameraInRange(u32 camera) { return camera >= 1 && camera <= 64; }

// Handles a link may hold when it starts a delivery (each reader holds a file
// open), counted over every type as for the WAV files.
constexpr u32 kMaxHandlesForObjIdx = 256;

}  // namespace

u32 QDServer::OnObjIdxOpen(u32 link, NetMsg& request) {
  ObjIdxRequest asked;
  if (!ReadMsgFile14Req(request, &asked)) return kRequestDone;
  QD_FileManagement& registry = file_management();
  QD_ObjIdxFile* reader = nullptr;
  u32 handle = 0;
  // The camera's own right; a camera outside 1..64 names no folder anyone may read.
  if (CameraInRange(asked.camera) && GetLinkRights(link, 0, asked.camera, nullptr) != 0) {
    if (asked.handle == 0) {
      // First pass. A non-zero handle in a request is only ever looked up.
      CloseHandlesOfGoneLinks();  // links whose close has not reached the worker yet
      auto* opened = registry.CountOf(link) < kMaxHandlesForObjIdx ? new (std::nothrow) QD_ObjIdxFile() : nullptr;
      if (opened != nullptr && opened->Open(asked.camera, asked.time_filter, asked.start) != 0) {
        registry.SetCloser(kFileManObjIdx, &DeleteObjIdxReader);
        handle = registry.AddObjIdx(link, reinterpret_cast<uintptr_t>(opened));
      }
      if (handle == 0) {
        delete opened;
      } else {
        reader = opened;
        request.WriteU32(offsetof(MsgFile14Req, handle), handle);
      }
    } else {
      uintptr_t object = 0;
      if (registry.Lookup(link, asked.handle, kFileManObjIdx, &object)) {
        reader = reinterpret_cast<QD_ObjIdxFile*>(object);
        handle = asked.handle;
      }
    }
  }
  NetMsgPtr reply;
  bool end = true;
  if (reader != nullptr && reader->GetImage(false, 2, nullptr, 0) >= 0) {
    reply = SnapshotReply(*request.Header(), asked, reader);
    // Read ahead: the answer of the last record says it is the last.
    end = reader->GetImage(true, 2, nullptr, 0) < 1;
    if (reply != nullptr && end) {
      auto* last = reinterpret_cast<MsgFile14Reply*>(reply.get());
      last->end = 1;
      last->end_copy = 1;
    }
  } else {
    // No reader, or nothing (more) to read: one answer without an image, end 1.
    reply = NewMsgFile14Reply(*request.Header(), asked.callback, asked.camera, asked.start, 0);
    if (reply != nullptr) SetMsgFile14Reply(reply.get(), 0, 0, 0, {}, true);
  }
  if ((end || reply == nullptr) && handle != 0) {
    registry.CloseObjIdx(link, handle);
    handle = 0;
  }
  if (reply == nullptr) return kRequestDone;
  if (end) {
    SendToLink(link, reply.release());
    return kRequestDone;
  }
  if (!SendToLinkAndPark(link, reply.release())) {
    // The delivery cannot go on: its reader goes now rather than with the link.
    registry.CloseObjIdx(link, handle);
    return kRequestDone;
  }
  return kRequestParked;
}

u32 QDServer::OnObjIdxClose(u32 link, NetMsg& request) {
  QD_Time start;
  if (!ReadMsgFile15Req(request, &start)) return kRequestDone;
  u32 handle = sent_.CancelObjIdxByTime(link, request);
  if (handle == 0) handle = received_.CancelObjIdxByTime(link, request);
  if (handle != 0) file_management().CloseObjIdx(link, handle);
  return kRequestDone;
}

u32 QDServer::OnObjIdxList(u32 link, NetMsg& request) {
  u16 camera = 0;
  u32 callback = 0;
  QD_Time time;
  if (request.Header() == nullptr || !ReadMsgFile18Req(request, &camera, &callback, &time)) return kRequestDone;
  NetFileListObjIdxParams params{};
  if (CameraInRange(camera) && GetLinkRights(link, 0, camera, nullptr) != 0) {
    params.camera = camera;
    NetFileContext context{};  // no link: this machine's files
    DispatchNetCommand(NetFileCommandTable(), NETFILE_LIST_OBJECT_INDEX, &context, false, &params);
  }
  NetMsgPtr reply = BuildMsgFile18Reply(*request.Header(), camera, callback, time, params.numbers, params.count);
  void* numbers = params.numbers;
  QenFreeArray(kFreeArrayPlain, &numbers);
  if (reply != nullptr) SendToLink(link, reply.release());
  return kRequestDone;
}
