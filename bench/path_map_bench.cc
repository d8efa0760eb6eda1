// Mapping Windows paths to native ones: a path that exists as spelled, and one
// that needs the case-blind lookup, served from the cache and found afresh.
#include <benchmark/benchmark.h>

#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"

namespace {

struct Tree {
  Tree() {
    for (int i = 0; i < 200; ++i) dir.WriteFile("Rec/Cam01/20240131/f" + std::to_string(i) + ".avi", "");
    dir.WriteFile("Rec/Cam01/20240131/Event.AVI", "");
    plat::SetDriveMapping('D', dir.path());
  }
  fixtures::TempDir dir;
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

void BM_ExistsAsSpelled(benchmark::State& state) {
  TheTree();
  for (auto _ : state) benchmark::DoNotOptimize(plat::ResolvePath("D:\\Rec\\Cam01\\20240131\\Event.AVI"));
}
BENCHMARK(BM_ExistsAsSpelled);

void BM_CaseFallbackCached(benchmark::State& state) {
  TheTree();
  plat::ClearPathCache();
  for (auto _ : state) benchmark::DoNotOptimize(plat::ResolvePath("D:\\REC\\cam01\\20240131\\event.avi"));
}
BENCHMARK(BM_CaseFallbackCached);

void BM_CaseFallbackUncached(benchmark::State& state) {
  TheTree();
  for (auto _ : state) {
    plat::ClearPathCache();
    benchmark::DoNotOptimize(plat::ResolvePath("D:\\REC\\cam01\\20240131\\event.avi"));
  }
}
BENCHMARK(BM_CaseFallbackUncached);

void BM_LexicalOnly(benchmark::State& state) {
  TheTree();
  for (auto _ : state) benchmark::DoNotOptimize(plat::MapPath("D:\\Rec\\Cam01\\..\\Cam01\\20240131\\Event.AVI"));
}
BENCHMARK(BM_LexicalOnly);

}  // namespace
