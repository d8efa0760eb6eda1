// 64 x 64 object-index snapshots encoded per second: JpegEncodeToMemory (packed
// 4:2:2 in, quality 90) and the whole record path of QD_ObjIdxFile, beside
// libjpeg-turbo's own TurboJPEG compressor on the same frame and its tjbench
// program on the same pixels (as RGB), all in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "core/app_folders.h"
#include "media/jpeg_encoder.h"
#include "media/qd_obj_idx_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/objidx_writer.h"

namespace {

// Two frames, each built on first use, feed the encoders: I420() holds separate planes and Yuy2()
// is converted from it, so both show the same picture. The record benchmark uses neither; it
// writes a sample day to a temporary folder, points the program's settings there and reads the day
// back through QD_ObjIdxFile. A failed encode or missing input ends a run through SkipWithError.
// The tjbench run reports its own figure through a counter, not through the benchmark's timer.
constexpr int kSide = 64;

const std::string& I420() {
  static const std::string frame = samplegen::BuildI420Frame(17);
  return frame;
}
const std::string& Yuy2() {
  static const std::string frame = samplegen::I420ToYuy2(I420());
  return frame;
}

void BM_JpegEncodeToMemory(benchmark::State& state) {
  std::vector<u8> out(kSide * kSide * 3);
  const u8* in = reinterpret_cast<const u8*>(Yuy2().data());
  u64 bytes = 0;
  for (auto _ : state) {
    const u32 n = JpegEncodeToMemory(in, out.data(), out.size(), kSide, kSide, 90);
    if (n == 0) {
      state.SkipWithError("encoding failed");
      break;
    }
    bytes += n;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Mean size of one JPEG, with a guard against dividing by zero when no iteration was counted.
  state.counters["jpeg_bytes"] = state.iterations() ? static_cast<double>(bytes) / state.iterations() : 0;
}
BENCHMARK(BM_JpegEncodeToMemory);

// The same frame through TurboJPEG from its 4:2:0 planes (no packing, no expansion).
void BM_TurboJpegFromPlanes(benchmark::State& state) {
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) {
    state.SkipWithError("tjInitCompress failed");
    return;
  }
  const u8* y = reinterpret_cast<const u8*>(I420().data());
  // Y takes 64 x 64 = 4096 bytes, so U starts at 4096 and V, after a quarter-size plane of 1024
  // bytes, at 5120.
  const unsigned char* planes[3] = {y, y + kSide * kSide, y + kSide * kSide + kSide * kSide / 4};
  std::vector<unsigned char> out(tjBufSize(kSide, kSide, TJSAMP_420));
  for (auto _ : state) {
    // Both are set again each pass because the call overwrites size with the length of the JPEG.
    // TJFLAG_NOREALLOC keeps the library from reallocating memory that the vector owns, which is
    // why out has the worst-case size from tjBufSize.
    unsigned char* dest = out.data();
    unsigned long size = out.size();
    if (tjCompressFromYUVPlanes(handle, planes, kSide, nullptr, kSide, TJSAMP_420, &dest, &size, 90,
                                TJFLAG_NOREALLOC) != 0) {
      state.SkipWithError("tjCompressFromYUVPlanes failed");
      break;
    }
    benchmark::DoNotOptimize(dest);
  }
  tjDestroy(handle);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TurboJpegFromPlanes);

// A day's raw records read and served as JPEG: file, record, conversion and encoding.
void BM_ObjIdxRawRecordToJpeg(benchmark::State& state) {
  static fixtures::TempDir* dir = new fixtures::TempDir();  // lives for the run
  // Static, so the day is written once even when the library calls this function again to settle
  // the iteration count.
  static const bool written = [] {
    samplegen::ObjIdxDayRecipe recipe;
    recipe.records_per_kind = 100;
    return samplegen::WriteObjectIndexDay(dir->Child("save"), recipe);
  }();
  g_strProgramFolder = plat::ToWindowsPath(dir->path()) + "\\";
  dir->WriteFile("QenObjectIndex.ini", "[ObjectIndex]\nSavePath=" + plat::ToWindowsPath(dir->Child("save")) + "\n");
  QD_Time day;
  day.wYear = 2009;
  day.wMonth = 1;
  day.wDay = 2;
  std::vector<u8> out(kSide * kSide * 3);
  u64 raw = 0;
  for (auto _ : state) {
    // A new reader per pass puts the opening of the day's file inside the measured time.
    QD_ObjIdxFile reader;
    if (!written || reader.Open(1, 0, day) == 0) {
      state.SkipWithError("no sample object index");
      break;
    }
    // The call with true and no buffer steps to the next record, and a negative result ends the
    // day. The call with false then produces the image of the record just reached. Records of
    // other types cost time here but are not counted.
    while (reader.GetImage(true, 2, nullptr, 0) >= 0) {
      if (reader.type() != kObjIdxTypeRaw) continue;
      benchmark::DoNotOptimize(reader.GetImage(false, 2, out.data(), static_cast<i32>(out.size())));
      ++raw;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(raw));
}
BENCHMARK(BM_ObjIdxRawRecordToJpeg)->Unit(benchmark::kMillisecond);

// tjbench of libjpeg-turbo on the same pixels as RGB (4:2:0, quality 90): its
// compression figure in megapixels per second, turned into images per second.
void BM_Tjbench(benchmark::State& state) {
  if (std::system("command -v tjbench >/dev/null 2>&1") != 0) {
    state.SkipWithError("tjbench not installed (libjpeg-turbo-progs)");
    return;
  }
  static fixtures::TempDir* dir = new fixtures::TempDir();
  std::string ppm = "P6\n64 64\n255\n";
  const std::string& f = Yuy2();
  for (int p = 0; p < kSide * kSide; ++p) {
    // Two neighbouring pixels share four bytes: Y0, Cb, Y1, Cr. For p = 5 the group starts at 8,
    // so Y is at 10, Cb at 9 and Cr at 11.
    const size_t pair = static_cast<size_t>(p & ~1) * 2;
    const double yv = static_cast<u8>(f[pair + (p & 1) * 2]);
    const double cb = static_cast<u8>(f[pair + 1]) - 128.0;
    const double cr = static_cast<u8>(f[pair + 3]) - 128.0;
    const double rgb[3] = {yv + 1.402 * cr, yv - 0.344136 * cb - 0.714136 * cr, yv + 1.772 * cb};
    for (double c : rgb) ppm.push_back(static_cast<char>(std::clamp(c + 0.5, 0.0, 255.0)));
  }
  const std::string image = dir->WriteFile("frame.ppm", ppm);
  double images_per_second = 0;
  for (auto _ : state) {
    const std::string command = "cd '" + dir->path() + "' && tjbench '" + image +
                                "' 90 -subsamp 420 -benchtime 2 -warmup 1 -quiet -nowrite 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) break;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      // Word 6 is taken as megapixels per second and divided by the 4096 pixels of a frame: 10
      // becomes about 2441 images per second. A later matching line replaces an earlier one.
      if (w.size() >= 9 && w[0] == "BGR") images_per_second = std::atof(w[6].c_str()) * 1e6 / (kSide * kSide);
    }
    pclose(pipe);
  }
  if (images_per_second == 0) state.SkipWithError("no figure from tjbench");
  state.counters["tjbench_images_per_s"] = images_per_second;
}
// One iteration is enough, since tjbench repeats the compression itself for the time given by
// -benchtime.
BENCHMARK(BM_Tjbench)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
