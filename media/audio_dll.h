// The calls of the audio reader module (Tonrell.so, linked at build time) as the
// WAV access uses them: plain forwarding wrappers, each guarded so that nothing
// thrown reaches the caller (a diagnostics line is logged and the call fails).
#pragma once

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "media/riff_format.h"

// path is in the system's Windows form; it is mapped to the native path here (a
// path that does not map fails like a missing file).
BOOL AudioDll_OpenA(const char* path, u16 channels, u32 samples_per_sec, u16 bits_per_sample, u32* handle);
void AudioDll_Close(u32 handle);
i32 AudioDll_GetDuration(u32 handle);
u32 AudioDll_GetTime(u32 handle);
BOOL AudioDll_SeekToTime(u32 handle, i32 ms);
BOOL AudioDll_ReadData(u32 handle, void* buffer, i32 size, u32* bytes);
BOOL AudioDll_GetRawData(u32 handle, void* buffer, i32 size, u32* bytes, u32* ms);
// *format points into the module until the handle is closed.
BOOL AudioDll_GetRawDataFormat(u32 handle, const void** format, u32* length);
BOOL AudioDll_GetQDTZInfo(u32 handle, QDTZInfo* info);
BOOL AudioDll_GetFileStartTime(u32 handle, QD_Time* start);
