// Ignore rules and the walk over a fixture tree: repositories, negations, nested rules, links, hidden entries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "vantro/code_grep/ignore.hpp"
#include "vantro/code_grep/walk.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::code_grep {
namespace {

TEST(IgnoreRules, LastMatchingLineDecides) {
  auto rules = IgnoreRules::parse("# comment\n*.log\n!keep.log\nbuild/\n/root.txt\ndocs/*.md\n\\#hash\n");
  struct Case {
    std::string_view path;
    bool dir;
    IgnoreVerdict expected;
  };
  const Case cases[] = {
      {"a.log", false, IgnoreVerdict::ignore},         {"x/y/a.log", false, IgnoreVerdict::ignore},
      {"x/keep.log", false, IgnoreVerdict::whitelist}, {"build", true, IgnoreVerdict::ignore},
      {"build", false, IgnoreVerdict::none},           {"x/build", true, IgnoreVerdict::ignore},
      {"root.txt", false, IgnoreVerdict::ignore},      {"x/root.txt", false, IgnoreVerdict::none},
      {"docs/a.md", false, IgnoreVerdict::ignore},     {"docs/x/a.md", false, IgnoreVerdict::none},
      {"#hash", false, IgnoreVerdict::ignore},         {"main.rs", false, IgnoreVerdict::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rules.judge(c.path, c.dir), c.expected);
  }
}

// Large generated ignore files and pathological globs must keep every rule working, not drop the whole file.
TEST(IgnoreRules, ThousandsOfRulesAndPathologicalGlobsStillApply) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "gen" + std::to_string(i) + "/**/*.o\n";
  for (int i = 0; i < 200; ++i) text += "*a*a*a*a*a*a*a*a*a*a*b" + std::to_string(i) + "\n";
  text += "secret.key\n!gen7/keep.o\n";
  auto rules = IgnoreRules::parse(text);
  struct Case {
    std::string_view path;
    IgnoreVerdict expected;
  };
  const Case cases[] = {
      {"secret.key", IgnoreVerdict::ignore},
      {"x/secret.key", IgnoreVerdict::ignore},
      {"gen4999/a/b/c.o", IgnoreVerdict::ignore},
      {"gen7/keep.o", IgnoreVerdict::whitelist},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab199", IgnoreVerdict::ignore},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", IgnoreVerdict::none},
      {"main.rs", IgnoreVerdict::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rules.judge(c.path, false), c.expected);
  }
}

// The entries below the root in visiting order, at most `stop_after` of them.
std::vector<std::string> walk_order(const std::filesystem::path& root, const WalkOptions& options,
                                    std::size_t stop_after = SIZE_MAX) {
  std::vector<std::string> out;
  WalkVisitor visitor;
  visitor.visit = [&](const WalkEntry& e) {
    if (e.depth > 0) out.emplace_back(e.relative);
    return out.size() >= stop_after ? WalkStep::stop : WalkStep::next;
  };
  auto done = walk_tree(root, options, visitor);
  EXPECT_TRUE(done) << done.error().message();
  return out;
}

// Walked on one thread and on several, which must agree entry for entry.
std::set<std::string> walked(const std::filesystem::path& root, WalkOptions options) {
  auto one = walk_order(root, options);
  options.threads = 4;
  EXPECT_EQ(walk_order(root, options), one);
  return {one.begin(), one.end()};
}

class WalkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("repo/.git/HEAD", "ref: refs/heads/main\n");
    dir_.write("repo/.gitignore", "*.log\n!keep.log\nout/\n");
    dir_.write("repo/a.log", "x");
    dir_.write("repo/keep.log", "x");
    dir_.write("repo/out/gen.txt", "x");
    dir_.write("repo/src/main.rs", "x");
    dir_.write("repo/src/.gitignore", "secret.rs\n");
    dir_.write("repo/src/secret.rs", "x");
    dir_.write("repo/.hidden/h.txt", "x");
    dir_.write("repo/.ignore", "scratch/\n");
    dir_.write("repo/scratch/s.txt", "x");
    dir_.write("plain/.gitignore", "*.tmp\n");
    dir_.write("plain/a.tmp", "x");
    dir_.write("plain/.ignore", "*.bak\n");
    dir_.write("plain/b.bak", "x");
    dir_.write("outside/target.txt", "x");
    std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "repo/src/link");
  }
  testing::TempDir dir_;
};

TEST_F(WalkTree, RepositoryRulesApplyAndLinksAreNotFollowed) {
  auto seen = walked(dir_ / "repo", {});
  std::set<std::string> expected{"keep.log", "src", "src/main.rs", "src/link"};
  EXPECT_EQ(seen, expected);
}

TEST_F(WalkTree, SubdirectoryObeysTheRepositoryRootRules) {
  dir_.write("repo/src/trace.log", "x");
  auto seen = walked(dir_ / "repo/src", {});
  EXPECT_EQ(seen, (std::set<std::string>{"main.rs", "link"}));
}

