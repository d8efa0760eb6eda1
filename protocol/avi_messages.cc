// Builders and checked readers of the recorded-video messages.
#include "protocol/avi_messages.h"

namespace {

// Builds a request with a path behind a fixed part of type T.
template <typename T>
T* NewPathRequest(NetMsgPtr* owner, u8 code, const std::string& path) {
  if (path.empty() || path.size() > kAviMaxPath) return nullptr;
  T* m = NewAviMessage<T>(owner, code, kNetFlagWantReply, static_cast<u32>(path.size()));
  if (m != nullptr) std::memcpy(owner->get() + sizeof(T), path.data(), path.size());
  return m;
}

bool TakeText(const NetMsg& msg, u32 offset, u32 length, std::string* out) {
  const u8* at = msg.At(offset, length);
  if (at == nullptr) return false;
  out->assign(reinterpret_cast<const char*>(at), length);
  return true;
}

}  // namespace

bool ReadAviRequestPath(const NetMsg& request, std::string* path) {
  u32 offset = 0, length = 0;
  switch (request.Code()) {
    case MsgAvi0Req::kCode:
      if (!request.ReadU32(68, &length)) return false;
      offset = MsgAvi0Req::kFixedSize;
      break;
    case MsgAvi8Req::kCode: {
      u16 n = 0;
      if (!request.ReadU16(66, &n)) return false;
      length = n;
      offset = MsgAvi8Req::kFixedSize;
      break;
    }
    case MsgAvi18Req::kCode: {
      u16 n = 0;
      if (!request.ReadU16(70, &n)) return false;
      length = n;
      offset = MsgAvi18Req::kFixedSize;
      break;
    }
    case MsgAvi12Req::kCode:
    case MsgAvi12Req::kCodeInfo: {
      u16 n = 0;
      if (!request.ReadU16(64, &n)) return false;
      length = n;
      offset = MsgAvi12Req::kFixedSize;
      break;
    }
    default:
      return false;
  }
  if (length == 0 || length > kAviMaxPath || !TakeText(request, offset, length, path)) return false;
  // A path ends at its first zero byte; an empty one is none.
  const size_t zero = path->find('\0');
  if (zero != std::string::npos) path->resize(zero);
  return !path->empty();
}

bool ParseMsgAvi0Reply(const NetMsg& reply, u8 asked_form, AviOpenInfo* out) {
  if (out == nullptr || reply.Code() != 0) return false;
  *out = AviOpenInfo();
  if (!reply.ReadU32(68, &out->handle)) return false;
  if (out->handle == 0) return true;
  MsgAvi0Reply fixed;
  if (!ReadAviFixed(reply, &fixed)) return false;
  const u8 version = reply.Version();
  const bool newer_marks = version >= kAviVersionOpen18 || fixed.header.reserved16 != 0;
  out->gps = newer_marks && (fixed.flags & 1) != 0;
  out->frame_rate = version >= kAviVersionOpen8 ? fixed.frame_rate : 30;
  out->format = fixed.format;
  out->start = fixed.start;
  out->end = fixed.end;
  out->frame_count = fixed.frame_count;
  if (fixed.key_count == 0 || asked_form == kAviKeyListNone) return true;
  const bool wide = asked_form == kAviKeyList32 && version >= kAviVersionTexts;
  const u32 width = wide ? 4 : 2;
  const u8* list = reply.At(MsgAvi0Reply::kFixedSize, u32{fixed.key_count} * width);
  if (list == nullptr) return false;
  out->key_frames.resize(fixed.key_count);
  for (u32 i = 0; i < fixed.key_count; ++i) {
    if (wide) {
      std::memcpy(&out->key_frames[i], list + 4 * i, 4);
    } else {
      u16 v;
      std::memcpy(&v, list + 2 * i, 2);
      out->key_frames[i] = v;
    }
  }
  return true;
}

// The fields every streamed frame answer (0/3, 0/7, 0/11, 0/16, 0/17) has,
// from its fixed part (already checked against the message).
namespace {
template <typename Answer>
void TakeFrameFields(const Answer& m, AviFrameAnswer* out) {
  out->last = m.last != 0;
  out->caller_byte = m.caller_byte;
  out->frame = m.frame;
  out->data_length = static_cast<i32>(m.data_length);
  out->callback = m.callback;
  out->time = m.time;
  out->key_time = m.key_time;
}
}  // namespace

