// Builders and checked readers of the category-3 messages. The answer builders
// read the audio straight from the QdNetWavFile into the answer's data part.
#include "protocol/wave_messages.h"

#include <cstring>

#include "media/qd_net_wav_file.h"

namespace {

template <typename T>
T* NewRequest(NetMsgPtr* owner, u32 extra) {
  constexpr u8 kFlag = WaveRequestFlag(T::kCode);
  static_assert(kFlag != 0xFF, "a request of the catalogue");
  T* msg = NetMsgNew<T>(owner, extra);
  if (msg == nullptr) return nullptr;
  msg->header = NetMsgHeader(kNetCatWave, T::kCode, T::kFixedSize + extra, kFlag);
  return msg;
}

// The reply rule with the answer's own code.
template <typename T>
T* NewReply(NetMsgPtr* owner, const NetMsgHeader& request, u32 extra) {
  T* msg = NetMsgNew<T>(owner, extra);
  if (msg == nullptr) return nullptr;
  msg->header.InitFromRequest(request, T::kFixedSize + extra);
  msg->header.code = T::kCode;
  return msg;
}

bool PathFits(std::string_view path) { return !path.empty() && path.size() <= kWaveMaxPath; }

void SetSize(u8* message, u32 size) { reinterpret_cast<NetMsgHeader*>(message)->size = size; }

// `count` bytes at `at`, or false when a positive count runs past the message.
bool DataAt(const NetMsg& msg, u32 at, i32 count, std::span<const u8>* out) {
  *out = {};
  if (count <= 0) return msg.Has(at, 0);
  const u8* data = msg.At(at, static_cast<u32>(count));
  if (data == nullptr) return false;
  *out = std::span<const u8>(data, static_cast<size_t>(count));
  return true;
}

}  // namespace

// --- Requests --------------------------------------------------------------------------

NetMsgPtr BuildMsgWave0Req(u32 first_block, std::string_view path, const void* format) {
  if (!PathFits(path)) return nullptr;
  NetMsgPtr owner;
  MsgWave0Req* msg = NewRequest<MsgWave0Req>(&owner, static_cast<u32>(path.size()));
  if (msg == nullptr) return nullptr;
  msg->path_length = static_cast<u32>(path.size());
  msg->first_block = first_block;
  if (format != nullptr) std::memcpy(msg->format, format, kWaveFormatBytes);
  std::memcpy(owner.get() + MsgWave0Req::kFixedSize, path.data(), path.size());
  return owner;
}

NetMsgPtr BuildMsgWave6Req(u8 camera, u32 first_block, std::string_view path, const void* format) {
  if (!PathFits(path)) return nullptr;
  NetMsgPtr owner;
  MsgWave6Req* msg = NewRequest<MsgWave6Req>(&owner, static_cast<u32>(path.size()));
  if (msg == nullptr) return nullptr;
  msg->camera = camera;
  msg->path_length = static_cast<u16>(path.size());
  msg->first_block = first_block;
  if (format != nullptr) std::memcpy(msg->format, format, kWaveFormatBytes);
  std::memcpy(owner.get() + MsgWave6Req::kFixedSize, path.data(), path.size());
  return owner;
}

NetMsgPtr BuildMsgWave10Req(u8 camera, u32 first_block, std::string_view path) {
  if (!PathFits(path)) return nullptr;
  NetMsgPtr owner;
  MsgWave10Req* msg = NewRequest<MsgWave10Req>(&owner, static_cast<u32>(path.size()));
  if (msg == nullptr) return nullptr;
  msg->camera = camera;
  msg->path_length = static_cast<u16>(path.size());
  msg->first_block = first_block;
  std::memcpy(owner.get() + MsgWave10Req::kFixedSize, path.data(), path.size());
  return owner;
}

NetMsgPtr BuildMsgWave1Req(u32 handle) {
  NetMsgPtr owner;
  MsgWave1Req* msg = NewRequest<MsgWave1Req>(&owner, 0);
  if (msg != nullptr) msg->handle = handle;
  return owner;
}

NetMsgPtr BuildMsgWave2Req(u32 handle, i32 size, const QD_Time& time) {
  NetMsgPtr owner;
  MsgWave2Req* msg = NewRequest<MsgWave2Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->size = size;
  msg->handle = handle;
  msg->time = time;
  return owner;
}

NetMsgPtr BuildMsgWave3Req(u32 handle, i32 size) {
  NetMsgPtr owner;
  MsgWave3Req* msg = NewRequest<MsgWave3Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->handle = handle;
  msg->size = size;
  return owner;
}

