// Snapshot cost on a large Git work tree: the first snapshot, the snapshot after editing one file (in
// the same process, and in a new process that has only the on-disk file cache), beside `git status`
// and `git add -A && git commit` of the same edit. Whole-program timing; medians of several runs.
//
//   checkpoint_bench [files (50000)] [bytes per file (10000)] [runs (5)]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vantro/checkpoint/walker.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantro::checkpoint::SnapshotWalker;

namespace {

double ms_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
}

void generate(const fs::path& root, int files, int bytes) {
  std::string body;
  for (int i = 0; static_cast<int>(body.size()) < bytes; ++i)
    body += "line " + std::to_string(i) + " of some source text\n";
  body.resize(static_cast<std::size_t>(bytes));
  for (int i = 0; i < files; ++i) {
    const auto dir = root / ('d' + std::to_string(i / 1000)) / ('e' + std::to_string((i / 100) % 10));
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / ('f' + std::to_string(i) + ".txt"), std::ios::binary) << i << body;
  }
}

std::unique_ptr<SnapshotWalker> open_walker(const fs::path& shadow, const fs::path& root) {
  auto w = SnapshotWalker::open(shadow, root.string(), vantro::checkpoint::SnapshotRules::defaults());
  if (!w) {
    std::fprintf(stderr, "open: %s\n", w.error().message().c_str());
    std::exit(1);
  }
  return std::move(*w);
}

void walk(SnapshotWalker& w) {
  auto out = w.walk(vantro::checkpoint::no_progress(), vantro::checkpoint::never_cancel());
  if (!out) std::fprintf(stderr, "walk: %s\n", out.error().message().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int bytes = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path base = fs::temp_directory_path() / ("vantro-checkpoint-bench-" + std::to_string(::getpid()));
  const fs::path root = base / "tree";
  const fs::path shadow = base / "checkpoints.git";
  std::printf("generating %d files of %d bytes under %s\n", files, bytes, root.c_str());
  generate(root, files, bytes);
  const std::string git = "git -C '" + root.string() + "' -c user.name=b -c user.email=b@b ";
  sh(git + "init -q && " + git + "add -A && " + git + "commit -q -m base");
  // Let the files age past the cache's racy window, as a real tree's files have.
  sh("sleep 3");

  auto walker = open_walker(shadow, root);
  const double first = ms_of([&] { walk(*walker); });
  std::vector<double> same_process, new_process, git_status, git_commit;
  for (int r = 0; r < runs; ++r) {
    const auto edited = root / "d0" / "e0" / ('f' + std::to_string(r) + ".txt");
    std::ofstream(edited, std::ios::app) << "edit " << r << "\n";
    same_process.push_back(ms_of([&] { walk(*walker); }));
    new_process.push_back(ms_of([&] {
      auto fresh = open_walker(shadow, root);
      walk(*fresh);
    }));
    git_status.push_back(ms_of([&] { sh(git + "status --porcelain >/dev/null"); }));
    git_commit.push_back(ms_of([&] { sh(git + "add -A && " + git + "commit -q -m edit"); }));
  }
  std::printf("first snapshot                         %9.1f ms\n", first);
  std::printf("after one edit, same process (median)  %9.1f ms\n", median(same_process));
  std::printf("after one edit, new process (median)   %9.1f ms\n", median(new_process));
  std::printf("git status (median)                    %9.1f ms\n", median(git_status));
  std::printf("git add -A && git commit (median)      %9.1f ms\n", median(git_commit));
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
