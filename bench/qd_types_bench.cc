// Baseline of the field copy every message builder uses.
#include "core/qd_types.h"

#include <benchmark/benchmark.h>

static void BM_CopyToField(benchmark::State& state) {
  char field[64];
  for (auto _ : state) {
    CopyToField(field, sizeof field, "C:\\rec\\CAM01\\20240131\\12-30.avi");
    benchmark::DoNotOptimize(field);
  }
}
BENCHMARK(BM_CopyToField);
