// Engine start-up from a home folder, empty and already populated, with wall time and peak resident memory;
// opening state.db alone (fresh and existing) is the floor the start-up is measured against.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vantro/engine/bootstrap.hpp"
#include "vantro/store/open.hpp"

namespace {

using namespace vantro;
namespace fs = std::filesystem;

fs::path fresh_dir() {
  std::string pattern = (fs::temp_directory_path() / "vantro-engine-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

engine::BootstrapOptions options_for(const fs::path& home) {
  engine::BootstrapOptions options;
  options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
  return options;
}

void start_and_stop(const fs::path& home) {
  auto started = engine::engine_bootstrap(options_for(home));
  if (!started) std::abort();
  started->shutdown();
}

// Wall time of one start and shut-down; peak RSS as the process's high-water mark during the starts.
template <class Prepare, class Work>
void measure(benchmark::State& state, Prepare prepare, Work work) {
  long peak = 0, growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path home = prepare();
    reset_peak();
    const long before = vm_hwm_kib();
    state.ResumeTiming();
    work(home);
    state.PauseTiming();
    peak = std::max(peak, vm_hwm_kib());
    growth = std::max(growth, vm_hwm_kib() - before);
    state.ResumeTiming();
  }
  state.counters["peak_rss_KiB"] = static_cast<double>(peak);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(growth);
}

void BM_BootstrapEmptyHome(benchmark::State& state) {
  std::vector<fs::path> homes;
  measure(
      state, [&] { return homes.emplace_back(fresh_dir()); }, start_and_stop);
  for (const auto& h : homes) fs::remove_all(h);
}

void BM_BootstrapExistingHome(benchmark::State& state) {
  const fs::path home = fresh_dir();
  start_and_stop(home);
  measure(
      state, [&] { return home; }, start_and_stop);
  fs::remove_all(home);
}

void open_db(const fs::path& home) {
  auto conn = store::open_state_db(home / "state.db");
  if (!conn) std::abort();
}

void BM_OpenStateDbEmpty(benchmark::State& state) {
  std::vector<fs::path> homes;
  measure(
      state, [&] { return homes.emplace_back(fresh_dir()); }, open_db);
  for (const auto& h : homes) fs::remove_all(h);
}

void BM_OpenStateDbExisting(benchmark::State& state) {
  const fs::path home = fresh_dir();
  open_db(home);
  measure(
      state, [&] { return home; }, open_db);
  fs::remove_all(home);
}

BENCHMARK(BM_BootstrapEmptyHome)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootstrapExistingHome)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenStateDbEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenStateDbExisting)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