bool ParseAviFrameAnswer(const NetMsg& msg, AviFrameAnswer* out) {
  if (out == nullptr || msg.Category() != kNetCatAvi) return false;
  *out = AviFrameAnswer();
  out->code = msg.Code();
  u32 data_offset = 0, gps_length = 0;
  switch (msg.Code()) {
    case MsgAvi2Reply::kCode: {
      MsgAvi2Reply m;
      if (!ReadAviFixed(msg, &m)) return false;
      out->has_time = m.has_time == 1;
      out->time = m.time;
      out->data_length = m.data_length;
      gps_length = m.gps_length;
      data_offset = MsgAvi2Reply::kFixedSize;
      if (m.data_length < 0) return true;
      break;
    }
    case MsgAvi3Reply::kCode: {
      MsgAvi3Reply m;
      if (!ReadAviFixed(msg, &m)) return false;
      TakeFrameFields(m, out);
      out->caller_low = m.caller_low;
      out->checksum = m.checksum;
      data_offset = MsgAvi3Reply::kFixedSize;
      break;
    }
    case MsgAvi11Reply::kCode: {
      MsgAvi11Reply m;
      if (!ReadAviFixed(msg, &m)) return false;
      TakeFrameFields(m, out);
      out->last_marked = m.last_marked != 0;
      out->caller_low = m.caller_low;
      out->checksum = m.checksum;
      data_offset = MsgAvi11Reply::kFixedSize;
      break;
    }
    case MsgAvi16Reply::kCode: {
      MsgAvi16Reply m;
      if (!ReadAviFixed(msg, &m)) return false;
      TakeFrameFields(m, out);
      out->last_marked = m.last_marked != 0;
      out->caller_low = m.caller_low;
      gps_length = m.gps_length;
      data_offset = MsgAvi16Reply::kFixedSize;
      break;
    }
    case MsgAvi7Reply::kCode: {
      MsgAvi7Reply m;
      if (!ReadAviFixed(msg, &m)) return false;
      TakeFrameFields(m, out);
      out->checksum = m.checksum;
      data_offset = MsgAvi7Reply::kFixedSize;
      break;
    }
    case MsgAvi17Reply::kCode: {
      MsgAvi17Reply m;
      if (!ReadAviFixed(msg, &m)) return false;
      TakeFrameFields(m, out);
      gps_length = m.gps_length;
      data_offset = MsgAvi17Reply::kFixedSize;
      break;
    }
    default:
      return false;
  }
  if (out->data_length < 0) return false;
  const u32 d = static_cast<u32>(out->data_length);
  out->data = msg.At(data_offset, d);
  if (out->data == nullptr) return false;
  if (gps_length > 0) {
    if (d > 0xFFFFFFFFu - data_offset || !TakeText(msg, data_offset + d, gps_length, &out->gps)) return false;
  }
  return true;
}

bool ParseMsgAvi15Reply(const NetMsg& reply, AviFrameTexts* out) {
  if (out == nullptr || reply.Code() != MsgAvi15Reply::kCode) return false;
  MsgAvi15Reply m;
  if (!ReadAviFixed(reply, &m)) return false;
  *out = AviFrameTexts();
  u32 offset = MsgAvi15Reply::kFixedSize;
  for (int i = 0; i < 6; ++i) {
    out->times[i] = m.times[i];
    out->lengths[i] = m.lengths[i];
    if (m.lengths[i] > kAviMaxGpsText || !TakeText(reply, offset, m.lengths[i], &out->texts[i])) return false;
    offset += m.lengths[i];
  }
  return true;
}

NetMsgPtr BuildMsgAvi0Req(u32 open_word, const std::string& path) {
  NetMsgPtr owner;
  MsgAvi0Req* m = NewPathRequest<MsgAvi0Req>(&owner, MsgAvi0Req::kCode, path);
  if (m == nullptr) return nullptr;
  m->open_word = open_word;
  m->path_length = static_cast<u32>(path.size());
  return owner;
}

