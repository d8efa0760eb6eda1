// Fuzzes the AVI parsers: RiffAviReader over the bytes, and QD_AviFile with the
// repair over the same bytes written to a temporary file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "media/qd_avi_file.h"
#include "media/riff_reader.h"
#include "platform/path_map.h"

// Runs each input through both parsers, first from memory and then from a file. The result is 0
// throughout; what counts is that the calls return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryByteSource source(data, size);
  RiffAviReader reader(&source);
  if (reader.Open() != RiffVerdict::kUnreadable) {
    char buffer[512];
    for (int s = 0; s < reader.StreamCount(); ++s) {
      const u32 n = reader.SampleCount(s);
      // With no samples, n - 1 would wrap to the largest index.
      if (n != 0) {
        reader.ReadSample(s, 0, buffer, sizeof buffer);
        reader.ReadSample(s, n - 1, buffer, sizeof buffer);
      }
    }
    reader.ReadData(riff::kQdtzChunkId, buffer, sizeof buffer);
  }
  // The process id keeps parallel runs apart; within one process each input overwrites the same
  // file.
  static const std::string native = "/tmp/qdlql-avi-fuzz-" + std::to_string(::getpid()) + ".avi";
  FILE* f = std::fopen(native.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  // Closing flushes the bytes, so that the open below sees the whole input.
  std::fclose(f);
  const std::string path = plat::ToWindowsPath(native);
  QD_AviFile avi;
  const i32 verdict = avi.Open(path.c_str(), nullptr, QD_File::modeRead);
  if (verdict == kAviOpenGood) {
    char buffer[256];
    // This is -1 when the file has no frames, so the calls below also get a negative index.
    const i32 last = avi.GetFrameCount() - 1;
    avi.ReadStreamData(kAviStreamVideo, last, sizeof buffer, buffer);
    avi.ReadStreamData(kAviStreamTimeText, 0, sizeof buffer, buffer);
    QD_Time a, b;
    avi.ReadTimeChunk(&a, &b);
    avi.ReadTimeZoneChunk(&a, &b, nullptr, nullptr);
    avi.FindNearestKeyFrame(last / 2);
    avi.GetKeyFrames(0, nullptr);
  } else if (verdict == kAviOpenDamaged) {
    // The repair works on the same path, so the file is closed first.
    avi.Close();
    RepairAviFile(path.c_str(), 64, 48, MakeFourCC("MJPG"), false, nullptr);
  }
  return 0;
}
