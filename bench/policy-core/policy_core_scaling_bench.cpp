// Cost of judging against size: commands of 1 KiB to 1 MiB in several shapes, pipelines of 10 to
// 100,000 stages, policies of 1 to 10,000 rules of each kind, and the hostile patterns that were once
// exponential or quadratic. Each row's time should grow in step with its size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/policy.hpp"

using namespace vantro::policy_core;

namespace {

// The "before" figures come from the same file built against the code without a prepared policy.
#if defined(VANTRO_BENCH_BEFORE)
struct Judge {
  Policy policy;
  explicit Judge(Policy p) : policy(std::move(p)) {}
  Effect operator()(const std::string& command, ShellDialect d = ShellDialect::posix) const {
    const bool posix = d == ShellDialect::posix;
    auto r = policy.evaluate_command(d, command, posix ? "/w" : "C:\\w", posix ? "/w" : "C:\\w",
                                     posix ? "/home/u" : "C:\\Users\\u");
    return r ? r->effect : Effect::deny;
  }
};
#else
struct Judge {
  PreparedPolicy policy;
  explicit Judge(Policy p) : policy(*PreparedPolicy::prepare(std::move(p))) {}
  Effect operator()(const std::string& command, ShellDialect d = ShellDialect::posix) const {
    const bool posix = d == ShellDialect::posix;
    return policy
        .evaluate_command(d, command, posix ? "/w" : "C:\\w", posix ? "/w" : "C:\\w",
                          posix ? "/home/u" : "C:\\Users\\u")
        .effect;
  }
};
#endif

Policy builtin() { return Policy::builtin_default("/w", "/home/u", "vantro"); }

std::string repeat_to(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() + unit.size() <= bytes) out += unit;
  return out;
}

// Shapes of a long command: many words, many commands, one long path, many cd's, nested quoting.
std::string shape(int kind, std::size_t bytes) {
  switch (kind) {
    case 0: return "echo" + repeat_to(" word", bytes - 4);
    case 1: return repeat_to("cat src/a.txt; ", bytes);
    case 2: return "cat " + repeat_to("dir/", bytes - 5) + "x";
    case 3: return repeat_to("cd a; ", bytes);
    default: return "grep -rn " + repeat_to("\"$(echo x)\" ", bytes - 9);
  }
}

void BM_CommandSize(benchmark::State& state) {
  Judge judge(builtin());
  const std::string command = shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(judge(command));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(command.size()));
}

// The Windows analysers on long lines: cmd statements and PowerShell statements with a pipeline.
void BM_WindowsCommandSize(benchmark::State& state) {
  Judge judge(builtin());
  const bool cmd = state.range(0) == 0;
  const auto bytes = static_cast<std::size_t>(state.range(1));
  const std::string command = cmd ? repeat_to("del /q build\\x.obj & ", bytes)
                                  : repeat_to("Get-ChildItem build | Remove-Item -Recurse; ", bytes);
  for (auto _ : state) benchmark::DoNotOptimize(judge(command, cmd ? ShellDialect::cmd : ShellDialect::powershell));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(command.size()));
}

void BM_PipelineStages(benchmark::State& state) {
  Judge judge(builtin());
  std::string command = "cat a.txt";
  for (int64_t k = 1; k < state.range(0); ++k) command += " | wc";
  for (auto _ : state) benchmark::DoNotOptimize(judge(command));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Wrappers nested n deep ("sudo sudo ... rm x"), alone and alternating: each privileged wrapper's record
// holds the words after it, so the chain must stay short for the cost to stay linear.
void BM_NestedWrappers(benchmark::State& state) {
  Judge judge(builtin());
  const std::string unit = state.range(0) == 0 ? "sudo " : "sudo doas ";
  std::string command;
  for (int64_t k = 0; k < state.range(1); ++k) command += unit;
  command += "rm x";
  for (auto _ : state) benchmark::DoNotOptimize(judge(command));
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

// A corpus of ordinary lines against a policy with n rules of one kind (none of which match).
void BM_RulesOfKind(benchmark::State& state) {
  Policy p = builtin();
  const int kind = static_cast<int>(state.range(0));
  for (int64_t k = 0; k < state.range(1); ++k) {
    const std::string n = std::to_string(k);
    if (kind == 0) p.commands.push_back({"c" + n, "tool" + n + " run ** x", Effect::allow, true, false});
    if (kind == 1)
      p.exec.push_back({"e" + n, "prog" + n, std::nullopt, std::vector<std::string>{"s"}, Effect::ask, true});
    if (kind == 2) p.paths.push_back({"p" + n, std::nullopt, "/data/" + n + "/**/*.txt", {Access::read}, Effect::ask});
    if (kind == 3) p.scripts.push_back({"s" + n, std::nullopt, "/opt/" + n + "/**", Effect::ask});
  }
  Judge judge(std::move(p));
  const std::vector<std::string> lines = {"git status --short", "cat src/a.txt | head -n 20", "rm -rf build/tmp",
                                          "python3 tools/gen.py out.txt", "make -j4 && ./run.sh"};
  for (auto _ : state)
    for (const auto& l : lines) benchmark::DoNotOptimize(judge(l));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

void BM_ManyDoubleStarRule(benchmark::State& state) {
  Policy p = builtin();
  p.commands.push_back({"stars", "rm ** ** ** ** ** ** ** ** b", Effect::deny, true, false});
  Judge judge(std::move(p));
  const std::string command = "rm" + repeat_to(" a", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(judge(command));
}

void BM_GlobLongSegment(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(glob_match("**a*b", text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_CommandSize)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1 << 10, 1 << 12, 1 << 14, 1 << 16, 1 << 18, 1 << 19, 1 << 20}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowsCommandSize)
    ->ArgsProduct({{0, 1}, {1 << 10, 1 << 12, 1 << 14, 1 << 16, 1 << 18, 1 << 19, 1 << 20}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineStages)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedWrappers)->ArgsProduct({{0, 1}, {10, 100, 1000, 8000, 80000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesOfKind)->ArgsProduct({{0, 1, 2, 3}, {1, 10, 100, 1000, 10000}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyDoubleStarRule)->Arg(40)->Arg(80)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlobLongSegment)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
