// MCP client costs against our own small stdio server: one tools/call round trip, a pool hit, and a
// cold connect (spawn, initialize, close). The peer is the same line round trip through `cat`, the
// floor set by two pipes and a process switch.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>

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

BENCHMARK_MAIN();
