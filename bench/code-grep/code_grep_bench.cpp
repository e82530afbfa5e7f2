// The code search and the file listing against ripgrep, whole process against whole process, on the trees
// named (default: the generated one of make_tree.py). Both sides print every result into a pipe that is read
// to the end; each figure is the median wall time of several runs, the two sides taking turns after a warm-up.
// The warm-up runs' lines of both sides are compared as sets; the timed runs only drain the pipe, so neither
// side is timed on the checking (ripgrep's lines are read while it searches, ours once our search is over).
//
//   code_grep_bench [--runs N] TREE...                  the table, one row per pattern kind and tree, then the
//                                                       largest ours/rg (ripgrep's columns when `rg` is installed)
//   code_grep_bench --one KIND TREE                     our side of one row, once (for perf and outside timers)
//   code_grep_bench --rg KIND TREE                      the ripgrep command line of that row
//
// Trees, outside the repository:
//   bench/code-grep/make_tree.py /work/trees/synth50k 50          50,000 files of 10 KB
//   apt-get install linux-source-6.1; tar xf /usr/src/linux-source-6.1.tar.xz -C /work/trees;
//   cd /work/trees/linux-source-6.1 && git init && sed -i '/^\/\*$/d; /^!\/debian\/$/d' .gitignore
// (Debian's packaging appends two lines to the top .gitignore that ignore everything but debian/.)
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/code_grep/search.hpp"
#include "vantro/file_tools/tools.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace code_grep = vantro::code_grep;

struct Kind {
  const char* name;
  const char* pattern;
  bool case_sensitive;
  const char* include;  // nullptr: no glob
};

// Patterns that hit on the kernel tree; the generated tree holds the rare literal and words of the others.
constexpr std::array<Kind, 6> kKinds{{
    {"literal", "EXPORT_SYMBOL_GPL", true, nullptr},
    {"literal -i", "spin_lock_irqsave", false, nullptr},
    {"alternation", "ERR_PTR|IS_ERR|PTR_ERR|request response", true, nullptr},
    {"class+rep", "[a-z]+_v[0-9]{2}\\(|[a-z]+_[0-9]+_[a-z]+\\(", true, nullptr},
    {"rare", "ZQX_NEEDLE_LITERAL", true, nullptr},
    {"glob *.h", "static inline", true, "*.h"},
}};
constexpr std::string_view kListing = "listing";

std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

