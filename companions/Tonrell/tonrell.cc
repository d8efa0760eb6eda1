// Tonrell.so: the entry points over a table of open WAV files. Each handle is a
// token of the table; each file has its own lock, held for the call.
#include "Tonrell.h"

#include <memory>
#include <mutex>

#include "platform/token_table.h"
#include "wav_source.h"

namespace {

struct OpenFile {
  std::mutex lock;  // guards source
  std::unique_ptr<tonrell::WavSource> source;
};
using FilePtr = std::shared_ptr<OpenFile>;

constexpr u64 kOwner = 1;  // one owner and one type: the module's own files
constexpr u32 kType = 1;

plat::TokenTable<FilePtr>& Files() {
  static plat::TokenTable<FilePtr> table(0, kTonrellMaxOpenFiles);
  return table;
}

// Runs fn(source) under the file's lock; `fallback` for an unknown handle or
// when anything throws.
template <typename R, typename Fn>
R WithFile(u32 handle, R fallback, Fn fn) {
  try {
    if (handle == 0) return fallback;
    const std::optional<FilePtr> file = Files().Lookup(handle, kOwner, kType);
    if (!file || *file == nullptr) return fallback;
    std::lock_guard<std::mutex> guard((*file)->lock);
    if ((*file)->source == nullptr) return fallback;
    return fn(*(*file)->source);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

extern "C" {

BOOL QdAudioOpenA(const char* path, u16 channels, u32 samples_per_sec, u16 bits_per_sample, u32* handle) {
  if (handle == nullptr) return FALSE;
  *handle = 0;
  try {
    auto file = std::make_shared<OpenFile>();
    file->source = tonrell::WavSource::Open(path, channels, samples_per_sec, bits_per_sample);
    if (file->source == nullptr) return FALSE;
    const u32 token = Files().Issue(kOwner, kType, file);
    if (token == 0) return FALSE;
    *handle = token;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL QdAudioClose(u32 handle) {
  try {
    std::optional<FilePtr> file = Files().Release(handle, kOwner, kType);
    if (!file) return FALSE;
    // A call still running on another thread holds its own reference.
    std::lock_guard<std::mutex> guard((*file)->lock);
    (*file)->source.reset();
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

i32 QdAudioGetDuration(u32 handle) {
  return WithFile<i32>(handle, 0, [](tonrell::WavSource& s) { return s.DurationMs(); });
}

u32 QdAudioGetTime(u32 handle) {
  return WithFile<u32>(handle, 0, [](tonrell::WavSource& s) { return s.TimeMs(); });
}

BOOL QdAudioSeekToTime(u32 handle, i32 ms) {
  return WithFile<BOOL>(handle, FALSE, [ms](tonrell::WavSource& s) { return s.SeekMs(ms) ? TRUE : FALSE; });
}

BOOL QdAudioReadData(u32 handle, void* buffer, i32 size, u32* bytes) {
  if (buffer == nullptr || bytes == nullptr) return FALSE;
  *bytes = 0;
  return WithFile<BOOL>(handle, FALSE, [&](tonrell::WavSource& s) {
    const i64 got = s.ReadDecoded(buffer, size > 0 ? static_cast<u64>(size) : 0);
    if (got < 0) return FALSE;
    *bytes = static_cast<u32>(got);
    return TRUE;
  });
}

BOOL QdAudioGetRawData(u32 handle, void* buffer, i32 size, u32* bytes, u32* ms) {
  if (buffer == nullptr || bytes == nullptr) return FALSE;
  *bytes = 0;
  return WithFile<BOOL>(handle, FALSE, [&](tonrell::WavSource& s) {
    u32 at = 0;
    const i64 got = s.ReadRaw(buffer, size > 0 ? static_cast<u64>(size) : 0, &at);
    if (got < 0) return FALSE;
    *bytes = static_cast<u32>(got);
    if (ms != nullptr) *ms = at;
    return TRUE;
  });
}

BOOL QdAudioGetFileStartTime(u32 handle, riff::SystemTimeFields* start) {
  if (start == nullptr) return FALSE;
  return WithFile<BOOL>(handle, FALSE, [start](tonrell::WavSource& s) {
    if (!s.has_start()) return FALSE;
    *start = s.start();
    return TRUE;
  });
}

BOOL QdAudioGetQDTZInfo(u32 handle, QDTZInfo* info) {
  if (info == nullptr) return FALSE;
  return WithFile<BOOL>(handle, FALSE, [info](tonrell::WavSource& s) {
    if (!s.has_qdtz()) return FALSE;
    *info = s.qdtz();
    return TRUE;
  });
}

BOOL QdAudioGetRawDataFormat(u32 handle, const void** format, u32* length) {
  if (format == nullptr || length == nullptr) return FALSE;
  return WithFile<BOOL>(handle, FALSE, [&](tonrell::WavSource& s) {
    *format = s.raw_format().data();
    *length = static_cast<u32>(s.raw_format().size());
    return TRUE;
  });
}

}  // extern "C"
