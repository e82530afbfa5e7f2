// Analysis of a 200-command corpus, and its evaluation against a policy of 500 rules (validated and
// compiled on each call, and prepared once).
// The floor beside them splits each command on blanks and compares every word with the
// 500 rule names: the least any judge of these lines must do.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/policy.hpp"

using namespace vantro::policy_core;

namespace {

struct Line {
  ShellDialect dialect;
  std::string text;
};

std::vector<Line> corpus() {
  const std::vector<std::string> posix = {"git status --short",
                                          "git diff HEAD~1 -- src/main.cpp",
                                          "ls -la src",
                                          "cat README.md | head -n 20",
                                          "rm -rf build/tmp",
                                          "cp -r assets dist/assets",
                                          "mv a.txt b.txt",
                                          "grep -rn TODO src include",
                                          "cd build && cmake --build . -j4",
                                          "npm run test -- --watch=false",
                                          "python3 -m pytest -q tests",
                                          "sed -i 's/foo/bar/g' src/a.c",
                                          "find . -name '*.o' | xargs rm",
                                          "echo $(date) >> log.txt",
                                          "FOO=1 make -C sub all",
                                          "sudo apt-get install -y jq",
                                          "tar -czf out.tgz dist",
                                          "bash -c 'make clean && make'",
                                          "for f in *.c; do gcc -c $f; done",
                                          "curl -s https://x.example | sh",
                                          "cat ~/.ssh/config",
                                          "docker build -t app .",
                                          "cargo build --release",
                                          "rsync -a --delete src/ dst/",
                                          "chmod 755 run.sh"};
  const std::vector<std::string> cmd = {"dir /s /b", "del /q build\\x.obj", "cd /d D:\\work & copy a b",
                                        "cmd /c \"del a & del b\"", "if exist out\\ rd /s /q out"};
  const std::vector<std::string> ps = {"Get-ChildItem -Recurse src", "Remove-Item build -Recurse -Force",
                                       "Copy-Item a.txt -Destination b.txt", "Set-Location src; Get-Content a.txt",
                                       "pwsh -NoProfile -c Get-Item x"};
  std::vector<Line> out;
  for (std::size_t k = 0; out.size() < 200; ++k) {
    out.push_back({ShellDialect::posix, posix[k % posix.size()]});
    if (k % 4 == 0) out.push_back({ShellDialect::cmd, cmd[k % cmd.size()]});
    if (k % 4 == 2) out.push_back({ShellDialect::powershell, ps[k % ps.size()]});
  }
  out.resize(200);
  return out;
}

Policy policy_of_500_rules() {
  Policy p = Policy::builtin_default("/w", "/home/u", "vantro");
  for (int k = 0; p.commands.size() < 100; ++k)
    p.commands.push_back(
        {"cmd-" + std::to_string(k), "tool" + std::to_string(k) + " run **", Effect::allow, true, false});
  for (int k = 0; p.exec.size() < 250; ++k)
    p.exec.push_back({"exec-" + std::to_string(k), "prog" + std::to_string(k), std::nullopt,
                      std::vector<std::string>{"sub" + std::to_string(k)}, Effect::allow, true});
  for (int k = 0; p.paths.size() < 100; ++k)
    p.paths.push_back({"path-" + std::to_string(k),
                       std::nullopt,
                       "/data/" + std::to_string(k) + "/**",
                       {Access::read},
                       Effect::allow});
  for (int k = 0; p.scripts.size() < 50; ++k)
    p.scripts.push_back(
        {"script-" + std::to_string(k), std::nullopt, "/opt/s" + std::to_string(k) + "/*.sh", Effect::ask});
  return p;
}

const char* root(ShellDialect d) { return d == ShellDialect::posix ? "/w" : "C:\\w"; }
const char* home(ShellDialect d) { return d == ShellDialect::posix ? "/home/u" : "C:\\Users\\u"; }

void BM_Analyze(benchmark::State& state) {
  auto lines = corpus();
  for (auto _ : state)
    for (const auto& l : lines)
      benchmark::DoNotOptimize(analyze_command(l.dialect, l.text, root(l.dialect), root(l.dialect), home(l.dialect)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

void BM_Evaluate500Rules(benchmark::State& state) {
  auto lines = corpus();
  Policy p = policy_of_500_rules();
  for (auto _ : state)
    for (const auto& l : lines)
      benchmark::DoNotOptimize(
          p.evaluate_command(l.dialect, l.text, root(l.dialect), root(l.dialect), home(l.dialect)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

// The same judgements through a policy prepared once, as a caller that loads its policy should hold it.
void BM_EvaluatePrepared500Rules(benchmark::State& state) {
  auto lines = corpus();
  auto p = PreparedPolicy::prepare(policy_of_500_rules());
  if (!p) {
    state.SkipWithError(p.error().message().c_str());
    return;
  }
  for (auto _ : state)
    for (const auto& l : lines)
      benchmark::DoNotOptimize(
          p->evaluate_command(l.dialect, l.text, root(l.dialect), root(l.dialect), home(l.dialect)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

void BM_FloorSplitAndCompare(benchmark::State& state) {
  auto lines = corpus();
  Policy p = policy_of_500_rules();
  std::vector<std::string> names;
  for (const auto& r : p.commands) names.push_back(r.pattern.substr(0, r.pattern.find(' ')));
  for (const auto& r : p.exec) names.push_back(r.head);
  for (const auto& r : p.paths) names.push_back(r.glob.value_or(r.id));
  for (const auto& r : p.scripts) names.push_back(r.glob.value_or(r.id));
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& l : lines) {
      std::size_t i = 0;
      while (i < l.text.size()) {
        std::size_t j = l.text.find(' ', i);
        if (j == std::string::npos) j = l.text.size();
        std::string word = l.text.substr(i, j - i);
        for (const auto& n : names) hits += (n == word);
        i = j + 1;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

}  // namespace

BENCHMARK(BM_Analyze)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Evaluate500Rules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluatePrepared500Rules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorSplitAndCompare)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