const Kind* find_kind(std::string_view name) {
  for (const auto& k : kKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

std::string rg_command(std::string_view kind, const std::string& tree) {
  if (kind == kListing) return "rg --files " + quote(tree);
  const Kind* k = find_kind(kind);
  std::string cmd = "rg -n --no-heading --color never";
  if (!k->case_sensitive) cmd += " -i";
  if (k->include != nullptr) cmd += std::string(" -g ") + quote(k->include);
  return cmd + " -e " + quote(k->pattern) + " " + quote(tree);
}

// Our side: the search printed as ripgrep prints it, or the glob tool's listing of everything.
int run_ours(std::string_view kind, const std::string& tree) {
  std::string out;
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  if (kind == kListing) {
    vantro::tool_api::ToolContext context;
    context.cwd = tree;
    context.max_result_chars = 1'000'000;
    for (const auto& tool : vantro::file_tools::search_tools()) {
      if (tool->identity().name != "glob") continue;
      auto result = tool->execute(context, R"({"pattern":"**/*","max_results":1000})");
      if (!result) return 1;
      out = result->joined_text();
      flush();
      return 0;
    }
    return 1;
  }
  const Kind* k = find_kind(kind);
  code_grep::SearchOptions options;
  options.limit = 100'000'000;
  options.case_sensitive = k->case_sensitive;
  if (k->include != nullptr) options.include = k->include;
  auto found = code_grep::search(tree, k->pattern, options);
  if (!found) {
    std::fprintf(stderr, "%s\n", found.error().message().c_str());
    return 2;
  }
  for (const auto& hit : found->hits) {
    out += hit.path;
    out += ':';
    out += std::to_string(hit.line_number);
    out += ':';
    out += hit.text;
    out += '\n';
    if (out.size() > (1u << 20)) flush();
  }
  flush();
  // The process ends with its answer printed, as ripgrep's does: freeing every hit first is no part of a search.
  std::fflush(stdout);
  std::_Exit(0);
}

struct Run {
  double ms = 0;
  std::size_t lines = 0;
  // A sum of the lines' hashes: equal for the same lines in any order, as the two sides print them.
  std::uint64_t digest = 0;
};

// A hash of each line, carried across reads.
struct LineDigest {
  std::string partial;
  void add(const char* data, std::size_t n, Run& run) {
    const char* at = data;
    const char* end = data + n;
    while (at < end) {
      const auto* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (newline == nullptr) {
        partial.append(at, end);
        return;
      }
      std::string_view line(at, static_cast<std::size_t>(newline - at));
      if (!partial.empty()) {
        partial.append(line);
        line = partial;
      }
      run.digest += std::hash<std::string_view>{}(line);
      ++run.lines;
      partial.clear();
      at = newline + 1;
    }
  }
};

// `check`: count and hash the lines; else the output is only read.
Run timed(const std::string& command, bool check = false) {
  auto start = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  Run run;
  if (pipe == nullptr) return run;
  static char chunk[1 << 16];
  std::size_t n = 0;
  LineDigest digest;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    if (check) digest.add(chunk, n, run);
  }
  int status = ::pclose(pipe);
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // ripgrep exits 1 when nothing matched.
  if (status == -1 || WEXITSTATUS(status) > 1) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Whether ripgrep is on the PATH: without it the table has our side only.
bool rg_installed() { return std::system("command -v rg >/dev/null 2>&1") == 0; }

// One row of the table; ours/rg when ripgrep ran, else 0.
double row(const std::string& self, std::string_view kind, const std::string& tree, int runs, bool with_rg) {
  std::string ours = quote(self) + " --one " + quote(kind) + " " + quote(tree);
  std::string theirs = rg_command(kind, tree);
  const Run ra = timed(ours, true);
  const Run rb = with_rg ? timed(theirs, true) : Run{};
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(timed(ours).ms);
    if (!with_rg) continue;
    b.push_back(timed(theirs).ms);
  }
  const double ma = median(a);
  if (!with_rg) {
    std::printf("| %s | %s | %.1f | - | - | %zu | - | - |\n", tree.c_str(), std::string(kind).c_str(), ma, ra.lines);
    std::fflush(stdout);
    return 0;
  }
  const double mb = median(b);
  // The listing prints the glob tool's report (its first paths, newest first), not every path.
  const char* same = kind == kListing ? "-" : (ra.lines == rb.lines && ra.digest == rb.digest ? "yes" : "NO");
  std::printf("| %s | %s | %.1f | %.1f | %.2f | %zu | %zu | %s |\n", tree.c_str(), std::string(kind).c_str(), ma, mb,
              ma / mb, ra.lines, rb.lines, same);
  std::fflush(stdout);
  return ma / mb;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && (args[0] == "--one" || args[0] == "--rg")) {
    if (args[1] != kListing && find_kind(args[1]) == nullptr) {
      std::fprintf(stderr, "unknown kind: %s\n", args[1].c_str());
      return 2;
    }
    if (args[0] == "--rg") {
      std::printf("%s\n", rg_command(args[1], args[2]).c_str());
      return 0;
    }
    return run_ours(args[1], args[2]);
  }
  int runs = 5;
  if (args.size() >= 2 && args[0] == "--runs") {
    runs = std::max(1, std::atoi(args[1].c_str()));
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) args.emplace_back("/tmp/vantro-grep-tree");
  std::printf(
      "| tree | kind | ours ms | rg ms | ours/rg | ours lines | rg lines | same lines |\n"
      "|---|---|---|---|---|---|---|---|\n");
  const bool with_rg = rg_installed();
  double worst = 0;
  std::string worst_row;
  const auto note = [&](double ratio, const std::string& tree, std::string_view kind) {
    if (ratio <= worst) return;
    worst = ratio;
    worst_row = std::string(kind) + " on " + tree;
  };
  for (const auto& tree : args) {
    for (const auto& k : kKinds) note(row(argv[0], k.name, tree, runs, with_rg), tree, k.name);
    note(row(argv[0], kListing, tree, runs, with_rg), tree, kListing);
  }
  if (with_rg) {
    std::printf("against ripgrep: %.2fx at most (%s)\n", worst, worst_row.c_str());
  } else {
    std::printf("ripgrep is not installed: our side only\n");
  }
  return 0;
}