NetMsgPtr BuildMsgWave4Req(u32 handle, i32 size, u32 callback, const u8 value[16]) {
  NetMsgPtr owner;
  MsgWave4Req* msg = NewRequest<MsgWave4Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->handle = handle;
  msg->size = size;
  msg->callback = callback;
  if (value != nullptr) std::memcpy(msg->value, value, sizeof msg->value);
  return owner;
}

NetMsgPtr BuildMsgWave5Req(u32 handle) {
  NetMsgPtr owner;
  MsgWave5Req* msg = NewRequest<MsgWave5Req>(&owner, 0);
  if (msg != nullptr) msg->handle = handle;
  return owner;
}

bool ReadMsgWaveOpenReq(const NetMsg& msg, WaveOpenRequest* out) {
  WaveOpenRequest got;
  got.code = msg.Code();
  got.version = msg.Version();
  u32 path_at = 0, path_length = 0;
  if (got.code == MsgWave0Req::kCode) {
    MsgWave0Req fixed;
    if (!ReadWaveFixed(msg, &fixed)) return false;
    path_at = MsgWave0Req::kFixedSize;
    path_length = fixed.path_length;
    got.first_block = fixed.first_block;
    std::memcpy(got.format, fixed.format, sizeof got.format);
  } else if (got.code == MsgWave6Req::kCode) {
    MsgWave6Req fixed;
    if (!ReadWaveFixed(msg, &fixed)) return false;
    path_at = MsgWave6Req::kFixedSize;
    path_length = fixed.path_length;
    got.camera = static_cast<i8>(fixed.camera);
    got.first_block = fixed.first_block;
    std::memcpy(got.format, fixed.format, sizeof got.format);
  } else if (got.code == MsgWave10Req::kCode) {
    MsgWave10Req fixed;
    if (!ReadWaveFixed(msg, &fixed)) return false;
    path_at = MsgWave10Req::kFixedSize;
    path_length = fixed.path_length;
    got.camera = static_cast<i8>(fixed.camera);
    got.first_block = fixed.first_block;
  } else {
    return false;
  }
  std::string_view path;
  // The whole stated length must lie inside the message; at most 259 bytes of
  // it, up to a zero, are the path.
  if (path_length == 0 || !msg.Has(path_at, path_length) ||
      !msg.ReadText(path_at, path_length, kWaveMaxPath, &path)) {
    return false;
  }
  path = path.substr(0, path.find('\0'));
  if (path.empty()) return false;
  got.path = path;
  *out = got;
  return true;
}

// --- Answers (server) ---------------------------------------------------------------------

NetMsgPtr BuildMsgWave0Reply(const NetMsgHeader& request, QdNetWavFile* file, u32 handle, u32 first_block) {
  if (file == nullptr) first_block = 0;
  NetMsgPtr owner;
  MsgWave0Reply* msg = NewReply<MsgWave0Reply>(&owner, request, first_block);
  if (msg == nullptr) return nullptr;
  if (file == nullptr) return owner;
  msg->handle = handle;
  const i32 count = first_block > 0 ? file->ReadData(owner.get() + MsgWave0Reply::kFixedSize,
                                                     static_cast<i32>(first_block))
                                    : 0;
  msg->count = count;
  SetSize(owner.get(), MsgWave0Reply::kFixedSize + static_cast<u32>(count));
  file->GetTimeRange(&msg->start, &msg->end);
  return owner;
}

NetMsgPtr BuildMsgWave6Reply(const NetMsgHeader& request, QdNetWavFile* file, u32 handle, u32 first_block) {
  if (file == nullptr) first_block = 0;
  NetMsgPtr owner;
  MsgWave6Reply* msg = NewReply<MsgWave6Reply>(&owner, request, first_block);
  if (msg == nullptr) return nullptr;
  if (file == nullptr) return owner;
  msg->handle = handle;
  const i32 count = first_block > 0 ? file->ReadData(owner.get() + MsgWave6Reply::kFixedSize,
                                                     static_cast<i32>(first_block))
                                    : 0;
  msg->count = count;
  msg->data_flag = count > 0 ? 1 : 0;
  SetSize(owner.get(), MsgWave6Reply::kFixedSize + static_cast<u32>(count));
  file->GetTimeRange(&msg->start, &msg->end);
  file->GetRawDataFormat(msg->format, kWaveFormatBytes);
  return owner;
}