TEST_F(WalkTree, GitignoreOutsideARepositoryCountsOnlyWhenAsked) {
  EXPECT_EQ(walked(dir_ / "plain", {}), (std::set<std::string>{"a.tmp"}));
  WalkOptions no_git;
  no_git.require_git = false;
  EXPECT_TRUE(walked(dir_ / "plain", no_git).empty());
}

TEST_F(WalkTree, SwitchingIgnoresOffKeepsDotIgnoreWhenAsked) {
  WalkOptions options;
  options.git_ignores = false;
  options.parent_ignores = false;
  auto seen = walked(dir_ / "repo", options);
  EXPECT_TRUE(seen.contains("a.log"));
  EXPECT_TRUE(seen.contains("out/gen.txt"));
  EXPECT_FALSE(seen.contains("scratch/s.txt"));
  EXPECT_FALSE(seen.contains(".hidden"));
}

TEST_F(WalkTree, IncludeGlobOverridesIgnoresForFilesOnly) {
  auto glob = GlobMatcher::compile("*.log", GlobDialect::gitignore, true);
  ASSERT_TRUE(glob) << glob.error();
  WalkOptions options;
  options.include = &*glob;
  auto seen = walked(dir_ / "repo", options);
  EXPECT_TRUE(seen.contains("a.log"));
  EXPECT_FALSE(seen.contains("src/main.rs"));
  // Folders are not judged by the glob, but an ignored folder is still never entered.
  EXPECT_TRUE(seen.contains("src"));
  EXPECT_FALSE(seen.contains("out"));
}

// Many folders, each with its own rules, a repository nested in a folder outside any: listing folders ahead
// on several threads visits what one thread visits, in the same order, and stops at the same entry.
TEST(Walk, FoldersListedAheadKeepTheOrder) {
  testing::TempDir dir;
  for (int a = 0; a < 12; ++a) {
    std::string top = "t" + std::to_string(a) + "/";
    if (a % 3 == 0) dir.write(top + ".git/HEAD", "ref: refs/heads/main\n");
    dir.write(top + ".gitignore", "*.tmp\n!keep" + std::to_string(a) + ".tmp\n");
    for (int b = 0; b < 6; ++b) {
      std::string mid = top + "m" + std::to_string(b) + "/";
      if (b % 2 == 0) dir.write(mid + ".ignore", "f" + std::to_string(b) + ".txt\n");
      for (int f = 0; f < 6; ++f) {
        dir.write(mid + "f" + std::to_string(f) + ".txt", "x");
        dir.write(mid + "keep" + std::to_string(f) + ".tmp", "x");
      }
    }
  }
  WalkOptions one;
  auto all = walk_order(dir.path(), one);
  ASSERT_GT(all.size(), 500u);
  WalkOptions many;
  many.threads = 8;
  for (int round = 0; round < 5; ++round) EXPECT_EQ(walk_order(dir.path(), many), all);
  EXPECT_EQ(walk_order(dir.path(), many, 100), std::vector<std::string>(all.begin(), all.begin() + 100));
}

// Listings finished by helpers just as the walk reaches them, on more helpers than cores: a folder's
// subfolders are taken by the walk only once the helper that listed them is through with them.
TEST(Walk, ListingsFinishedAsTheWalkReachesThemKeepTheirFolders) {
  testing::TempDir dir;
  for (int a = 0; a < 300; ++a) dir.write("t" + std::to_string(a) + "/a/b/c/d/f", "x");
  WalkOptions one;
  const auto all = walk_order(dir.path(), one);
  WalkOptions many;
  many.threads = 32;
  for (int round = 0; round < 10; ++round) ASSERT_EQ(walk_order(dir.path(), many), all) << round;
}

// A folder above the one about to be listed is swapped for a link to the outside while the walk runs (the
// visit of a folder's entry comes before its listing): the walk must not list what the link leads to.
TEST(Walk, FolderSwappedForALinkMidWalkIsNotListed) {
  testing::TempDir dir;
  dir.write("root/a/b/inside.txt", "x");
  dir.write("outside/b/secret.txt", "x");
  std::vector<std::string> seen;
  WalkVisitor visitor;
  visitor.visit = [&](const WalkEntry& e) {
    if (e.depth > 0) seen.emplace_back(e.relative);
    if (e.relative == "a/b") {
      std::filesystem::rename(dir / "root/a", dir / "moved");
      std::filesystem::create_directory_symlink(dir / "outside", dir / "root/a");
    }
    return WalkStep::next;
  };
  for (std::size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    WalkOptions options;
    options.threads = threads;
    seen.clear();
    ASSERT_TRUE(walk_tree(dir / "root", options, visitor));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "a/b/secret.txt"), 0);
    std::filesystem::remove(dir / "root/a");
    std::filesystem::rename(dir / "moved", dir / "root/a");
  }
}

