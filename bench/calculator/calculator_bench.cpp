// One evaluation of a compiled expression per call, beside the same expression written by hand as a
// C++ lambda (the floor any evaluator of this expression is measured against), and a series of
// 10^6 terms through the whole summation operation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/pipeline.hpp"

using namespace vantro::calculator;

namespace {

constexpr const char* kExpression = "3*x^2 - 2*x*y + y/4 + 1";

Program compiled_program() {
  auto tree = parse_expression(kExpression);
  auto program = Program::compile(**tree);
  return std::move(*program);
}

void BM_CompiledEvaluation(benchmark::State& state) {
  Program program = compiled_program();
  double slots[2] = {1.25, -0.5};
  for (auto _ : state) {
    benchmark::DoNotOptimize(slots);
    double v = program.run(slots);
    benchmark::DoNotOptimize(v);
    slots[0] += 1e-9;
  }
}
BENCHMARK(BM_CompiledEvaluation);

void BM_HandWrittenLambda(benchmark::State& state) {
  auto f = [](double x, double y) { return 3 * (x * x) - 2 * x * y + y / 4 + 1; };
  double slots[2] = {1.25, -0.5};
  for (auto _ : state) {
    benchmark::DoNotOptimize(slots);
    double v = f(slots[0], slots[1]);
    benchmark::DoNotOptimize(v);
    slots[0] += 1e-9;
  }
}
BENCHMARK(BM_HandWrittenLambda);

void BM_SeriesMillionTerms(benchmark::State& state) {
  Args args;
  args.operation = "summation";
  args.expression = "1/n^2 + sin(n)/n";
  args.lower = 1;
  args.upper = 1'000'000;
  for (auto _ : state) {
    auto r = series_operation(args, false);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SeriesMillionTerms)->Unit(benchmark::kMillisecond);

void BM_SeriesHandWrittenLoop(benchmark::State& state) {
  for (auto _ : state) {
    double s = 0, c = 0;
    for (int64_t k = 1; k <= 1'000'000; ++k) {
      double n = static_cast<double>(k);
      double t = 1 / (n * n) + std::sin(n) / n;
      double u = s + t;
      c += std::fabs(s) >= std::fabs(t) ? (s - u) + t : (t - u) + s;
      s = u;
    }
    benchmark::DoNotOptimize(s + c);
  }
}
BENCHMARK(BM_SeriesHandWrittenLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
