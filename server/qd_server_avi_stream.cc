// QDServer's streaming AVI handlers: frame lists (0/3, 0/11, 0/16) and
// playbacks (0/7, 0/17), one frame per pass, and the requests that cancel, stop,
// change and seek them while they run. A playback keeps its whole running
// position in the server's copy of the request (the wire's field is 16 bits),
// so a recording of any length plays to its end.
#include <algorithm>
#include <cstring>

#include "protocol/avi_messages.h"
#include "protocol/qd_store_match.h"
#include "server/qd_file_management.h"
#include "server/qd_server.h"
#include "server/qd_server_avi_file.h"

namespace {

constexpr i32 kMaxFrameBytes = 64 << 20;

// The video data of a frame into a new reply of type T (fixed part, then the
// data, then `text`); null when the frame is not in the file or too large.
template <typename T>
T* NewFrameAnswer(NetMsgPtr* reply, const NetMsgHeader& request, ServedAviFile* f, i32 frame,
                  const std::string& text, u32* data_length) {
  if (!f->IsOpen() || frame < 0 || frame >= f->frame_count()) return nullptr;
  const i32 size = f->GetFrameSize(frame);
  if (size < 0 || size > kMaxFrameBytes) return nullptr;
  T* m = NewAviReply<T>(reply, request, static_cast<u32>(size) + static_cast<u32>(text.size()));
  if (m == nullptr) return nullptr;
  u8* data = reply->get() + sizeof(T);
  const i32 read = size > 0 ? f->ReadFrame(frame, size, data) : 0;
  const u32 got = read > 0 ? static_cast<u32>(read) : 0;
  if (!text.empty()) std::memcpy(data + got, text.data(), text.size());
  m->header.size = static_cast<u32>(sizeof(T)) + got + static_cast<u32>(text.size());
  *data_length = got;
  return m;
}

std::string GpsTextOf(ServedAviFile* f, i32 frame) {
  std::string text;
  if (f->HasGpsStream()) f->GetFrameGpsTextString(frame, &text);
  text.resize(std::min<size_t>(text.size(), kAviMaxGpsText));
  return text;
}

QD_Time FrameTimeOf(ServedAviFile* f, i32 frame) {
  QD_Time t;
  if (!f->GetFrameTime(frame, &t)) t.Clear();
  return t;
}

// Removes the first entry of a frame list in place.
void DropFirstFrame(NetMsg& request, u32 count_offset, u32 list_offset, u16 count) {
  u8* list = const_cast<u8*>(request.At(list_offset, 2u * count));
  if (list == nullptr || count == 0) return;
  std::memmove(list, list + 2, 2u * (count - 1));
  request.WriteU16(count_offset, static_cast<u16>(count - 1));
}

// The frame-time source of a seek, which also notes whether the seek moved
// the playback (the stores rewrite it when the target's time is not later than
// the seek's latest time).
class SeekTimes : public QD_FrameTimeSource {
 public:
  SeekTimes(ServedAviFile* file, const QD_Time& latest) : file_(file), latest_(latest) {}
  BOOL GetFrameTime(i32 frame, u8 (&time)[16]) override {
    QD_Time t;
    if (!file_->GetFrameTime(frame, &t)) return FALSE;
    std::memcpy(time, &t, 16);
    if (!(t > latest_)) moved_to = frame;
    return TRUE;
  }
  i32 moved_to = -1;

 private:
  ServedAviFile* file_;
  QD_Time latest_;
};

}  // namespace

u32 QDServer::OnAviRequestFrames(u32 link, NetMsg& request) {
  MsgAvi3Req q;
  if (!ReadAviFixed(request, &q) || q.count == 0) return kRequestDone;
  ServedAviFile* f = LookupAviFile(link, q.handle);
  const u8* list = request.At(MsgAvi3Req::kFixedSize, 2u * q.count);
  if (f == nullptr || list == nullptr) return kRequestDone;
  u16 frame16;
  std::memcpy(&frame16, list, 2);
  const i32 frame = frame16;
  NetMsgPtr reply;
  u32 length = 0;
  MsgAvi3Reply* m = NewFrameAnswer<MsgAvi3Reply>(&reply, *request.Header(), f, frame, std::string(), &length);
  if (m == nullptr) return kRequestDone;  // a frame outside the file ends the list
  m->last = q.mark_last != 0 && q.count == 1 ? 1 : 0;
  m->caller_byte = q.caller_byte;
  m->caller_low = static_cast<u16>(q.caller_word);
  m->frame = static_cast<u32>(frame);
  m->data_length = length;
  m->checksum = CalcBufferChecksum(reply.get() + MsgAvi3Reply::kFixedSize, static_cast<i32>(length));
  m->callback = q.callback;
  m->time = FrameTimeOf(f, frame);
  m->key_time = q.key_time;
  SendToLink(link, reply.release());
  if (q.count <= 1) return kRequestDone;
  DropFirstFrame(request, offsetof(MsgAvi3Req, count), MsgAvi3Req::kFixedSize, q.count);
  return kRequestAgain;
}