NetMsgPtr BuildMsgAvi8Req(u8 camera, u8 list_form, u32 open_word, const std::string& path) {
  NetMsgPtr owner;
  MsgAvi8Req* m = NewPathRequest<MsgAvi8Req>(&owner, MsgAvi8Req::kCode, path);
  if (m == nullptr) return nullptr;
  m->camera = camera;
  m->list_form = list_form;
  m->path_length = static_cast<u16>(path.size());
  m->open_word = open_word;
  return owner;
}

NetMsgPtr BuildMsgAvi18Req(u8 list_form, bool imported_reader, u16 camera, u32 open_word, const std::string& path) {
  NetMsgPtr owner;
  MsgAvi18Req* m = NewPathRequest<MsgAvi18Req>(&owner, MsgAvi18Req::kCode, path);
  if (m == nullptr) return nullptr;
  m->list_form = list_form;
  m->reader = imported_reader ? 1 : 0;
  m->camera = camera;
  m->path_length = static_cast<u16>(path.size());
  m->open_word = open_word;
  return owner;
}

NetMsgPtr BuildMsgAvi12Req(u8 code, const std::string& path) {
  NetMsgPtr owner;
  MsgAvi12Req* m = NewPathRequest<MsgAvi12Req>(&owner, code, path);
  if (m == nullptr) return nullptr;
  m->path_length = static_cast<u16>(path.size());
  return owner;
}

NetMsgPtr BuildAviFrameListReq(u8 code, u8 mark_last, u8 caller_byte, u32 caller_word, u32 handle,
                               u32 callback, const QD_Time& key_time, const u32* frames, u32 count) {
  if (frames == nullptr || count == 0 || count > kAviMaxFrameList) return nullptr;
  NetMsgPtr owner;
  u8* list = nullptr;
  if (code == MsgAvi3Req::kCode) {
    MsgAvi3Req* m = NewAviMessage<MsgAvi3Req>(&owner, code, kNetFlagNoReply, 2 * count);
    if (m == nullptr) return nullptr;
    m->mark_last = mark_last;
    m->caller_byte = caller_byte;
    m->count = static_cast<u16>(count);
    m->caller_word = caller_word;
    m->handle = handle;
    m->callback = callback;
    m->key_time = key_time;
    list = owner.get() + MsgAvi3Req::kFixedSize;
  } else if (code == MsgAvi11Req::kCode || code == MsgAvi11Req::kCodeEx) {
    MsgAvi11Req* m = NewAviMessage<MsgAvi11Req>(&owner, code, kNetFlagNoReply, 2 * count);
    if (m == nullptr) return nullptr;
    m->mark_last = mark_last;
    m->caller_byte = caller_byte;
    m->count = static_cast<u16>(count);
    m->caller_word = caller_word;
    m->handle = handle;
    m->callback = callback;
    m->key_time = key_time;
    list = owner.get() + MsgAvi11Req::kFixedSize;
  } else {
    return nullptr;
  }
  for (u32 i = 0; i < count; ++i) {
    const u16 v = static_cast<u16>(frames[i]);
    std::memcpy(list + 2 * i, &v, 2);
  }
  return owner;
}

NetMsgPtr BuildAviPlayReq(u8 code, u8 direction, u8 caller_byte, u8 caller_byte2, u8 mode, i16 start_frame,
                          u32 handle, u32 callback, const QD_Time& key_time) {
  if (code != MsgAvi7Req::kCode && code != MsgAvi7Req::kCodeEx) return nullptr;
  NetMsgPtr owner;
  MsgAvi7Req* m = NewAviMessage<MsgAvi7Req>(&owner, code, kNetFlagNoReply, 0);
  if (m == nullptr) return nullptr;
  m->direction = direction;
  m->caller_byte = caller_byte;
  m->caller_byte2 = caller_byte2;
  m->mode = code == MsgAvi7Req::kCodeEx ? mode : 0;
  m->next_frame = start_frame;
  m->frame_count = -1;
  m->handle = handle;
  m->callback = callback;
  m->key_time = key_time;
  return owner;
}
