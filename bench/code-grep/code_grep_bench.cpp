// The code search against ripgrep on one generated tree (make_tree.py; VANTRO_GREP_TREE, default
// /tmp/vantro-grep-tree): a literal search, a regex search and a walk of a .gitignore-heavy tree. ripgrep runs
// with -j1, since the search is single-threaded by design; its default (all cores) is shown beside.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "vantro/code_grep/search.hpp"
#include "vantro/code_grep/walk.hpp"

namespace {

using namespace vantro::code_grep;

std::string tree() {
  const char* env = std::getenv("VANTRO_GREP_TREE");
  return env != nullptr ? env : "/tmp/vantro-grep-tree";
}

constexpr const char* kLiteral = "ZQX_NEEDLE_LITERAL";
constexpr const char* kRegex = R"(handle_[a-z]+_v[0-9]{2}\()";

void ours(benchmark::State& state, const char* pattern) {
  SearchOptions options;
  options.limit = 10'000'000;
  std::size_t hits = 0;
  for (auto _ : state) {
    auto out = search(tree(), pattern, options);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    hits = out->hits.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void ours_walk(benchmark::State& state) {
  std::size_t files = 0;
  WalkVisitor visitor;
  visitor.visit = [&](const WalkEntry& e) {
    files += e.kind == EntryKind::file;
    return WalkStep::next;
  };
  for (auto _ : state) {
    files = 0;
    if (!walk_tree(tree(), {}, visitor)) {
      state.SkipWithError("walk failed");
      return;
    }
  }
  state.counters["files"] = static_cast<double>(files);
}

void ripgrep(benchmark::State& state, const std::string& arguments) {
  std::string command = "rg " + arguments + " '" + tree() + "' > /dev/null";
  for (auto _ : state) {
    int status = std::system(command.c_str());
    // rg exits 1 when nothing matched; 2 is an error.
    if (status == -1 || WEXITSTATUS(status) > 1) {
      state.SkipWithError("rg failed");
      return;
    }
  }
}

void BM_literal_ours(benchmark::State& s) { ours(s, kLiteral); }
void BM_literal_rg_j1(benchmark::State& s) { ripgrep(s, std::string("-j1 -n -F ") + kLiteral); }
void BM_literal_rg_all_cores(benchmark::State& s) { ripgrep(s, std::string("-n -F ") + kLiteral); }
void BM_regex_ours(benchmark::State& s) { ours(s, kRegex); }
void BM_regex_rg_j1(benchmark::State& s) { ripgrep(s, std::string("-j1 -n '") + kRegex + "'"); }
void BM_regex_rg_all_cores(benchmark::State& s) { ripgrep(s, std::string("-n '") + kRegex + "'"); }
void BM_walk_ours(benchmark::State& s) { ours_walk(s); }
void BM_walk_rg_j1(benchmark::State& s) { ripgrep(s, "-j1 --files"); }
void BM_walk_rg_all_cores(benchmark::State& s) { ripgrep(s, "--files"); }

#define VANTRO_GREP_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
VANTRO_GREP_BENCH(BM_literal_ours);
VANTRO_GREP_BENCH(BM_literal_rg_j1);
VANTRO_GREP_BENCH(BM_literal_rg_all_cores);
VANTRO_GREP_BENCH(BM_regex_ours);
VANTRO_GREP_BENCH(BM_regex_rg_j1);
VANTRO_GREP_BENCH(BM_regex_rg_all_cores);
VANTRO_GREP_BENCH(BM_walk_ours);
VANTRO_GREP_BENCH(BM_walk_rg_j1);
VANTRO_GREP_BENCH(BM_walk_rg_all_cores);

}  // namespace

BENCHMARK_MAIN();