u32 QDServer::AviFrameListPass(u32 link, NetMsg& request, u8 code) {
  MsgAvi11Req q;
  if (!ReadAviFixed(request, &q) || q.count == 0) return kRequestDone;
  ServedAviFile* f = LookupAviFile(link, q.handle);
  const u8* list = request.At(MsgAvi11Req::kFixedSize, 2u * q.count);
  if (f == nullptr || list == nullptr) return kRequestDone;
  u16 frame16;
  std::memcpy(&frame16, list, 2);
  const i32 frame = frame16;
  const bool last = q.count == 1;
  NetMsgPtr reply;
  u32 length = 0;
  if (code == MsgAvi11Req::kCode) {
    MsgAvi11Reply* m = NewFrameAnswer<MsgAvi11Reply>(&reply, *request.Header(), f, frame, std::string(), &length);
    if (m == nullptr) return kRequestDone;
    m->last = last ? 1 : 0;
    m->last_marked = last && q.mark_last != 0 ? 1 : 0;
    m->caller_byte = q.caller_byte;
    m->caller_low = static_cast<u16>(q.caller_word);
    m->frame = static_cast<u32>(frame);
    m->data_length = length;
    m->checksum = CalcBufferChecksum(reply.get() + MsgAvi11Reply::kFixedSize, static_cast<i32>(length));
    m->callback = q.callback;
    m->time = FrameTimeOf(f, frame);
    m->key_time = q.key_time;
  } else {
    const std::string text = GpsTextOf(f, frame);
    MsgAvi16Reply* m = NewFrameAnswer<MsgAvi16Reply>(&reply, *request.Header(), f, frame, text, &length);
    if (m == nullptr) return kRequestDone;
    m->last = last ? 1 : 0;
    m->last_marked = last && q.mark_last != 0 ? 1 : 0;
    m->caller_byte = q.caller_byte;
    m->caller_low = static_cast<u16>(q.caller_word);
    m->gps_length = static_cast<u16>(text.size());
    m->frame = static_cast<u32>(frame);
    m->data_length = length;
    m->callback = q.callback;
    m->time = FrameTimeOf(f, frame);
    m->key_time = q.key_time;
  }
  if (last) {
    SendToLink(link, reply.release());
    return kRequestDone;
  }
  SendToLinkAndPark(link, reply.release());
  DropFirstFrame(request, offsetof(MsgAvi11Req, count), MsgAvi11Req::kFixedSize, q.count);
  return kRequestParked;
}

u32 QDServer::OnAviRequestFrames11(u32 link, NetMsg& request) {
  return AviFrameListPass(link, request, MsgAvi11Req::kCode);
}

u32 QDServer::OnAviRequestFramesEx(u32 link, NetMsg& request) {
  return AviFrameListPass(link, request, MsgAvi11Req::kCodeEx);
}