NetMsgPtr BuildMsgWave10Reply(const NetMsgHeader& request, QdNetWavFile* file, u32 handle, u32 first_block) {
  u32 f = file != nullptr ? file->GetRawDataFormat(nullptr, 0) : 0;
  if (f > kWaveMaxFormatBytes) return nullptr;
  if (file == nullptr) first_block = 0;
  NetMsgPtr owner;
  MsgWave10Reply* msg = NewReply<MsgWave10Reply>(&owner, request, f + first_block);
  if (msg == nullptr) return nullptr;
  if (file == nullptr) return owner;
  msg->handle = handle;
  msg->format_length = static_cast<u16>(f);
  file->GetRawDataFormat(owner.get() + MsgWave10Reply::kFixedSize, static_cast<i32>(f));
  const i32 count = first_block > 0 ? file->GetRawData(owner.get() + MsgWave10Reply::kFixedSize + f,
                                                       static_cast<i32>(first_block), nullptr)
                                    : 0;
  msg->count = count;
  msg->data_flag = count > 0 ? 1 : 0;
  SetSize(owner.get(), MsgWave10Reply::kFixedSize + f + static_cast<u32>(count));
  file->GetTimeRange(&msg->start, &msg->end);
  return owner;
}

NetMsgPtr BuildMsgWaveReadAtTimeReply(const NetMsgHeader& request, QdNetWavFile* file, const QD_Time& time,
                                      u32 size) {
  NetMsgPtr owner;
  const bool newer = request.version >= kWaveVersionNewReplies;
  const u32 fixed = newer ? MsgWave7Reply::kFixedSize : MsgWave2Reply::kFixedSize;
  u8* data = nullptr;
  if (newer) {
    if (NewReply<MsgWave7Reply>(&owner, request, size) == nullptr) return nullptr;
  } else {
    if (NewReply<MsgWave2Reply>(&owner, request, size) == nullptr) return nullptr;
  }
  data = owner.get() + fixed;
  const bool seek_ok = file != nullptr && file->SeekToTime(time);
  QD_Time at;
  i32 count = 0;
  if (seek_ok && size > 0) count = file->GetRawData(data, static_cast<i32>(size), newer ? &at : nullptr);
  if (newer) {
    auto* msg = reinterpret_cast<MsgWave7Reply*>(owner.get());
    msg->seek_ok = seek_ok ? 1 : 0;
    msg->data_flag = count > 0 ? 1 : 0;
    msg->count = count;
    if (count > 0) msg->time = at;
  } else {
    auto* msg = reinterpret_cast<MsgWave2Reply*>(owner.get());
    msg->seek_ok = seek_ok ? 1 : 0;
    msg->count = count;
  }
  SetSize(owner.get(), fixed + static_cast<u32>(count));
  return owner;
}

NetMsgPtr BuildMsgWave8Reply(const NetMsgHeader& request, QdNetWavFile* file, u32 size) {
  NetMsgPtr owner;
  MsgWave8Reply* msg = NewReply<MsgWave8Reply>(&owner, request, size);
  if (msg == nullptr) return nullptr;
  const bool newer = request.version >= kWaveVersionNewReplies;
  QD_Time at;
  const i32 count = file != nullptr && size > 0
                        ? file->GetRawData(owner.get() + MsgWave8Reply::kFixedSize, static_cast<i32>(size),
                                           newer ? &at : nullptr)
                        : 0;
  msg->count = count;
  msg->data_flag = count > 0 ? 1 : 0;
  if (newer && count > 0) msg->time = at;
  SetSize(owner.get(), MsgWave8Reply::kFixedSize + static_cast<u32>(count));
  return owner;
}

NetMsgPtr BuildMsgWave9Reply(const NetMsgHeader& request, const MsgWave4Req& fields, QdNetWavFile* file,
                             u32 size) {
  NetMsgPtr owner;
  MsgWave9Reply* msg = NewReply<MsgWave9Reply>(&owner, request, size);
  if (msg == nullptr) return nullptr;
  const bool newer = request.version >= kWaveVersionNewReplies;
  QD_Time at;
  const i32 count = file != nullptr && size > 0
                        ? file->GetRawData(owner.get() + MsgWave9Reply::kFixedSize, static_cast<i32>(size),
                                           newer ? &at : nullptr)
                        : 0;
  msg->count = count;
  msg->data_flag = count > 0 ? 1 : 0;
  msg->end_flag = file == nullptr || file->IsAtEnd() ? 1 : 0;
  msg->callback = fields.callback;
  std::memcpy(msg->value, fields.value, sizeof msg->value);
  if (newer && count > 0) msg->time = at;
  SetSize(owner.get(), MsgWave9Reply::kFixedSize + static_cast<u32>(count));
  return owner;
}

NetMsgPtr BuildMsgWave5Reply(const NetMsgHeader& request, u8 state) {
  NetMsgPtr owner;
  MsgWave5Reply* msg = NewReply<MsgWave5Reply>(&owner, request, 0);
  if (msg != nullptr) msg->state = state;
  return owner;
}

// --- Answers (client) -----------------------------------------------------------------------

