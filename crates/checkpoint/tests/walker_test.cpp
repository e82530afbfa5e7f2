// The walk of a folder into the shadow repository: what is kept, skipped and reused, checked against
// the `git` program's view of the repository.
#include "vantro/checkpoint/walker.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "fixture.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/testing/processes.hpp"

namespace vantro::checkpoint {
namespace {

using test_support::must;
using test_support::run;
namespace fs = std::filesystem;

class WalkerTest : public test_support::CheckpointTest {
 protected:
  std::unique_ptr<SnapshotWalker> open(SnapshotRules r = SnapshotRules::defaults()) {
    return must(SnapshotWalker::open(shadow(), folder(), std::move(r)));
  }
  // "mode type id\tpath" lines of the tree, as git prints them.
  std::string ls_tree(const objects::ObjectId& tree) { return git("ls-tree -r " + tree.hex); }
};

TEST_F(WalkerTest, EmptyFolderIsTheEmptyTreeAndTheExcludeFileHoldsOnlyItsHeader) {
  auto w = open();
  auto out = must(w->walk(no_progress(), never_cancel()));
  EXPECT_EQ(out.tree.hex, "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  EXPECT_EQ(out.files, 0u);
  EXPECT_TRUE(out.skipped.empty());
  EXPECT_EQ(test_support::read_file(shadow() / "info" / "exclude"),
            "# 由 vantro 生成：checkpoint.exclude。不要手改。\n");
}

TEST_F(WalkerTest, TreeIsTheOneGitWritesForTheSameFolder) {
  write("a.txt", "alpha\n");
  write("empty", "");
  write("sub/deep/b.txt", "beta\n");
  write("run.sh", "#!/bin/sh\n");
  fs::permissions(root() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("a.txt", root() / "link-in");
  fs::create_symlink("/etc", root() / "link-out");
  fs::create_symlink("../../a.txt", root() / "sub/deep/up");
  write(".git/config", "x");      // the folder's own repository folder is never stored
  write(".github/ci.yml", "on");  // ".github" is
  write("only-ignored/x.log", "1");
  write(".gitignore", "*.log\n");
  fs::create_directories(root() / "empty-dir");

  auto out = must(open()->walk(no_progress(), never_cancel()));
  EXPECT_TRUE(out.skipped.empty());
  EXPECT_EQ(out.files, 9u);
  const auto cmp = tmp.path() / "cmp";
  const std::string git_cmd = "GIT_INDEX_FILE='" + (tmp.path() / "cmp-index").string() + "' git --git-dir='" +
                              cmp.string() + "' --work-tree='" + folder() + "' ";
  run("git init -q --bare '" + cmp.string() + "'");
  run(git_cmd + "add -A");
  EXPECT_EQ(out.tree.hex + "\n", run(git_cmd + "write-tree"));
  EXPECT_EQ(git("cat-file -p " + out.tree.hex + ":link-out"), "/etc");
}

// A listing is read in several pieces once it outgrows one read; names with a newline are names like others.
TEST_F(WalkerTest, AFolderListedInSeveralReadsIsWalkedWhole) {
  const std::string pad(100, 'n');
  for (int i = 0; i < 1500; ++i) write("many/" + pad + std::to_string(i), "x");
  write("many/two\nlines", "y");
  auto out = must(open()->walk(no_progress(), never_cancel()));
  EXPECT_EQ(out.files, 1501u);
  EXPECT_EQ(git("cat-file -p " + out.tree.hex + ":'many/two\nlines'"), "y");
  EXPECT_EQ(git("cat-file -p " + out.tree.hex + ":many/" + pad + "1499"), "x");
}

// A write killed part-way leaves its temporary file in the folder: the next walk removes it and keeps
// neither it nor the temporary file of a write still running (whose writer holds its lock).
TEST_F(WalkerTest, TemporariesOfAtomicWritesAreNeverKeptAndLeftoversGo) {
  const auto target = write("sub/a.txt", "old\n");
  vantro::testing::run_in_processes(1, [&](int) {
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)common::write_file_atomic(target, std::string(8192, 'x'));
    return std::string();
  });
  ASSERT_EQ(std::distance(fs::directory_iterator(root() / "sub"), fs::directory_iterator()), 2);
  const std::string live = ".b.txt.vantro-tmp-Live00";
  write(live, "half");
  const int held = ::open((root() / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  auto out = must(open()->walk(no_progress(), never_cancel()));
  ::close(held);
  EXPECT_EQ(out.files, 1u);
  EXPECT_EQ(ls_tree(out.tree).find("tmp-"), std::string::npos) << ls_tree(out.tree);
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "sub"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(root() / live));
  EXPECT_EQ(read("sub/a.txt"), "old\n");
}

TEST_F(WalkerTest, PipesAndFilesOverTheLimitAreSkippedWithTheirRecords) {
  ::mkfifo((root() / "pipe").c_str(), 0644);  // opening it would block the walk
  write("big.bin", "123456");
  auto rules = SnapshotRules::defaults();
  rules.max_file_bytes = 5;
  auto out = must(open(rules)->walk(no_progress(), never_cancel()));
  ASSERT_EQ(out.skipped.size(), 2u);
  EXPECT_EQ(out.skipped[0], (SkippedPath{"big.bin", 6, std::nullopt, SkipReason::too_large}));
  EXPECT_EQ(out.skipped[1], (SkippedPath{"pipe", 0, std::nullopt, SkipReason::unreadable}));
  EXPECT_EQ(skipped_metadata({out.skipped[0]}).value(),
            R"({"skipped_files":[{"path":"big.bin","bytes":6,"reason":"too_large"}]})");
  EXPECT_FALSE(skipped_metadata({}));
}

TEST_F(WalkerTest, FileOfExactlyTheLimitIsStoredAndOneMoreByteIsTooLarge) {
  auto rules = SnapshotRules::defaults();
  rules.max_file_bytes = 4;
  write("four", "1234");
  write("five", "12345");
  auto out = must(open(rules)->walk(no_progress(), never_cancel()));
  EXPECT_EQ(out.files, 1u);
  ASSERT_EQ(out.skipped.size(), 1u);
  EXPECT_EQ(out.skipped[0], (SkippedPath{"five", 5, std::nullopt, SkipReason::too_large}));
}

TEST_F(WalkerTest, DependencyAndBuildDirectoriesAreSkippedUnlessTrackedOrSmall) {
  for (int i = 0; i < 70; ++i) write("node_modules/p" + std::to_string(i), "x");
  for (int i = 0; i < 3; ++i) write("build/o" + std::to_string(i), "x");
  for (int i = 0; i < 4; ++i) write("target/o" + std::to_string(i), "x");
  auto rules = SnapshotRules::defaults();
  rules.max_build_dir_files = 3;
  auto out = must(open(rules)->walk(no_progress(), never_cancel()));
  ASSERT_EQ(out.skipped.size(), 2u);
  EXPECT_EQ(out.skipped[0], (SkippedPath{"node_modules", 0, 65, SkipReason::dependency_dir}));
  EXPECT_EQ(out.skipped[1], (SkippedPath{"target", 0, 4, SkipReason::bulky_build_dir}));
  EXPECT_NE(ls_tree(out.tree).find("build/o2"), std::string::npos);

  // Tracked by the user's repository: walked, while ignore rules still apply to untracked entries.
  run("git -C '" + folder() + "' init -q && git -C '" + folder() + "' add node_modules/p1");
  write(".gitignore", "node_modules/p2\n");
  out = must(open(rules)->walk(no_progress(), never_cancel()));
  const auto listing = ls_tree(out.tree);
  EXPECT_NE(listing.find("node_modules/p1\n"), std::string::npos);
  EXPECT_EQ(listing.find("node_modules/p2\n"), std::string::npos);
  EXPECT_NE(listing.find("node_modules/p3\n"), std::string::npos);
}

TEST_F(WalkerTest, UnchangedWalkReadsNothingAndANewProcessReusesTheStoredCache) {
  write("a.txt", "alpha\n");
  write("d/b.txt", "beta\n");
  // Older than the racy window, so the cache may trust them.
  for (auto p : {"a.txt", "d/b.txt"})
    fs::last_write_time(root() / p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto w = open();
  auto first = must(w->walk(no_progress(), never_cancel()));
  EXPECT_EQ(first.hashed, 2u);
  auto second = must(w->walk(no_progress(), never_cancel()));
  EXPECT_EQ(second.hashed, 0u);
  EXPECT_EQ(second.tree, first.tree);
  w.reset();
  auto again = must(open()->walk(no_progress(), never_cancel()));
  EXPECT_EQ(again.hashed, 0u);
  EXPECT_EQ(again.tree, first.tree);

  // Touched without a change: read once more, same tree. Changed in the same second with the same
  // size: still seen, since a fresh file is never trusted from the cache.
  fs::last_write_time(root() / "a.txt", fs::file_time_type::clock::now() - std::chrono::minutes(30));
  auto touched = must(open()->walk(no_progress(), never_cancel()));
  EXPECT_EQ(touched.hashed, 1u);
  EXPECT_EQ(touched.tree, first.tree);
  auto w2 = open();
  write("d/b.txt", "BETA\n");
  auto edited = must(w2->walk(no_progress(), never_cancel()));
  write("d/b.txt", "beta\n");
  auto back = must(w2->walk(no_progress(), never_cancel()));
  EXPECT_NE(edited.tree, first.tree);
  EXPECT_EQ(back.tree, first.tree);
}

TEST_F(WalkerTest, BudgetAndCancellationEndTheWalkWithTheirTexts) {
  write("a", "12345");
  auto rules = SnapshotRules::defaults();
  rules.budget_bytes = 4;
  auto over = open(rules)->walk(no_progress(), never_cancel());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), folder() +
                                        " 超出快照预算：快照要存 5 字节，预算是 4 字节；请调高 config.yaml 的 "
                                        "checkpoint.budget_gb（现为 0），或在 checkpoint.exclude 里排除大目录");
  EXPECT_TRUE(open(rules)->walk(no_progress(), never_cancel(), /*past_budget=*/true));
  rules.budget_bytes = 5;
  EXPECT_TRUE(open(rules)->walk(no_progress(), never_cancel()));

  struct Always final : CancelCheck {
    bool is_cancelled() const override { return true; }
  } cancel;
  auto cancelled = open()->walk(no_progress(), cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "快照已取消");
}

TEST_F(WalkerTest, UnreadableDirectoryFailsTheWalkAndUnreadableFileIsSkipped) {
  const testing::PermissionsBind bind;
  ASSERT_TRUE(bind);
  write("secret", "s");
  fs::permissions(root() / "secret", fs::perms::none);
  auto out = must(open()->walk(no_progress(), never_cancel()));
  ASSERT_EQ(out.skipped.size(), 1u);
  EXPECT_EQ(out.skipped[0].reason, SkipReason::unreadable);
  write("closed/x", "x");
  fs::permissions(root() / "closed", fs::perms::none);
  auto failed = open()->walk(no_progress(), never_cancel());
  fs::permissions(root() / "closed", fs::perms::owner_all);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<CheckpointError::Io>());
}

// A folder that may be read but not searched is listed, its entries left out as unreadable, in a first
// walk and in one whose stats were taken ahead.
TEST_F(WalkerTest, FolderReadableButNotSearchableIsListedWithoutItsEntries) {
  const testing::PermissionsBind bind;
  ASSERT_TRUE(bind);
  for (int i = 0; i < 1200; ++i) write("d" + std::to_string(i % 12) + "/f" + std::to_string(i), "x");
  write("half/x", "x");
  const auto expected = must(open()->walk(no_progress(), never_cancel())).tree;
  fs::permissions(root() / "half", fs::perms::owner_read);
  auto first = open()->walk(no_progress(), never_cancel());
  auto second = open()->walk(no_progress(), never_cancel());
  fs::permissions(root() / "half", fs::perms::owner_all);
  const auto tree = must(std::move(first)).tree;
  EXPECT_NE(tree, expected);
  EXPECT_EQ(must(std::move(second)).tree, tree);
}

TEST(CheckpointErrorText, FilesChangedJoinsWithTheIdeographicComma) {
  CheckpointError e{CheckpointError::FilesChanged{{"a.txt", "b.txt"}}};
  EXPECT_EQ(e.message(), "这些路径在之后被改过：a.txt、b.txt");
}

TEST_F(WalkerTest, FileRewrittenInPlaceDuringTheWalkIsNeverRecordedTorn) {
  // Same size, rewritten within one clock tick: the timestamps alone cannot tell the reads apart.
  // The writer rewrites the file front to back, pass after pass, each pass with the next letter, so every
  // state the file ever has is "next letter up to some offset, this letter after it". A writer that is
  // merely paused mid-pass leaves such a state, which is the file as it was; a read that raced the writer
  // shows anything else.
  constexpr std::size_t kSize = 2 << 20;
  write("hot", std::string(kSize, 'a'));
  std::atomic<bool> stop{false};
  const auto next = [](char c) { return c == 'z' ? 'a' : static_cast<char>(c + 1); };
  std::thread writer([&] {
    const int fd = ::open((root() / "hot").c_str(), O_WRONLY | O_CLOEXEC);
    std::string chunk(64 << 10, 'a');
    for (char fill = 'b'; !stop; fill = next(fill)) {
      chunk.assign(chunk.size(), fill);
      for (std::size_t off = 0; off < kSize && !stop; off += chunk.size())
        if (::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(off)) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * (fill % 3)));  // some walks find it at rest
    }
    ::close(fd);
  });
  const auto was_a_state_of_the_file = [&](const std::string& blob) {
    const auto cut = blob.find_first_not_of(blob.front());
    if (cut == std::string::npos) return true;
    return blob.find_first_not_of(blob[cut], cut) == std::string::npos && blob.front() == next(blob[cut]);
  };
  auto w = open();
  int torn = 0;
  for (int i = 0; i < 20; ++i) {
    auto out = must(w->walk(no_progress(), never_cancel()));
    const auto line = git("ls-tree " + out.tree.hex + " hot");  // "100644 blob <id>\thot"
    if (line.empty()) continue;                                 // skipped as unreadable: allowed
    auto blob = must(w->store().read_blob(objects::ObjectId{objects::ObjectAlgo::GitSha1, line.substr(12, 40)}));
    if (blob.size() != kSize || !was_a_state_of_the_file(blob)) ++torn;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(WalkerTest, TenThousandLevelsDeepIsSkippedBelowADepthInsteadOfOverflowingTheStack) {
  write("top", "kept");
  int dirfd = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(::mkdirat(dirfd, "d", 0755), 0);
    const int next = ::openat(dirfd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dirfd);
    dirfd = next;
  }
  const int f = ::openat(dirfd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(f, "x", 1), 1);
  ::close(f);
  ::close(dirfd);
  auto out = must(open()->walk(no_progress(), never_cancel()));
  EXPECT_EQ(out.files, 1u);
  ASSERT_EQ(out.skipped.size(), 1u);
  EXPECT_EQ(out.skipped[0].reason, SkipReason::unreadable);
  EXPECT_TRUE(out.skipped[0].path.starts_with("d/d/d/"));
  EXPECT_EQ(git("cat-file -p " + out.tree.hex + ":top"), "kept");
}

// Walkers of two folders of one workspace share its shadow repository, and each that opens rewrites its
// exclude file: a long-lived walker still answers with the rules it was opened with.
TEST_F(WalkerTest, WalkersSharingAShadowRepositoryEachKeepTheirOwnExcludeRules) {
  const fs::path other = tmp.path() / "ws2";
  for (const char* dir : {"ws", "ws2"})
    for (const char* name : {"a.log", "a.tmp", "a.txt"}) tmp.write(fs::path(dir) / name, "x");
  const auto with = [](const char* pattern) {
    auto r = SnapshotRules::defaults();
    r.exclude = {pattern};
    return r;
  };
  auto logs = open(with("*.log"));
  auto tmps = must(SnapshotWalker::open(shadow(), other.string(), with("*.tmp")));
  const auto names = [&](SnapshotWalker& w) {
    return git("ls-tree -r --name-only " + must(w.walk(no_progress(), never_cancel())).tree.hex);
  };
  EXPECT_EQ(names(*logs), "a.tmp\na.txt\n");
  EXPECT_EQ(names(*tmps), "a.log\na.txt\n");
  // A third walker with yet other rules opens; the first two see new names under their own.
  auto third = must(SnapshotWalker::open(shadow(), other.string(), with("*.txt")));
  for (const char* dir : {"ws", "ws2"})
    for (const char* name : {"b.log", "b.tmp", "b.txt"}) tmp.write(fs::path(dir) / "new" / name, "y");
  EXPECT_EQ(names(*logs), "a.tmp\na.txt\nnew/b.tmp\nnew/b.txt\n");
  EXPECT_EQ(names(*tmps), "a.log\na.txt\nnew/b.log\nnew/b.txt\n");
  EXPECT_EQ(names(*third), "a.log\na.tmp\nnew/b.log\nnew/b.tmp\n");
  EXPECT_EQ(test_support::read_file(shadow() / "info" / "exclude"),
            "# 由 vantro 生成：checkpoint.exclude。不要手改。\n*.txt\n");
  // Rules whose own repository was damaged since get it made again: a file removed, or left empty as a power cut
  // leaves one no sync covered.
  const std::function<void(const fs::path&)> damages[] = {[](const fs::path& p) { fs::remove(p); },
                                                          [](const fs::path& p) { fs::resize_file(p, 0); }};
  for (const auto& damage : damages) {
    for (const char* name : {"HEAD", "exclude"}) {
      for (const auto& e : fs::recursive_directory_iterator(shadow() / "vantro-ignore"))
        if (e.path().filename() == name) damage(e.path());
      EXPECT_EQ(names(*open(with("*.log"))), "a.tmp\na.txt\nnew/b.tmp\nnew/b.txt\n") << name;
    }
  }
}

// The global Git configuration that names the excludes file, read by the walker only when one of its files
// changed: a change is followed, also one in a file it includes (whose stamp the walker does not keep), and
// also when the new bytes keep the size and the times are set back to long ago.
class GlobalConfigTest : public WalkerTest {
 protected:
  GlobalConfigTest() {
    fs::create_directories(home());
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home().c_str(), 1);
    git_libgit2_init();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home().c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (home() / ".config/git").c_str());
  }
  ~GlobalConfigTest() override {
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, nullptr);
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, nullptr);
    git_libgit2_shutdown();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  fs::path home() const { return tmp.path() / "home"; }
  // Written with the times of long ago, so that no stamp of it is too recent to be trusted.
  void write_old(const fs::path& file, const std::string& text, int seconds_ago) const {
    tmp.write(fs::relative(file, tmp.path()), text);
    const timespec then{::time(nullptr) - seconds_ago, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  std::string names(SnapshotWalker& w) {
    return git("ls-tree -r --name-only " + must(w.walk(no_progress(), never_cancel())).tree.hex);
  }

 private:
  std::optional<std::string> old_home_;
};

TEST_F(GlobalConfigTest, ChangedExcludesFileOfTheGlobalConfigurationIsFollowed) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write(name, "x");
  write_old(home() / "ignore-a", "a.txt\n", 100);
  write_old(home() / "ignore-b", "b.txt\n", 100);
  const auto names_file = [&](const char* which) {
    return "[core]\n\texcludesfile = " + (home() / which).string() + "\n";
  };
  struct Case {
    const char* what;
    fs::path changed;  // the file that names the excludes file
    std::string gitconfig;
  };
  const Case cases[] = {
      {"named in .gitconfig", home() / ".gitconfig", ""},
      {"named in an included file", home() / "more.config",
       "[include]\n\tpath = " + (home() / "more.config").string() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.gitconfig.empty()) write_old(home() / ".gitconfig", c.gitconfig, 100);
    write_old(c.changed, names_file("ignore-a"), 100);
    auto w = open();
    EXPECT_EQ(names(*w), "b.txt\nc.txt\n");
    EXPECT_EQ(names(*w), "b.txt\nc.txt\n");
    write_old(c.changed, names_file("ignore-b"), 50);
    EXPECT_EQ(names(*w), "a.txt\nc.txt\n");
    fs::remove(home() / ".gitconfig");
    fs::remove(home() / "more.config");
  }
}

