// The local side of the recorded-video commands: each works on the
// QdNetAviFile an open command made (its address is the context's handle).
#include <algorithm>
#include <cstring>

#include "QDLQLNetAvi.h"
#include "commands/free_array.h"
#include "commands/net_avi_commands.h"
#include "core/dmipc_interface.h"
#include "media/qd_net_avi_file.h"

namespace {

static_assert(sizeof(QdWireTime) == sizeof(QD_Time));
static_assert(sizeof(QdVideoFormat) == sizeof(riff::BitmapInfoHeader));

QdNetAviFile* FileOf(NetAviContext* context) {
  return context == nullptr ? nullptr : reinterpret_cast<QdNetAviFile*>(context->handle);
}

void ToWire(const QD_Time& t, QdWireTime* out) { std::memcpy(static_cast<void*>(out), &t, sizeof t); }

// Opens a new file object for the context; kind 0 (u16 list), 8 (none), 19 (u32 list when asked).
u32 LocalOpen(void* context_in, void* parameters, int kind) {
  auto* context = static_cast<NetAviContext*>(context_in);
  auto* p = static_cast<NetAviOpenParams*>(parameters);
  if (context == nullptr) return 0;
  context->handle = 0;
  if (p == nullptr || p->path == nullptr) return 0;
  auto* file = new (std::nothrow) QdNetAviFile();
  if (file == nullptr) return 0;
  const BOOL imported = kind == 19 && p->imported_reader != 0;
  if (!file->Open(p->path, FALSE, imported, static_cast<DMIPCInterface*>(p->notifier))) {
    delete file;
    return 0;
  }
  context->handle = reinterpret_cast<uintptr_t>(file);
  p->gps = file->HasGpsStream() ? 1 : 0;
  p->frame_count = static_cast<u32>(std::max(file->frame_count(), 0));
  p->frame_rate = file->frame_rate();
  std::memcpy(static_cast<void*>(&p->format), &file->video_format(), sizeof p->format);
  ToWire(file->start(), &p->start);
  ToWire(file->end(), &p->end);
  if (kind == 8) return 1;
  p->key_count = 0;
  if (kind == 0) p->key_frames16 = nullptr;
  if (kind == 19) p->key_frames32 = nullptr;
  if (kind == 19 && p->want_key_frames == 0) return 1;
  std::vector<u32> keys;
  file->GetKeyFrameList(&keys);
  if (keys.empty()) return 1;
  if (kind == 0) {
    const size_t n = std::min<size_t>(keys.size(), 0xFFFF);
    auto* list = static_cast<u16*>(NetArrayAlloc(n * sizeof(u16)));
    if (list == nullptr) return 1;
    for (size_t i = 0; i < n; ++i) list[i] = static_cast<u16>(keys[i]);
    p->key_frames16 = list;
    p->key_count = static_cast<u32>(n);
  } else {
    auto* list = static_cast<u32*>(NetArrayAlloc(keys.size() * sizeof(u32)));
    if (list == nullptr) return 1;
    std::memcpy(list, keys.data(), keys.size() * sizeof(u32));
    p->key_frames32 = list;
    p->key_count = static_cast<u32>(keys.size() & 0xFFFF);
  }
  return 1;
}

// The GPS text of a frame into the caller's buffer (empty when none).
void GpsInto(QdNetAviFile* file, i32 frame, i32 size, char* buffer) {
  if (buffer == nullptr || size < 1) return;
  if (!file->HasGpsStream() || !file->GetFrameGpsText(frame, size, buffer)) buffer[0] = '\0';
}

}  // namespace

u32 NetAviLocalOpen(void* context, void* parameters) { return LocalOpen(context, parameters, 0); }
u32 NetAviLocalOpenBasic(void* context, void* parameters) { return LocalOpen(context, parameters, 8); }
u32 NetAviLocalOpenEx(void* context, void* parameters) { return LocalOpen(context, parameters, 19); }

u32 NetAviLocalReadFrame(void* context, void* parameters) {
  QdNetAviFile* file = FileOf(static_cast<NetAviContext*>(context));
  auto* p = static_cast<NetAviReadParams*>(parameters);
  if (file == nullptr || p == nullptr) return 0;
  if (p->time != nullptr) {
    QD_Time t;
    if (file->ReadFrameTime(p->frame, &t)) ToWire(t, p->time);
  }
  return static_cast<u32>(file->ReadFrame(p->frame, p->buffer_size, p->buffer));
}

