// Whole-process snapshot cost beside Git's on the same tree, all figures from one run (medians):
// the first snapshot against `git add -A && git commit` into a new repository; a snapshot in a new
// process with nothing changed and after one edit against `git status --porcelain` and
// `git add -A && git commit -q`; and the snapshot after one edit inside one long-lived process.
// Git runs on a private copy of the tree's repository, so the tree's own history is left alone, and
// the edited file gets its bytes and times back at the end.
//
//   checkpoint_bench [files (50000)] [bytes per file (10000)] [runs (5)]   on a generated tree
//   checkpoint_bench compare FOLDER EDIT_FILE [runs (5)] [first runs (runs)] on an existing Git tree
//   checkpoint_bench snapshot SHADOW FOLDER                                one snapshot, then exit
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "vantro/checkpoint/walker.hpp"

extern char** environ;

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
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a shell command line as its own process, output discarded, and returns its wall time.
double run_ms(const std::string& line) {
  const std::string quiet = "exec >/dev/null 2>&1; " + line;
  const char* argv[] = {"sh", "-c", quiet.c_str(), nullptr};
  return ms_of([&] {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      std::fprintf(stderr, "cannot start: %s\n", line.c_str());
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  });
}

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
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

int snapshot_once(const fs::path& shadow, const fs::path& root) {
  auto walker = open_walker(shadow, root);
  auto out = walker->walk(vantro::checkpoint::no_progress(), vantro::checkpoint::never_cancel());
  if (!out) {
    std::fprintf(stderr, "walk: %s\n", out.error().message().c_str());
    return 1;
  }
  std::printf("%s files %llu hashed %llu\n", out->tree.hex.c_str(), static_cast<unsigned long long>(out->files),
              static_cast<unsigned long long>(out->hashed));
  return 0;
}

struct Row {
  const char* what;
  std::vector<double> ours, status, commit;
};

