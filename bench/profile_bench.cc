// Profile file costs: a read of one key from a settings file of typical size, and
// a locked atomic rewrite of one key.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/path_map.h"
#include "platform/profile.h"
#include "tests/fixtures/temp_dir.h"

namespace {

std::string MakeSettings() {
  std::string text;
  for (int s = 1; s <= 64; ++s) {
    text += "[Camera " + std::to_string(s) + "]\r\nNaming=Camera " + std::to_string(s) + "\r\nbChkWM=0\r\n\r\n";
  }
  return text + "[General]\r\nLocation=Office\r\nnCamera=64\r\n";
}

void BM_ReadKey(benchmark::State& state) {
  fixtures::TempDir dir;
  const std::string file = plat::ToWindowsPath(dir.WriteFile("QenMulti.ini", MakeSettings()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::GetProfileInt(file, "General", "nCamera", 0));
  }
}
BENCHMARK(BM_ReadKey);

void BM_WriteKey(benchmark::State& state) {
  fixtures::TempDir dir;
  const std::string file = plat::ToWindowsPath(dir.WriteFile("QenLan.ini", MakeSettings()));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::WriteProfileString(file, "REMOTE", "DeleteStartDate", std::to_string(i++)));
  }
}
BENCHMARK(BM_WriteKey);

}  // namespace