// A file the ignore rules come from that changes while libgit2's own stamp of it (time, size, inode) may
// stay: rewritten in place with its times put back, or a link to it pointed at another file of the same
// times and size.
TEST_F(GlobalConfigTest, ChangeThatKeepsTimeAndSizeIsFollowed) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write(name, "x");
  const auto names_file = [&](const char* which) {
    return "[core]\n\texcludesfile = " + (home() / which).string() + "\n";
  };
  const timespec then{::time(nullptr) - 100, 0};
  const auto write_then = [&](const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  write_then(home() / "ignore-a", "a.txt\n");
  write_then(home() / "ignore-b", "b.txt\n");
  const auto config = home() / ".gitconfig";
  struct Case {
    const char* what;
    std::function<void()> first, second;
  };
  const Case cases[] = {
      {"rewritten in place", [&] { write_then(config, names_file("ignore-a")); },
       [&] { write_then(config, names_file("ignore-b")); }},
      {"a link pointed elsewhere",
       [&] {
         write_then(home() / "config-a", names_file("ignore-a"));
         write_then(home() / "config-b", names_file("ignore-b"));
         fs::create_symlink(home() / "config-a", config);
       },
       [&] {
         fs::create_symlink(home() / "config-b", home() / "link");
         fs::rename(home() / "link", config);
       }},
      {"the excludes file rewritten in place",
       [&] {
         write_then(config, names_file("ignore"));
         write_then(home() / "ignore", "a.txt\n");
       },
       [&] { write_then(home() / "ignore", "b.txt\n"); }},
      {"the default excludes file rewritten in place",
       [&] {
         fs::create_directories(home() / ".config/git");
         write_then(home() / ".config/git/ignore", "a.txt\n");
       },
       [&] { write_then(home() / ".config/git/ignore", "b.txt\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.first();
    auto w = open();
    EXPECT_EQ(names(*w), "b.txt\nc.txt\n");
    EXPECT_EQ(names(*w), "b.txt\nc.txt\n");
    c.second();
    EXPECT_EQ(names(*w), "a.txt\nc.txt\n");
    fs::remove(config);
  }
}

}  // namespace
}  // namespace vantro::checkpoint