std::string figure(double v, const char* fmt) {
  if (v <= 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

void print_rows(const std::vector<Row>& rows) {
  std::printf("%-34s %10s %12s %12s %8s %8s\n", "median wall ms", "snapshot", "git status", "git add+ci", "/status",
              "/add+ci");
  for (const auto& r : rows) {
    const double o = median(r.ours), s = median(r.status), c = median(r.commit);
    std::printf("%-34s %10.1f %12s %12s %8s %8s\n", r.what, o, figure(s, "%.1f").c_str(), figure(c, "%.1f").c_str(),
                figure(s > 0 ? o / s : 0, "%.2f").c_str(), figure(c > 0 ? o / c : 0, "%.2f").c_str());
  }
}

// What is timed: `self snapshot` in a new process each time, and Git on a private repository.
struct Compare {
  fs::path self, root, edit, work;
  int runs = 5;
  int first_runs = 5;

  std::string git(const fs::path& dir) const {
    return "git --git-dir=" + quoted(dir) + " --work-tree=" + quoted(root) +
           " -c user.name=b -c user.email=b@b -c gc.auto=0 ";
  }
  std::string snapshot(const fs::path& shadow) const {
    return quoted(self) + " snapshot " + quoted(shadow) + " " + quoted(root);
  }
  void append_edit(int n) const { std::ofstream(edit, std::ios::app) << "edit " << n << "\n"; }

  Row first() const {
    Row r{"first snapshot (new repository)", {}, {}, {}};
    const fs::path shadow = work / "first.git", gitdir = work / "first-git";
    for (int i = 0; i < first_runs; ++i) {
      fs::remove_all(shadow);
      r.ours.push_back(run_ms(snapshot(shadow)));
      fs::remove_all(gitdir);
      sh("git init -q --bare " + quoted(gitdir));
      r.commit.push_back(run_ms(git(gitdir) + "add -A && " + git(gitdir) + "commit -q -m first"));
    }
    fs::remove_all(shadow);
    fs::remove_all(gitdir);
    return r;
  }

  Row unchanged(const fs::path& shadow, const fs::path& gitdir) const {
    Row r{"new process, nothing changed", {}, {}, {}};
    for (int i = 0; i < runs; ++i) {
      r.ours.push_back(run_ms(snapshot(shadow)));
      r.status.push_back(run_ms(git(gitdir) + "status --porcelain"));
      r.commit.push_back(run_ms(git(gitdir) + "add -A && " + git(gitdir) + "commit -q -m same"));
    }
    return r;
  }

  Row edited(const fs::path& shadow, const fs::path& gitdir) const {
    Row r{"new process, after one edit", {}, {}, {}};
    for (int i = 0; i < runs; ++i) {
      append_edit(3 * i);
      r.ours.push_back(run_ms(snapshot(shadow)));
      append_edit(3 * i + 1);
      r.status.push_back(run_ms(git(gitdir) + "status --porcelain"));
      append_edit(3 * i + 2);
      r.commit.push_back(run_ms(git(gitdir) + "add -A && " + git(gitdir) + "commit -q -m edit"));
    }
    return r;
  }

  Row same_process(const fs::path& shadow) const {
    Row r{"same process, after one edit", {}, {}, {}};
    auto walker = open_walker(shadow, root);
    walk(*walker);
    for (int i = 0; i < runs; ++i) {
      append_edit(100 + i);
      r.ours.push_back(ms_of([&] { walk(*walker); }));
    }
    return r;
  }

  int run() const {
    std::string original;
    struct stat before {};
    {
      std::ifstream in(edit, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      original = ss.str();
      if (!in || ::stat(edit.c_str(), &before) != 0) {
        std::fprintf(stderr, "cannot read %s\n", edit.c_str());
        return 1;
      }
    }
    fs::create_directories(work);
    const fs::path shadow = work / "shadow.git", gitdir = work / "git";
    fs::remove_all(shadow);
    fs::remove_all(gitdir);
    sh("cp -a " + quoted(root / ".git") + " " + quoted(gitdir));
    std::vector<Row> rows;
    rows.push_back(first());
    run_ms(snapshot(shadow));  // the snapshot the later ones start from
    run_ms(git(gitdir) + "status --porcelain");
    rows.push_back(unchanged(shadow, gitdir));
    rows.push_back(edited(shadow, gitdir));
    rows.push_back(same_process(shadow));
    std::ofstream(edit, std::ios::binary | std::ios::trunc) << original;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, edit.c_str(), times, 0);
    fs::remove_all(work);
    print_rows(rows);
    return 0;
  }
};

fs::path self_path(const char* argv0) {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::absolute(argv0) : p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "snapshot") == 0) return snapshot_once(argv[2], argv[3]);
  const fs::path base = fs::temp_directory_path() / ("vantro-checkpoint-bench-" + std::to_string(::getpid()));
  Compare c{self_path(argv[0]), {}, {}, base / "work"};
  if (argc >= 4 && std::strcmp(argv[1], "compare") == 0) {
    c.root = fs::absolute(argv[2]);
    c.edit = c.root / argv[3];
    c.runs = argc > 4 ? std::atoi(argv[4]) : 5;
    c.first_runs = argc > 5 ? std::atoi(argv[5]) : c.runs;
    const int rc = c.run();
    std::error_code ec;
    fs::remove_all(base, ec);
    return rc;
  }
  const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int bytes = argc > 2 ? std::atoi(argv[2]) : 10000;
  c.runs = c.first_runs = argc > 3 ? std::atoi(argv[3]) : 5;
  c.root = base / "tree";
  c.edit = c.root / "d0" / "e0" / "f0.txt";
  std::printf("generating %d files of %d bytes under %s\n", files, bytes, c.root.c_str());
  generate(c.root, files, bytes);
  const std::string git = "git -C " + quoted(c.root) + " -c user.name=b -c user.email=b@b ";
  sh(git + "init -q && " + git + "add -A && " + git + "commit -q -m base");
  // Let the files age past the cache's racy window, as a real tree's files have.
  sh("sleep 3");
  const int rc = c.run();
  std::error_code ec;
  fs::remove_all(base, ec);
  return rc;
}
