// Fuzz target: arbitrary bytes become received messages that pass (or fail) the
// receipt check and go into the stores; the same bytes then drive the cancel and
// rewrite operations, so no queued or request message can make them read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "protocol/qd_received_management.h"
#include "protocol/qd_sent_management.h"

namespace {

class FuzzFrameTime : public QD_FrameTimeSource {
 public:
  BOOL GetFrameTime(i32 frame, u8 (&time)[16]) override {
    std::memset(time, 0, sizeof(time));
    std::memcpy(time, &frame, sizeof(frame));
    return (frame & 1) == 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QD_ReceivedManagement received;
  QD_SentManagement parked;
  FuzzFrameTime avi;
  // Input: a series of [u8 link][u16 length][bytes]; each piece is one message.
  size_t at = 0;
  uintptr_t park_id = 1;
  std::vector<std::pair<u8*, u32>> requests;
  while (at + 3 <= size) {
    const u8 link = static_cast<u8>(data[at] & 3);
    u16 length;
    std::memcpy(&length, data + at + 1, 2);
    at += 3;
    if (length > size - at) length = static_cast<u16>(size - at);
    const u8* piece = data + at;
    at += length;
    // Exact-size copies, so that ASan sees any read past a message.
    u8* copy = NetMsgDuplicate(piece, length);
    if (copy == nullptr) continue;
    if (NetMsg::CheckReceived(copy, length) && (link & 1)) {
      if (!received.Add(link, copy, length)) NetMsgFree(copy);
    } else if (link == 2) {
      NetMsgRecord r(link, copy, length);  // parked as it lies, checked or not
      if (!parked.Park(park_id++, &r)) NetMsgFree(copy);
    } else {
      requests.emplace_back(copy, length);
    }
  }
  for (auto& [buffer, length] : requests) {
    const NetMsg request(static_cast<const void*>(buffer), length);
    const u32 handle = request.U32Or0(64 + (length % 32));
    for (u32 link = 0; link < 4; ++link) {
      received.CancelAvi(link, handle);
      received.CancelFrameRequests(link, request);
      received.CancelPlay(link, handle);
      received.ChangePlay(link, request);
      received.SeekPlay(link, request, &avi);
      received.CancelWave(link, handle);
      received.CancelDb(link, handle);
      received.CancelMdb(link, handle);
      received.CancelFileStream(link, request);
      received.CancelObjIdxByTime(link, request);
      received.CancelObjIdx(link, handle);
      parked.CancelAvi(link, handle);
      parked.CancelFrameRequests(link, request);
      parked.CancelPlay(link, handle);
      parked.ChangePlay(link, request);
      parked.SeekPlay(link, request, &avi);
      parked.CancelFileStream(link, request);
      parked.CancelObjIdxByTime(link, request);
      parked.CancelObjIdx(link, handle);
      parked.CancelMdb(link, handle);
    }
    NetMsgFree(buffer);
  }
  NetMsgRecord receive;
  while (received.GetNext(&receive)) received.Done(TRUE);
  receive.Reset(TRUE);
  for (uintptr_t id = 1; id < park_id; id += 2) parked.TakeById(id, nullptr);
  return 0;
}
