// The guarded forwarding wrappers of the audio reader module.
#include "media/audio_dll.h"

#include <optional>
#include <string>

#include "companions/Tonrell/Tonrell.h"
#include "platform/logger.h"
#include "platform/path_map.h"

namespace {

template <typename R, typename Fn>
R Guarded(const char* line, R fallback, Fn fn) {
  try {
    return fn();
  } catch (...) {
    plat::OutputDebugStringA(line);
    return fallback;
  }
}

}  // namespace

BOOL AudioDll_OpenA(const char* path, u16 channels, u32 samples_per_sec, u16 bits_per_sample, u32* handle) {
  return Guarded<BOOL>("$$$ AudioDll_OpenA throw a error message.\n", FALSE, [&]() -> BOOL {
    if (path == nullptr || handle == nullptr) return FALSE;
    *handle = 0;
    const std::optional<std::string> native = plat::ResolvePath(path);
    if (!native) return FALSE;
    return QdAudioOpenA(native->c_str(), channels, samples_per_sec, bits_per_sample, handle);
  });
}

void AudioDll_Close(u32 handle) {
  Guarded<BOOL>("$$$ AudioDll_Close throw a error message.\n", FALSE, [&] { return QdAudioClose(handle); });
}

i32 AudioDll_GetDuration(u32 handle) {
  return Guarded<i32>("$$$ AudioDll_GetDuration throw a error message.\n", 0,
                      [&] { return QdAudioGetDuration(handle); });
}

u32 AudioDll_GetTime(u32 handle) {
  return Guarded<u32>("$$$ AudioDll_GetTime throw a error message.\n", 0, [&] { return QdAudioGetTime(handle); });
}

BOOL AudioDll_SeekToTime(u32 handle, i32 ms) {
  return Guarded<BOOL>("$$$ AudioDll_SeekToTime throw a error message.\n", FALSE,
                       [&] { return QdAudioSeekToTime(handle, ms); });
}

BOOL AudioDll_ReadData(u32 handle, void* buffer, i32 size, u32* bytes) {
  return Guarded<BOOL>("$$$ AudioDll_ReadData throw a error message.\n", FALSE,
                       [&] { return QdAudioReadData(handle, buffer, size, bytes); });
}

BOOL AudioDll_GetRawData(u32 handle, void* buffer, i32 size, u32* bytes, u32* ms) {
  return Guarded<BOOL>("$$$ AudioDll_GetRawData throw a error message.\n", FALSE,
                       [&] { return QdAudioGetRawData(handle, buffer, size, bytes, ms); });
}

BOOL AudioDll_GetRawDataFormat(u32 handle, const void** format, u32* length) {
  return Guarded<BOOL>("$$$ AudioDll_GetRawDataFormat throw a error message.\n", FALSE,
                       [&] { return QdAudioGetRawDataFormat(handle, format, length); });
}

BOOL AudioDll_GetQDTZInfo(u32 handle, QDTZInfo* info) {
  return Guarded<BOOL>("$$$ AudioDll_GetQDTZInfo throw a error message.\n", FALSE,
                       [&] { return QdAudioGetQDTZInfo(handle, info); });
}

BOOL AudioDll_GetFileStartTime(u32 handle, QD_Time* start) {
  return Guarded<BOOL>("$$$ AudioDll_GetFileStartTime throw a error message.\n", FALSE, [&]() -> BOOL {
    if (start == nullptr) return FALSE;
    riff::SystemTimeFields fields{};
    if (!QdAudioGetFileStartTime(handle, &fields)) return FALSE;
    static_assert(sizeof(fields) == sizeof(QD_Time));
    std::memcpy(static_cast<void*>(start), &fields, sizeof fields);
    return TRUE;
  });
}
