// Business days over the widest interval the calendar holds (about 191 million days) and a shift by the
// largest amount: both are arithmetic, so they cost what a short interval costs.
#include <benchmark/benchmark.h>

#include <limits>

#include "vantro/time_tools/calendar.hpp"

namespace {

void BM_CountWholeRange(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vantro::time_tools::count_business_days("-262143-01-01", "+262142-12-31");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CountWholeRange);

void BM_CountOneWeek(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vantro::time_tools::count_business_days("2026-01-05", "2026-01-12");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CountOneWeek);

void BM_ShiftLargestAmount(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vantro::time_tools::shift_business_days("2026-01-05", std::numeric_limits<std::int32_t>::max());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ShiftLargestAmount);

}  // namespace

BENCHMARK_MAIN();
