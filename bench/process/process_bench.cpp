// Starting a child through the child-process helper against a bare posix_spawn, and the shell tool's
// own cost over the helper for `echo hi`. Stored outputs go under $VANTRO_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>

#include "vantro/common/child_process.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/shell/shell_tool.hpp"
#include "vantro/tool_api/tool_context.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vantro::common::run_process;
using vantro::common::SpawnOptions;

const char* kTrue = "/bin/true";

// The peer: what starting `true` costs without any of the helper's care.
void BM_PosixSpawnTrue(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("true"), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, kTrue, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("posix_spawn failed");
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PosixSpawnTrue)->UseRealTime();

// Own group, filtered environment, pipes polled, pidfd, reaped.
void BM_HelperTrue(benchmark::State& state) {
  const SpawnOptions options{.program = kTrue};
  for (auto _ : state) {
    auto run = run_process(options);
    if (!run) state.SkipWithError(run.error().message().c_str());
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_HelperTrue)->UseRealTime();

// The same with the supervisor in between (the shell tool's way): one more program started, its pipes.
void BM_ContainedTrue(benchmark::State& state) {
  const SpawnOptions options{.program = kTrue, .contain = true};
  for (auto _ : state) {
    auto run = run_process(options);
    if (!run) state.SkipWithError(run.error().message().c_str());
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_ContainedTrue)->UseRealTime();

vantro::shell::ShellBackend backend() { return vantro::shell::default_shell_backend(); }

void run_shell_echo_hi(benchmark::State& state, SpawnOptions options) {
  const auto shell = backend();
  options.program = shell.program;
  for (std::string_view arg : shell.args) options.args.emplace_back(arg);
  options.args.emplace_back("echo hi");
  for (auto _ : state) {
    auto run = run_process(options);
    if (!run) state.SkipWithError(run.error().message().c_str());
    benchmark::DoNotOptimize(run);
  }
}

void BM_HelperShellEchoHi(benchmark::State& state) { run_shell_echo_hi(state, {}); }
BENCHMARK(BM_HelperShellEchoHi)->UseRealTime();

// The same through the supervisor, without the tool: what containment alone costs. A named folder, as the
// shell tool gives, lets the start take a supervisor started ahead.
void BM_ContainedShellEchoHi(benchmark::State& state) {
  run_shell_echo_hi(state, {.cwd = std::filesystem::temp_directory_path(), .contain = true});
}
BENCHMARK(BM_ContainedShellEchoHi)->UseRealTime();

// A tool context whose object store lives in a fresh folder, removed at the end.
class BenchContext {
 public:
  BenchContext() {
    const char* base = std::getenv("VANTRO_BENCH_DIR");
    std::string dir = (fs::path(base ? base : "/tmp") / "shell-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    auto store = vantro::objects::FsObjectStore::create(dir_ / "objects");
    if (!store) return;
    context_.cwd = dir_;
    context_.workspace_root = dir_;
    context_.objects = std::make_shared<vantro::objects::FsObjectStore>(std::move(*store));
  }
  ~BenchContext() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ready() const { return context_.objects != nullptr; }
  const vantro::tool_api::ToolContext& context() const { return context_; }

 private:
  fs::path dir_;
  vantro::tool_api::ToolContext context_;
};

void run_tool(benchmark::State& state, const char* arguments) {
  BenchContext bench;
  if (!bench.ready()) return state.SkipWithError("cannot make the object store");
  const vantro::shell::ShellTool tool(backend());
  for (auto _ : state) {
    auto result = tool.execute(bench.context(), arguments);
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
}

// The same command through the tool: argument reading, captures, live sink, spool file, stored output.
void BM_ShellToolEchoHi(benchmark::State& state) { run_tool(state, R"({"command":"echo hi"})"); }
BENCHMARK(BM_ShellToolEchoHi)->UseRealTime();

// Output new to the store each time (the shell's process id), as a session's commands print: its put with
// its disk syncs.
void BM_ShellToolNewOutput(benchmark::State& state) { run_tool(state, R"({"command":"echo hi $$"})"); }
BENCHMARK(BM_ShellToolNewOutput)->UseRealTime();

// Throughput of a command printing about 7 MB: decoding, captures and the spool file (kept whole).
void BM_ShellToolSeqMillion(benchmark::State& state) {
  run_tool(state, R"({"command":"seq 1 1000000"})");
  state.SetBytesProcessed(state.iterations() * 6888896);
}
BENCHMARK(BM_ShellToolSeqMillion)->UseRealTime()->Unit(benchmark::kMillisecond);

// A flood of 256 MiB: the spool keeps its first and last 8 MiB, the rest goes round the tail's ring.
void BM_ShellToolFlood(benchmark::State& state) {
  run_tool(state, R"({"command":"head -c 268435456 /dev/zero | tr '\\0' y"})");
  state.SetBytesProcessed(state.iterations() * (std::int64_t{1} << 28));
}
BENCHMARK(BM_ShellToolFlood)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
