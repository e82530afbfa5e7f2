// MCP client costs against our own small stdio server: one tools/call round trip, a pool hit, and a
// cold connect (spawn, initialize, close). The peer is the same line round trip through `cat`, the
// floor set by two pipes and a process switch; the last line gives the call against it (medians of the
// repetitions, when there are several: --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vantro/common/child_process.hpp"
#include "vantro/mcp/connection.hpp"
#include "vantro/mcp/pool.hpp"
#include "vantro/mcp/tool_spec.hpp"

namespace {

using namespace std::chrono_literals;
using vantro::codec::JsonDocument;

vantro::mcp::ResolvedStdio server() { return {VANTRO_MCP_FAKE_SERVER, {}, {}, std::filesystem::temp_directory_path()}; }

void BM_ToolCallRoundTrip(benchmark::State& state) {
  auto connection = vantro::mcp::connect_server("bench", server(), 10s, {});
  if (!connection) return state.SkipWithError(connection.error().message().c_str());
  for (auto _ : state) {
    auto result = (*connection)->call_tool("echo", JsonDocument::object({{"text", "hello"}}), 10s);
    if (!result) return state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ToolCallRoundTrip)->Unit(benchmark::kMicrosecond);

// Peer: one JSON-sized line written to `cat` and read back.
void BM_PipeRoundTripCat(benchmark::State& state) {
  vantro::common::SpawnOptions options;
  options.program = "cat";
  options.stdin_pipe = true;
  auto child = vantro::common::ChildProcess::spawn(options);
  if (!child) return state.SkipWithError(child.error().message().c_str());
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hello"}}})"
      "\n";
  char buffer[4096];
  for (auto _ : state) {
    if (::write(child->stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    std::size_t got = 0;
    while (got < line.size()) {
      pollfd fd{child->stdout_fd(), POLLIN, 0};
      ::poll(&fd, 1, -1);
      const ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
  }
}
BENCHMARK(BM_PipeRoundTripCat)->Unit(benchmark::kMicrosecond);

void BM_PoolHit(benchmark::State& state) {
  auto pool = vantro::mcp::McpPool::create({});
  vantro::common::ServerDef def;
  def.id = "bench";
  const vantro::mcp::ResolvedServer resolved{server(), "fingerprint", std::nullopt};
  if (auto first = pool->get(def, resolved, {}); !first) return state.SkipWithError(first.error().message().c_str());
  for (auto _ : state) {
    auto connection = pool->get(def, resolved, {});
    benchmark::DoNotOptimize(connection);
  }
}
BENCHMARK(BM_PoolHit)->Unit(benchmark::kMicrosecond);

void BM_ColdConnect(benchmark::State& state) {
  for (auto _ : state) {
    auto connection = vantro::mcp::connect_server("bench", server(), 10s, {});
    if (!connection) return state.SkipWithError(connection.error().message().c_str());
    benchmark::DoNotOptimize(connection);
  }
}
BENCHMARK(BM_ColdConnect)->Unit(benchmark::kMicrosecond);

}  // namespace

// A listed tool whose schema has `n` optional properties of about 100 characters each, far over the budget:
// the adapter measures and sheds them.
void BM_ToolSpecWithOptionalProperties(benchmark::State& state) {
  JsonDocument::Object members;
  for (int i = 0; i < state.range(0); ++i)
    members.emplace_back('p' + std::to_string(i),
                         JsonDocument::object({{"type", "string"}, {"description", std::string(80, 'd')}}));
  const JsonDocument listed = JsonDocument::object(
      {{"name", "t"},
       {"inputSchema", JsonDocument::object({{"type", "object"}, {"properties", JsonDocument(std::move(members))}})}});
  for (auto _ : state) benchmark::DoNotOptimize(vantro::mcp::ToolSpec::from_tool(listed));
}
BENCHMARK(BM_ToolSpecWithOptionalProperties)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

namespace {

// The console's report, keeping the time per iteration of each plain run for the ratio line.
class FloorReporter : public benchmark::ConsoleReporter {
 public:
  FloorReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const auto& run : reports) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(reports);
  }

  double median(const std::string& name) {
    auto& times = times_[name];
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double call = reporter.median("BM_ToolCallRoundTrip");
  const double pipe = reporter.median("BM_PipeRoundTripCat");
  if (call > 0 && pipe > 0)
    std::printf("tools/call round trip: %.1f us against the pipe's %.1f us (%.2fx)\n", call, pipe, call / pipe);
  benchmark::Shutdown();
  return 0;
}
