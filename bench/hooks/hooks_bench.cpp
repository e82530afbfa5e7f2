// Evaluation of one typical shell call by the permission policy (policy files with 200 user rules
// and a grants file with 50 grants, read and judged on every call), beside the policy-core analysis
// of the same command alone: the part of the cost that is not the analysis is the policy files'.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vantro/permissions/evaluator.hpp"
#include "vantro/policy_core/analysis.hpp"

using namespace vantro;

namespace {

const std::string kCommand = "grep -rn TODO src include > todo.txt";

struct Home {
  std::filesystem::path root, workspace;
  std::shared_ptr<permissions::PolicyEvaluator> evaluator;
  permissions::PolicyRequest request;

  Home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantro-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    workspace = root / "ws";
    config::AppDirs dirs{root / "config", root / "data", root / "state", root / "cache"};
    std::filesystem::create_directories(workspace / "src");
    std::filesystem::create_directories(dirs.config_dir);
    ::setenv("HOME", root.c_str(), 1);

    std::string policy = "policy:\n  version: 1\n  default: ask\n  commands:\n";
    for (int k = 0; k < 50; ++k)
      policy += "    - id: cmd-" + std::to_string(k) + "\n      pattern: \"tool" + std::to_string(k) +
                " run **\"\n      effect: allow\n";
    policy += "  exec:\n";
    for (int k = 0; k < 100; ++k)
      policy += "    - id: exec-" + std::to_string(k) + "\n      head: prog" + std::to_string(k) +
                "\n      args_prefix: [build]\n      effect: allow\n";
    policy += "  paths:\n";
    for (int k = 0; k < 50; ++k)
      policy += "    - id: path-" + std::to_string(k) + "\n      glob: \"/srv/data" + std::to_string(k) +
                "/**\"\n      access: [read]\n      effect: allow\n";
    std::ofstream(dirs.config_dir / "policy.yaml") << policy;

    std::string grants = "policy:\n  version: 1\n  default: ask\n  commands:\n";
    for (int k = 0; k < 50; ++k)
      grants += "    - id: \"grant:global:2026-03-01T09:30:00Z:machine:bench\"\n      pattern: \"'make' 'target" +
                std::to_string(k) + "'\"\n      effect: allow\n";
    std::ofstream(dirs.config_dir / "grants.yaml") << grants;

    permissions::EvaluatorOptions o;
    o.dirs = dirs;
    o.grants = std::make_shared<permissions::GrantStore>(dirs, "bench");
    o.log = [](const permissions::PolicyLogLine&) {};
    evaluator = std::make_shared<permissions::PolicyEvaluator>(std::move(o));
    request.tool = "shell";
    request.risk = permissions::PolicyRisk::High;
    request.args = R"({"command":")" + kCommand + R"("})";
    request.cwd = workspace;
    request.workspace = workspace;
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void BM_EvaluateShellCall(benchmark::State& state) {
  Home home;
  for (auto _ : state) benchmark::DoNotOptimize(home.evaluator->evaluate(home.request));
}
BENCHMARK(BM_EvaluateShellCall)->Unit(benchmark::kMicrosecond);

void BM_AnalysisAlone(benchmark::State& state) {
  Home home;
  const std::string ws = home.workspace.string(), h = home.root.string();
  for (auto _ : state)
    benchmark::DoNotOptimize(policy_core::analyze_command(policy_core::ShellDialect::posix, kCommand, ws, ws, h));
}
BENCHMARK(BM_AnalysisAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
