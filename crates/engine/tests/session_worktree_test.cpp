// Session worktrees on real repositories made with the git program: the folder template, creating with
// the carried-over local files and the `.worktreeinclude` selection, the pending-work summary, leaving
// with and without removal, and removal refusing any folder that is not a registered worktree.
#include <gtest/gtest.h>

#include <fstream>

#include <vantro/testing/state_fixture.hpp>
#include "vantro/common/child_process.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/expected.hpp"
#include "worktree/session_worktree_host.hpp"
#include "worktree/worktree_git.hpp"

namespace vantro::engine::worktree {
namespace session_worktree_test {

namespace fs = std::filesystem;
using vantro::testing::must;

std::string git(const fs::path& dir, std::vector<std::string> args) {
  common::SpawnOptions spawn;
  spawn.program = "git";
  spawn.args = {"-C", dir.string()};
  spawn.args.insert(spawn.args.end(), args.begin(), args.end());
  spawn.env.set = {{"GIT_CONFIG_NOSYSTEM", "1"}};
  auto run = common::run_process(spawn, {});
  if (!run) throw std::runtime_error(run.error().message());
  return run->out.bytes + run->err.bytes;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(WorktreeDir, TheTemplateResolvesAgainstTheWorkspace) {
  struct Case {
    std::string tmpl;
    std::optional<std::string> home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"../{workspace}-worktrees", std::nullopt, "/src/app-worktrees"},
      {"~/trees/{workspace}", "/home/u", "/home/u/trees/app"},
      {"~/trees", std::nullopt, "/src/app/~/trees"},
      {"/abs/./x/../y", std::nullopt, "/abs/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(resolve_worktree_dir("/src/app", c.tmpl, c.home), fs::path(c.expected));
  }
}

class SessionWorktreeTest : public state::test_support::DbTest {
 protected:
  SessionWorktreeTest() {
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    git(repo, {"config", "user.name", "Tester"});
    git(repo, {"config", "user.email", "t@example.com"});
    write(repo / "a.txt", "a\n");
    write(repo / ".gitignore", "deps/\nbuild/\n.env\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-qm", "first"});
  }
  fs::path repo = dir.path() / "app";
  fs::path trees = dir.path() / "app-worktrees";
  store::SessionRow row = session(workspace().workspace_id);
  SessionWorktreeHost host{repo, trees, db, row.session_id};
  std::optional<std::string> exec_cwd() const { return must(db.session_get(row.session_id)).exec_cwd; }
};

TEST_F(SessionWorktreeTest, CreateCarriesLocalFilesAndTheSelectedIgnoredOnesThenLeaveRemovesIt) {
  write(repo / ".vantro" / "policy.yaml", "budget: {}\n");
  write(repo / ".env", "SECRET=1\n");
  write(repo / "deps" / "lib" / "x.js", "x");
  write(repo / "deps" / "skip" / "y.js", "y");
  write(repo / "build" / "out" / "bin" / "tool", "t");
  write(repo / "build" / "out" / "obj" / "o.o", "o");
  write(repo / ".worktreeinclude", "# carried\n.env\ndeps/\n!deps/skip/\nbuild/out/bin/\n");

  auto created = host.create("feature/login");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->name, "feature-login");
  EXPECT_EQ(created->branch, "feature/login");
  EXPECT_EQ(created->path, trees / "feature-login");
  EXPECT_EQ(exec_cwd(), (trees / "feature-login").string());
  const fs::path wt = created->path;
  EXPECT_TRUE(fs::exists(wt / ".vantro" / "policy.yaml"));
  EXPECT_TRUE(fs::exists(wt / ".env"));
  EXPECT_TRUE(fs::exists(wt / "deps" / "lib" / "x.js"));
  EXPECT_FALSE(fs::exists(wt / "deps" / "skip"));
  EXPECT_TRUE(fs::exists(wt / "build" / "out" / "bin" / "tool"));
  EXPECT_FALSE(fs::exists(wt / "build" / "out" / "obj"));
  EXPECT_EQ(created->notes,
            (std::vector<std::string>{"Carried over 1 local file(s) that git does not track: .vantro/policy.yaml.",
                                      "Carried over 3 gitignored file(s) selected by .worktreeinclude."}));

  auto again = host.create(std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "已经在 worktree " + wt.string() + " 里了");
  auto current = host.current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->branch, "feature/login");

  write(wt / "new.txt", "n");
  git(wt, {"add", "new.txt"});
  git(wt, {"commit", "-qm", "second"});
  write(wt / "dirty.txt", "d");
  auto pending = host.pending_work();
  ASSERT_TRUE(pending);
  // The new file and the carried-over `.vantro/`, which Git does not track.
  EXPECT_EQ(pending->uncommitted_files, 2u);
  EXPECT_EQ(pending->unmerged_commits, 1u);

  auto left = host.leave(true);
  ASSERT_TRUE(left) << left.error();
  EXPECT_TRUE(left->removed);
  EXPECT_EQ(left->restored_dir, repo);
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(exec_cwd());
  EXPECT_EQ(git(repo, {"branch", "--list", "feature/login"}), "");
  EXPECT_EQ(host.leave(false).error(), "这个会话不在 worktree 里");
}