u32 NetAviLocalReadFrameGps(void* context, void* parameters) {
  QdNetAviFile* file = FileOf(static_cast<NetAviContext*>(context));
  auto* p = static_cast<NetAviReadParams*>(parameters);
  if (file == nullptr || p == nullptr) return static_cast<u32>(-1);
  if (p->time != nullptr) {
    QD_Time t;
    if (file->ReadFrameTime(p->frame, &t)) ToWire(t, p->time);
  }
  GpsInto(file, p->frame, p->gps_size, p->gps);
  return static_cast<u32>(file->ReadFrame(p->frame, p->buffer_size, p->buffer));
}

u32 NetAviLocalGetFrameTime(void* context, void* parameters) {
  QdNetAviFile* file = FileOf(static_cast<NetAviContext*>(context));
  auto* p = static_cast<NetAviFrameTimeParams*>(parameters);
  if (file == nullptr || p == nullptr || p->time == nullptr) return 0;
  QD_Time t;
  if (!file->ReadFrameTime(p->frame, &t)) return 0;
  ToWire(t, p->time);
  return 1;
}

u32 NetAviLocalFindFrameByTime(void*, void*) { return static_cast<u32>(-1); }

u32 NetAviLocalGetWatermark(void*, void* parameters) {
  auto* p = static_cast<NetAviWatermarkParams*>(parameters);
  if (p == nullptr) return 0;
  return WatermarkReadVersion(p->path, &p->word1, &p->word2);
}

u32 NetAviLocalCheckWatermark(void*, void* parameters) {
  auto* p = static_cast<NetAviWatermarkParams*>(parameters);
  if (p == nullptr) return 0;
  return WatermarkCheckFile(p->path, p->value);
}

u32 NetAviLocalGetFileInfo(void*, void* parameters) {
  auto* p = static_cast<NetAviFileInfoParams*>(parameters);
  if (p == nullptr || p->path == nullptr) return 0;
  QdNetAviFile file;
  if (!file.Open(p->path, FALSE, FALSE, static_cast<DMIPCInterface*>(p->notifier))) return 0;
  p->frame_count = static_cast<u32>(std::max(file.frame_count(), 0));
  p->zone_value1 = file.zone_value1();
  p->zone_value2 = file.zone_value2();
  ToWire(file.start(), &p->start);
  ToWire(file.end(), &p->end);
  std::memcpy(static_cast<void*>(&p->format), &file.video_format(), sizeof p->format);
  file.Close();
  return 1;
}

u32 NetAviLocalFrameTimeGps(void* context, void* parameters) {
  QdNetAviFile* file = FileOf(static_cast<NetAviContext*>(context));
  auto* p = static_cast<NetAviFrameTextsParams*>(parameters);
  if (file == nullptr || p == nullptr || p->time == nullptr) return 0;
  QD_Time t;
  if (!file->ReadFrameTime(p->frame, &t)) return 0;
  ToWire(t, p->time);
  GpsInto(file, p->frame, p->gps_size, p->gps);
  return 1;
}

u32 NetAviLocalGetVideoInfo(void*, void* parameters) {
  auto* p = static_cast<NetAviVideoInfoParams*>(parameters);
  if (p == nullptr) return 0;
  p->max_rate = 0;
  if (p->count < 1 || p->paths == nullptr) return 0;
  u32 result = 0;
  for (u32 i = 0; i < p->count; ++i) {
    QdNetAviFile file;
    if (p->paths[i] == nullptr || !file.Open(p->paths[i], TRUE, FALSE, nullptr)) continue;
    if (i == 0 && p->reference_given == 0) {
      p->width = file.width();
      p->height = file.height();
      p->compression = file.compression();
    }
    if (file.width() != p->width || file.height() != p->height || file.compression() != p->compression) return 0;
    const u32 rate = p->exact_rate != 0 ? static_cast<u32>(file.GetMaxFramesPerSecond()) : file.frame_rate();
    if (p->max_rate == 0 || p->max_rate <= rate) p->max_rate = rate;
    result = 1;
  }
  return result;
}