// The picked entries carry their own times (a link's, not its target's) on every thread count; the others none.
TEST(Walk, PickedEntriesCarryTheirModificationTimes) {
  testing::TempDir dir;
  auto stamp = [&](const std::string& rel, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  dir.write("a.txt", "x");
  dir.write("sub/b.txt", "x");
  dir.write("sub/c.log", "x");
  std::filesystem::create_symlink("a.txt", dir / "l.txt");
  stamp("a.txt", 1000);
  stamp("sub/b.txt", 2000);
  stamp("sub/c.log", 3000);
  stamp("l.txt", 4000);
  std::map<std::string, std::int64_t> times;
  WalkVisitor visitor;
  visitor.timed = [](const WalkEntry& e) { return e.name.ends_with(".txt"); };
  visitor.visit = [&](const WalkEntry& e) {
    if (e.depth > 0) times[std::string(e.relative)] = e.timed ? e.modified.seconds * 10 + e.modified.nanos : -1;
    return WalkStep::next;
  };
  const std::map<std::string, std::int64_t> expected{
      {"a.txt", 10007}, {"l.txt", 40007}, {"sub", -1}, {"sub/b.txt", 20007}, {"sub/c.log", -1}};
  for (std::size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    WalkOptions options;
    options.threads = threads;
    times.clear();
    ASSERT_TRUE(walk_tree(dir.path(), options, visitor));
    EXPECT_EQ(times, expected);
  }
}

// A root given by descriptor is walked as held, even when its path names something else by then.
TEST(Walk, RootHeldByDescriptorIsTheOneWalked) {
  testing::TempDir dir;
  dir.write("root/inside.txt", "x");
  dir.write("outside/secret.txt", "x");
  common::UniqueFd held(::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  std::filesystem::rename(dir / "root", dir / "moved");
  std::filesystem::create_directory_symlink(dir / "outside", dir / "root");
  WalkOptions options;
  options.root_fd = held.get();
  EXPECT_EQ(walk_order(dir / "root", options), std::vector<std::string>{"inside.txt"});
}

// Ignore files are read through the folders the walk holds, never through a link: a .gitignore that is a
// link to rules elsewhere is no rule (as Git has it), and a folder swapped in under the walked one's path
// feeds none of its rules.
TEST(Walk, IgnoreFilesComeOnlyFromTheHeldFoldersAndNeverThroughALink) {
  testing::TempDir dir;
  dir.write("elsewhere/rules", "secret.txt\n");
  dir.write("root/secret.txt", "x");
  dir.write("root/sub/x.txt", "x");
  dir.write("root/sub/.ignore", "unrelated\n");
  dir.write("root/.ignore", "unrelated\n");
  dir.write("root/deep/y.txt", "x");
  std::filesystem::create_symlink(dir / "elsewhere" / "rules", dir / "root" / ".gitignore");
  std::filesystem::create_symlink(dir / "elsewhere" / "rules", dir / "root" / "deep" / ".ignore");
  // The repository's info/exclude behind a link, and an ignore file that is a FIFO (never waited on).
  dir.write("elsewhere/info/exclude", "secret.txt\n");
  std::filesystem::create_directories(dir / "root" / ".git");
  std::filesystem::create_directory_symlink(dir / "elsewhere" / "info", dir / "root" / ".git" / "info");
  ASSERT_EQ(::mkfifo((dir / "root" / "sub" / ".gitignore").c_str(), 0600), 0);
  WalkOptions options;
  options.require_git = false;
  options.parent_ignores = false;
  EXPECT_EQ(walked(dir / "root", options),
            (std::set<std::string>{"deep", "deep/y.txt", "secret.txt", "sub", "sub/x.txt"}));

  common::UniqueFd held(::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  std::filesystem::rename(dir / "root", dir / "moved");
  dir.write("root/sub/.ignore", "x.txt\n");
  dir.write("root/.ignore", "sub/\n");
  options.root_fd = held.get();
  options.parent_ignores = true;
  EXPECT_EQ(walked(dir / "root", options),
            (std::set<std::string>{"deep", "deep/y.txt", "secret.txt", "sub", "sub/x.txt"}));
}

TEST(Walk, MissingRootFails) {
  testing::TempDir dir;
  auto done = walk_tree(dir / "nope", {}, WalkVisitor{{}, [](const WalkEntry&) { return WalkStep::next; }, {}});
  EXPECT_FALSE(done);
}

// Under taskset or a container's narrowed mask the walks run as many threads as the process has CPUs, not as
// many as the machine has. Narrowed on a thread of its own, which takes the mask with it when it ends.
TEST(WalkThreads, FollowTheCallersAffinityMask) {
  std::vector<std::size_t> sizes;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
      if (CPU_ISSET(cpu, &set)) CPU_SET(cpu, &two);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    sizes = {walk_threads(12), walk_threads(4), walk_threads(1)};
  }).join();
  const std::size_t allowed = std::min<std::size_t>(2, std::thread::hardware_concurrency());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{allowed, allowed, 1}));
}

}  // namespace
}  // namespace vantro::code_grep