// The checkout a worktree is made from may hold links: a committed link stands where the main checkout
// has a real folder of ignored files (or of local settings), and .worktreeinclude itself may be a link
// to rules elsewhere.
// Nothing is written through the first, nothing read through the second.
TEST_F(SessionWorktreeTest, IncludedFilesAreNeverCopiedThroughALinkOrFromOutside) {
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, repo / "cfg");
  fs::create_directory_symlink(outside, repo / ".vantro");
  git(repo, {"add", "cfg", ".vantro"});
  git(repo, {"commit", "-qm", "link"});
  fs::remove(repo / "cfg");
  fs::remove(repo / ".vantro");
  write(repo / "cfg" / ".env", "SECRET=1\n");
  write(repo / ".vantro" / "policy.yaml", "budget: {}\n");
  write(repo / ".env", "TOP=1\n");
  write(repo / ".worktreeinclude", ".env\ncfg/\ndeps/\n");
  // A selected folder with a link to a folder outside, and the longest name there is.
  write(outside / "secret.txt", "s");
  const std::string longest(255, 'n');
  write(repo / "deps" / longest, "long");
  fs::create_directory_symlink(outside, repo / "deps" / "out");
  auto created = host.create("linked");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::exists(created->path / ".env"));
  EXPECT_TRUE(fs::exists(created->path / "deps" / longest));
  EXPECT_FALSE(fs::exists(created->path / "deps" / "out"));
  EXPECT_TRUE(fs::is_symlink(created->path / "cfg"));
  EXPECT_FALSE(fs::exists(outside / ".env"));
  EXPECT_FALSE(fs::exists(outside / "policy.yaml"));
  ASSERT_TRUE(host.leave(true));

  write(outside / "rules", ".env\n");
  fs::remove(repo / ".worktreeinclude");
  fs::create_symlink(outside / "rules", repo / ".worktreeinclude");
  created = host.create("ruled");
  ASSERT_TRUE(created) << created.error();
  EXPECT_FALSE(fs::exists(created->path / ".env"));
}

// A folder of the new worktree swapped for a link between two copies into it: the second copy is not
// written through the link.
TEST_F(SessionWorktreeTest, AFolderSwappedForALinkWhileCopyingIsNotWrittenThrough) {
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  write(repo / "deps" / "a.js", "a");
  write(repo / "deps" / "b.js", "b");
  write(repo / ".worktreeinclude", "deps/\n");
  int calls = 0;
  set_include_copy_hook([&](const std::string&) {
    if (++calls != 2) return;
    fs::rename(trees / "swap" / "deps", trees / "swap" / "deps-moved");
    fs::create_directory_symlink(outside, trees / "swap" / "deps");
  });
  auto created = host.create("swap");
  set_include_copy_hook({});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(std::distance(fs::directory_iterator(trees / "swap" / "deps-moved"), fs::directory_iterator()), 1);
}

TEST_F(SessionWorktreeTest, LeavingDeletesOnlyTheBranchMadeWithTheWorktree) {
  git(repo, {"branch", "release"});
  auto created = host.create("task");
  ASSERT_TRUE(created) << created.error();
  // The agent switched its worktree to a branch of the user's.
  git(created->path, {"switch", "-q", "release"});
  auto left = host.leave(true);
  ASSERT_TRUE(left) << left.error();
  EXPECT_FALSE(fs::exists(created->path));
  EXPECT_NE(git(repo, {"branch", "--list", "release"}), "");
}

TEST_F(SessionWorktreeTest, DefaultNamesUseTheRandomPartOfTheIdAndKeepingLeavesTheWorktree) {
  std::string hex = row.session_id.to_string();
  std::erase(hex, '-');
  const std::string expected = "session-" + hex.substr(24);
  EXPECT_EQ(SessionWorktreeHost::default_name(row.session_id, trees), expected);
  fs::create_directories(trees / expected);
  EXPECT_EQ(SessionWorktreeHost::default_name(row.session_id, trees), expected + "-2");
  fs::remove(trees / expected);

  auto created = host.create(std::nullopt);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->name, expected);
  auto kept = host.leave(false);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->removed);
  EXPECT_TRUE(fs::exists(trees / expected / "a.txt"));
  EXPECT_FALSE(host.current());
}

TEST_F(SessionWorktreeTest, RemovalDeletesOnlyARegisteredWorktreeInsideTheWorktreesFolder) {
  const fs::path stray = trees / "stray";
  write(stray / "keep.txt", "k");
  EXPECT_FALSE(remove_session_worktree(repo, stray, trees, std::nullopt));
  EXPECT_TRUE(fs::exists(stray / "keep.txt"));
  // Registered, but outside the worktrees folder.
  const fs::path outside = dir.path() / "elsewhere";
  git(repo, {"worktree", "add", "-q", outside.string(), "-b", "other"});
  EXPECT_FALSE(remove_session_worktree(repo, outside, trees, std::nullopt));
  EXPECT_TRUE(fs::exists(outside / "a.txt"));
  // The folder deleted by hand: the registration is still pruned.
  auto created = must(create_session_worktree(repo, trees, "gone", "gone", trees / "gone"));
  fs::remove_all(created.path);
  ASSERT_TRUE(remove_session_worktree(repo, trees / "gone", trees, "gone"));
  EXPECT_EQ(git(repo, {"worktree", "list"}).find("gone"), std::string::npos);
}

TEST_F(SessionWorktreeTest, CreationFailsWithoutACommitAndLeavesNoBranch) {
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  git(empty, {"init", "-q", "-b", "main"});
  SessionWorktreeHost bare_host{empty, trees, db, row.session_id};
  EXPECT_EQ(bare_host.create("x").error(), "仓库还没有任何 commit，worktree 没有可以基于的基点");
  EXPECT_EQ(git(empty, {"branch", "--list"}), "");
  SessionWorktreeHost no_repo{dir.path() / "plain", trees, db, row.session_id};
  fs::create_directories(dir.path() / "plain");
  EXPECT_EQ(no_repo.create("x").error(), (dir.path() / "plain").string() + " 不在一个 git 仓库里，建不了 worktree");
}

}  // namespace session_worktree_test
}  // namespace vantro::engine::worktree