bool ReadMsgWaveOpenReply(const NetMsg& msg, WaveOpenReply* out) {
  WaveOpenReply got;
  got.code = msg.Code();
  if (got.code == MsgWave0Reply::kCode) {
    MsgWave0Reply fixed;
    if (!ReadWaveFixed(msg, &fixed) || !DataAt(msg, MsgWave0Reply::kFixedSize, fixed.count, &got.data)) return false;
    got.handle = fixed.handle;
    got.start = fixed.start;
    got.end = fixed.end;
  } else if (got.code == MsgWave6Reply::kCode) {
    MsgWave6Reply fixed;
    if (!ReadWaveFixed(msg, &fixed) || !DataAt(msg, MsgWave6Reply::kFixedSize, fixed.count, &got.data)) return false;
    got.handle = fixed.handle;
    got.data_flag = fixed.data_flag;
    got.start = fixed.start;
    got.end = fixed.end;
    got.format = std::span<const u8>(msg.Data() + offsetof(MsgWave6Reply, format), kWaveFormatBytes);
  } else if (got.code == MsgWave10Reply::kCode) {
    MsgWave10Reply fixed;
    if (!ReadWaveFixed(msg, &fixed)) return false;
    const u8* format = msg.At(MsgWave10Reply::kFixedSize, fixed.format_length);
    if (format == nullptr) return false;
    if (!DataAt(msg, MsgWave10Reply::kFixedSize + fixed.format_length, fixed.count, &got.data)) return false;
    got.format = std::span<const u8>(format, fixed.format_length);
    got.handle = fixed.handle;
    got.data_flag = fixed.data_flag;
    got.start = fixed.start;
    got.end = fixed.end;
  } else {
    return false;
  }
  *out = got;
  return true;
}

bool ReadMsgWaveReadAtTimeReply(const NetMsg& msg, WaveDataReply* out) {
  WaveDataReply got;
  got.code = msg.Code();
  if (got.code == MsgWave7Reply::kCode) {
    MsgWave7Reply fixed;
    if (!ReadWaveFixed(msg, &fixed) || !DataAt(msg, MsgWave7Reply::kFixedSize, fixed.count, &got.data)) return false;
    got.seek_ok = fixed.seek_ok;
    got.data_flag = fixed.data_flag;
    got.time = fixed.time;
  } else if (got.code == MsgWave2Reply::kCode) {
    MsgWave2Reply fixed;
    if (!ReadWaveFixed(msg, &fixed) || !DataAt(msg, MsgWave2Reply::kFixedSize, fixed.count, &got.data)) return false;
    got.seek_ok = fixed.seek_ok;
  } else {
    return false;
  }
  *out = got;
  return true;
}

bool ReadMsgWaveReadReply(const NetMsg& msg, WaveDataReply* out) {
  WaveDataReply got;
  got.code = msg.Code();
  if (got.code == MsgWave8Reply::kCode) {
    MsgWave8Reply fixed;
    if (!ReadWaveFixed(msg, &fixed) || !DataAt(msg, MsgWave8Reply::kFixedSize, fixed.count, &got.data)) return false;
    got.data_flag = fixed.data_flag;
    got.time = fixed.time;
  } else if (got.code == 3 && msg.Category() == kNetCatWave) {
    // The older answer: a result reply, the i32 count at 64 and the data at 68.
    i32 count = 0;
    if (!msg.ReadI32(64, &count) || !DataAt(msg, 68, count, &got.data)) return false;
  } else {
    return false;
  }
  *out = got;
  return true;
}

bool ReadMsgWaveStreamReply(const NetMsg& msg, WaveDataReply* out) {
  WaveDataReply got;
  got.code = msg.Code();
  if (got.code == MsgWave9Reply::kCode) {
    MsgWave9Reply fixed;
    if (!ReadWaveFixed(msg, &fixed) || !DataAt(msg, MsgWave9Reply::kFixedSize, fixed.count, &got.data)) return false;
    got.end_flag = fixed.end_flag;
    got.data_flag = fixed.data_flag;
    got.callback = fixed.callback;
    std::memcpy(got.value, fixed.value, sizeof got.value);
    got.time = fixed.time;
  } else if (got.code == 4 && msg.Category() == kNetCatWave) {
    i32 count = 0;
    if (!msg.Has(0, kWaveOldStreamFixedSize) || !msg.ReadU8(64, &got.end_flag) || !msg.ReadI32(68, &count) ||
        !msg.ReadU32(72, &got.callback) || !DataAt(msg, kWaveOldStreamFixedSize, count, &got.data)) {
      return false;
    }
    std::memcpy(got.value, msg.Data() + 76, sizeof got.value);
  } else {
    return false;
  }
  *out = got;
  return true;
}

bool ReadMsgWave5Reply(const NetMsg& msg, u8* state) {
  MsgWave5Reply fixed;
  if (!ReadWaveFixed(msg, &fixed)) return false;
  *state = fixed.state;
  return true;
}
