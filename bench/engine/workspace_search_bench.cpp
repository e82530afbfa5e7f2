// The workspace file search (the file browser's search box) against `rg --files` on the same tree: a
// query that matches nothing walks the whole tree, as a search does while the user types a rare name.
// Each figure is the median wall time of several runs, the two sides taking turns after a warm-up.
//
//   workspace_search_bench [--runs N] [TREE]     TREE is made (100,000 empty files) when it does not exist
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "workspaces/file_ops.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// 100 top folders of 10 folders of 100 files, a .gitignore with a few rules and one ignored folder.
void make_tree(const fs::path& root) {
  fs::create_directories(root);
  std::ofstream(root / ".gitignore") << "*.log\n/ignored/\ntmp-*\n";
  for (int top = 0; top < 100; ++top) {
    for (int mid = 0; mid < 10; ++mid) {
      const fs::path dir = root / ("pkg" + std::to_string(top)) / ("mod" + std::to_string(mid));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) std::ofstream(dir / ("file_" + std::to_string(f) + ".rs"));
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_rg(const fs::path& tree) {
  const auto start = Clock::now();
  const std::string command = "rg --files '" + tree.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) std::abort();
  static char chunk[1 << 16];
  while (std::fread(chunk, 1, sizeof chunk, pipe) > 0) {
  }
  ::pclose(pipe);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double time_search(const fs::path& tree) {
  const auto start = Clock::now();
  auto found = vantro::engine::workspaces::search_files(tree, "zz-no-such-name", 40);
  if (!found) std::abort();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  fs::path tree = fs::temp_directory_path() / "vantro-workspace-search-tree";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else tree = arg;
  }
  if (!fs::exists(tree)) make_tree(tree);
  time_rg(tree);
  time_search(tree);
  std::vector<double> ours, rg;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(time_search(tree));
    rg.push_back(time_rg(tree));
  }
  const double a = median(ours), b = median(rg);
  std::printf("%-28s %10s %10s %8s\n", "tree", "search ms", "rg ms", "ratio");
  std::printf("%-28s %10.1f %10.1f %8.2f\n", tree.filename().c_str(), a, b, a / b);
  return 0;
}
