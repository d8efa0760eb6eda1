// QD_AviFile::Open with its frame index on a generated 10,000-frame recording,
// beside ffprobe counting the packets of the same file (skipped without ffprobe).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/qd_avi_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/media_writer.h"

namespace {

constexpr u32 kFrames = 10000;

const std::string& SampleFile() {
  static fixtures::TempDir* dir = new fixtures::TempDir();  // lives for the run
  static const std::string path = [] {
    samplegen::AviRecipe recipe;
    recipe.frames = kFrames;
    recipe.key_interval = 30;
    const std::string native = dir->Child("bench.avi");
    samplegen::WriteBytes(native, samplegen::BuildAviImage(recipe));
    return native;
  }();
  return path;
}

void BM_QdAviFileOpen(benchmark::State& state) {
  const std::string path = plat::ToWindowsPath(SampleFile());
  for (auto _ : state) {
    QD_AviFile avi;
    if (avi.Open(path.c_str(), nullptr, QD_File::modeRead) != kAviOpenGood || avi.GetFrameCount() != kFrames) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(avi.GetLastKeyFrame(-1));
  }
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_QdAviFileOpen)->Unit(benchmark::kMillisecond);

void BM_FfprobeCountPackets(benchmark::State& state) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffprobe not installed");
    return;
  }
  const std::string command = "ffprobe -v error -count_packets -show_entries stream=nb_read_packets '" + SampleFile() +
                              "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffprobe failed");
      break;
    }
  }
}
BENCHMARK(BM_FfprobeCountPackets)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