u32 QDServer::AviPlayPass(u32 link, NetMsg& request, bool with_mode) {
  MsgAvi7Req q;
  if (!ReadAviFixed(request, &q)) return kRequestDone;
  ServedAviFile* f = LookupAviFile(link, q.handle);
  if (f == nullptr || !f->IsOpen()) return kRequestDone;
  // The file's own count, whatever the client wrote.
  const i32 total = f->frame_count();
  // The running position: the server's own when the 16-bit field still holds
  // what it wrote there, a seek's target when it moved the playback, else what
  // the client or a change request put there.
  i64 next = q.next_frame;
  if (q.next_plus_one != 0 && q.written_low == static_cast<u16>(q.next_frame)) next = i64{q.next_plus_one} - 1;
  if (f->seek_target >= 0) {
    if (static_cast<u16>(q.next_frame) == static_cast<u16>(f->seek_target) && q.direction == kAviForward)
      next = f->seek_target;
    f->seek_target = -1;
  }
  const bool key_mode = with_mode && q.mode == kAviModeKeyFrames;
  i64 frame = 0, new_next = 0;
  bool last = false;
  if (q.direction == kAviForward) {
    frame = std::max<i64>(next, 0);
    if (key_mode) {
      new_next = f->FindNextKeyFrame(static_cast<i32>(std::min<i64>(frame + 1, INT32_MAX)));
      last = new_next < 0 || new_next >= total;
    } else {
      new_next = frame + 1;
      last = new_next >= total;
    }
  } else {
    frame = next >= 0 ? next : (key_mode ? f->GetLastKeyFrame() : i64{total} - 1);
    if (key_mode) {
      new_next = frame > 0 ? f->FindPrevKeyFrame(static_cast<i32>(frame - 1)) : -1;
      last = new_next <= 0;
    } else {
      new_next = frame - 1;
      last = new_next < 0;
    }
  }
  if (frame < 0 || frame >= total) return kRequestDone;  // nothing left to send
  const i32 f32 = static_cast<i32>(frame);
  // Written back: the 16-bit field as every peer reads it, and the whole
  // position in the server's own fields.
  const u16 low = static_cast<u16>(static_cast<u32>(new_next) & 0xFFFF);
  request.WriteU16(68, low);
  request.WriteU16(70, low);
  request.WriteU32(72, static_cast<u32>(total));
  request.WriteU32(76, new_next >= 0 ? static_cast<u32>(new_next + 1) : 0);

  NetMsgPtr reply;
  u32 length = 0;
  if (!with_mode) {
    MsgAvi7Reply* m = NewFrameAnswer<MsgAvi7Reply>(&reply, *request.Header(), f, f32, std::string(), &length);
    if (m == nullptr) return kRequestDone;
    m->last = last ? 1 : 0;
    m->caller_byte = q.caller_byte;
    m->frame = static_cast<u16>(f32);
    m->data_length = length;
    m->checksum = CalcBufferChecksum(reply.get() + MsgAvi7Reply::kFixedSize, static_cast<i32>(length));
    m->callback = q.callback;
    m->time = FrameTimeOf(f, f32);
    m->key_time = q.key_time;
  } else {
    const std::string text = GpsTextOf(f, f32);
    MsgAvi17Reply* m = NewFrameAnswer<MsgAvi17Reply>(&reply, *request.Header(), f, f32, text, &length);
    if (m == nullptr) return kRequestDone;
    m->last = last ? 1 : 0;
    m->caller_byte = q.caller_byte;
    m->gps_length = static_cast<u16>(text.size());
    m->frame = static_cast<u16>(f32);
    m->data_length = length;
    m->callback = q.callback;
    m->time = FrameTimeOf(f, f32);
    m->key_time = q.key_time;
  }
  if (last) {
    SendToLink(link, reply.release());
    return kRequestDone;
  }
  SendToLinkAndPark(link, reply.release());
  return kRequestParked;
}

u32 QDServer::OnAviPlay(u32 link, NetMsg& request) { return AviPlayPass(link, request, false); }

u32 QDServer::OnAviPlayEx(u32 link, NetMsg& request) { return AviPlayPass(link, request, true); }

u32 QDServer::OnAviCancelFrames(u32 link, NetMsg& request) {
  MsgAvi6Req q;
  if (!ReadAviFixed(request, &q)) return kRequestDone;
  if (LookupAviFile(link, q.handle) == nullptr) return kRequestDone;
  // Under the server lock, parked store first: a parked request moves from it
  // to the received store (when its answer went out) under that lock on a
  // network thread, so looking in that order never misses one.
  ServerLockScope lock(this);
  sent_.CancelFrameRequests(link, request);
  received_.CancelFrameRequests(link, request);
  return kRequestDone;
}

u32 QDServer::OnAviStopPlay(u32 link, NetMsg& request) {
  MsgAvi9Req q;
  if (!ReadAviFixed(request, &q) || LookupAviFile(link, q.handle) == nullptr) return kRequestDone;
  ServerLockScope lock(this);  // as in OnAviCancelFrames
  if (!sent_.CancelPlay(link, q.handle)) received_.CancelPlay(link, q.handle);
  return kRequestDone;
}

u32 QDServer::OnAviChangePlay(u32 link, NetMsg& request) {
  MsgAvi10Req q;
  if (!ReadAviFixed(request, &q)) return kRequestDone;
  ServedAviFile* f = LookupAviFile(link, q.handle);
  if (f == nullptr) return kRequestDone;
  f->seek_target = -1;  // a change overrides a seek not yet taken up
  ServerLockScope lock(this);  // as in OnAviCancelFrames
  if (!sent_.ChangePlay(link, request)) received_.ChangePlay(link, request);
  return kRequestDone;
}

u32 QDServer::OnAviSeekPlay(u32 link, NetMsg& request) {
  MsgAvi14Req q;
  if (!ReadAviFixed(request, &q)) return kRequestDone;
  ServedAviFile* f = LookupAviFile(link, q.handle);
  if (f == nullptr) return kRequestDone;
  const QD_Time latest = q.latest;
  SeekTimes times(f, latest);
  ServerLockScope lock(this);  // as in OnAviCancelFrames
  if (!sent_.SeekPlay(link, request, &times)) received_.SeekPlay(link, request, &times);
  if (times.moved_to >= 0) f->seek_target = times.moved_to;
  return kRequestDone;
}
