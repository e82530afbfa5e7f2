// The decision of one shell call under the default policy, in an empty workspace: what every round of a
// turn that runs a command pays before the command starts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "vantro/permissions/evaluator.hpp"
#include "vantro/permissions/grants.hpp"

using namespace vantro;
using namespace vantro::permissions;

namespace {

struct Home {
  std::filesystem::path root;
  config::AppDirs dirs;
  std::filesystem::path workspace;
  Home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantro-permissions-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    workspace = root / "ws";
    dirs = {root / "config", root / "data", root / "state", root / "cache"};
    std::filesystem::create_directories(workspace);
    std::filesystem::create_directories(dirs.config_dir);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void BM_DecideShell(benchmark::State& state) {
  Home h;
  EvaluatorOptions o;
  o.dirs = h.dirs;
  o.grants = std::make_shared<GrantStore>(h.dirs, "bench");
  o.project_trusted = [](const std::filesystem::path&) { return false; };
  PolicyEvaluator e(std::move(o));
  PolicyRequest r;
  r.tool = "shell";
  r.args = R"({"command":"echo hi 3"})";
  r.cwd = h.workspace;
  r.workspace = h.workspace;
  r.session_id = common::SessionId::generate();
  r.turn_id = common::TurnId::generate();
  for (auto _ : state) benchmark::DoNotOptimize(e.decide_at_once(r));
}

}  // namespace

BENCHMARK(BM_DecideShell)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
