// Fuzzes the time readers: the sample-text parser over the bytes as text, and the
// AVI and WAV time readers of an event item over the bytes as a file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "eventdb/time_chunk.h"
#include "platform/path_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string stamp;
  timechunk::ParseNameFields(text.c_str(), text.size() > 8 ? text.c_str() + 8 : "", &stamp);
  if (!stamp.empty() && stamp.size() != 17) __builtin_trap();

  static const std::string native = "/tmp/qdlql-time-fuzz-" + std::to_string(::getpid()) + "-event20090102030405000.wav";
  FILE* f = std::fopen(native.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (u32 type : {kMediaAvi, kMediaWav}) {
    EventItem2 item;
    item.media_type = type;
    item.state = kEventNormal;
    item.fixed_path = true;
    item.full_path = plat::ToWindowsPath(native);
    item.time_name = "20090102030405000";
    timechunk::LoadMediaTimes(&item, nullptr, size & 1);
    if (item.start.size() > 17 || item.end.size() > 17) __builtin_trap();
    item.frame_count = 0;
    timechunk::ReadFrameCount(&item);
  }
  return 0;
}
