// The statistical operations on large inputs: a Welch t-test of two samples of 10^5 values beside one
// hand-written pass over the same data (the floor: every value must be read), the discrete quantile
// search at a Poisson rate that needs the longest bracket, and one whole calculator call.
#include <benchmark/benchmark.h>

#include <vector>

#include "vantro/calculator/inference.hpp"
#include "vantro/calculator/tool.hpp"
#include "vantro/tool_api/tool_context.hpp"

using namespace vantro::calculator;

namespace {

std::vector<double> sample(std::size_t n, double shift) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = shift + static_cast<double>((i * 7919) % 1000) / 100.0;
  return out;
}

void BM_WelchTTest100k(benchmark::State& state) {
  const auto x = sample(100000, 0), y = sample(100000, 0.01);
  for (auto _ : state) benchmark::DoNotOptimize(two_sample_t_test(x, y, false, Alternative::two_sided));
}
BENCHMARK(BM_WelchTTest100k)->Unit(benchmark::kMicrosecond);

void BM_MeanAndVarianceByHand100k(benchmark::State& state) {
  const auto x = sample(100000, 0), y = sample(100000, 0.01);
  for (auto _ : state) {
    double sx = 0, sxx = 0, sy = 0, syy = 0;
    for (double v : x) sx += v, sxx += v * v;
    for (double v : y) sy += v, syy += v * v;
    benchmark::DoNotOptimize(sx + sxx + sy + syy);
  }
}
BENCHMARK(BM_MeanAndVarianceByHand100k)->Unit(benchmark::kMicrosecond);

void BM_PoissonQuantileLargeRate(benchmark::State& state) {
  const DistributionSpec spec(vantro::tool_api::compute::calculator::Poisson{1e15});
  for (auto _ : state) benchmark::DoNotOptimize(distribution_quantile(spec, 0.975));
}
BENCHMARK(BM_PoissonQuantileLargeRate)->Unit(benchmark::kMicrosecond);

void BM_CalculatorToolCall(benchmark::State& state) {
  const auto tool = calculator_tools().front();
  const vantro::tool_api::ToolContext context;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        tool->execute(context, R"({"operation":"t_test_one_sample","values":[1,2,3,4,5],"mu":3})"));
}
BENCHMARK(BM_CalculatorToolCall)->Unit(benchmark::kMicrosecond);

}  // namespace
