// QD_Time hot paths: parsing a 17-digit stamp, formatting it, and adding seconds.
#include "core/qd_time.h"

#include <benchmark/benchmark.h>

// Each benchmark starts from the last millisecond of 31 January 2024, and DoNotOptimize keeps the
// results from being discarded.
static void BM_QdTimeParseText(benchmark::State& state) {
  QD_Time t;
  for (auto _ : state) {
    QD_Time::ParseText("20240131235959999", &t);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_QdTimeParseText);

static void BM_QdTimeToText(benchmark::State& state) {
  QD_Time t("20240131235959999");
  for (auto _ : state) {
    std::string s = t.ToText();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_QdTimeToText);

static void BM_QdTimeAddSeconds(benchmark::State& state) {
  QD_Time t("20240131235959999");
  for (auto _ : state) {
    // The time is not reset between passes. The first step already crosses into a new month,
    // giving 00:01:00.999 on 1 February.
    t.AddSeconds(61);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_QdTimeAddSeconds);

static void BM_QdTimeCompareText(benchmark::State& state) {
  QD_Time t("20240131235959999");
  // The stamps first differ at the sixth digit, the month.
  for (auto _ : state) benchmark::DoNotOptimize(t.LessThanText("20240201000000000"));
}
BENCHMARK(BM_QdTimeCompareText);
