// The workspace Git routines on real repositories made with the git program: status summaries for
// unborn, detached and plain HEADs, diffs of tracked, untracked and linked files, commits (first commit,
// deletions, conflicts, missing identity), branch switching with hostile names, a bare "remote" for
// upstream distance, pull and push, and commit details.

#include <git2.h>
#include <gtest/gtest.h>

#include <fstream>

#include "vantro/common/child_process.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "workspaces/git_library.hpp"
#include "workspaces/git_ops.hpp"
#include "workspaces/paths.hpp"
#include "workspace_results.hpp"

namespace vantro::engine::workspaces {
namespace {

namespace fs = std::filesystem;
using vantro::testing::TempDir;

#define GIT_ASSERT_OK(r) ASSERT_TRUE((r).has_value()) << (r).error().code << ": " << (r).error().message.fallback

std::string git(const fs::path& dir, std::vector<std::string> args) {
  common::SpawnOptions spawn;
  spawn.program = "git";
  spawn.args = {"-C", dir.string()};
  spawn.args.insert(spawn.args.end(), args.begin(), args.end());
  spawn.env.set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z"}};
  auto run = common::run_process(spawn, {});
  if (!run) throw std::runtime_error(run.error().message());
  return run->out.bytes + run->err.bytes;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class WorkspaceGitTest : public ::testing::Test {
 protected:
  // A repository with the identity set and, unless `unborn`, one commit of a.txt.
  fs::path repo(const std::string& name, bool unborn = false) {
    const fs::path dir = tmp / name;
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"config", "user.name", "Tester"});
    git(dir, {"config", "user.email", "t@example.com"});
    if (!unborn) {
      write(dir / "a.txt", "one\n");
      git(dir, {"add", "."});
      git(dir, {"commit", "-qm", "first"});
    }
    return dir;
  }
  TempDir tmp;
};

TEST_F(WorkspaceGitTest, InfoForPlainUnbornAndDetachedHeads) {
  fs::create_directories(tmp / "plain");
  auto none = read_git_info(tmp / "plain");
  EXPECT_EQ(none, api::WorkspaceGitInfo{});

  const auto unborn = repo("unborn", true);
  write(unborn / "new.txt", "x");
  auto fresh = read_git_info(unborn);
  EXPECT_TRUE(fresh.is_git);
  EXPECT_EQ(fresh.repo_root, fs::canonical(unborn).string() + "/");
  EXPECT_EQ(fresh.branch, std::nullopt);
  EXPECT_EQ(fresh.detached_head, std::nullopt);
  EXPECT_EQ(fresh.untracked, 1u);

  const auto dir = repo("detached");
  git(dir, {"checkout", "-q", "--detach"});
  auto detached = read_git_info(dir);
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_EQ(detached.detached_head.value_or("").size(), 40u);
}

TEST_F(WorkspaceGitTest, DiffsOfTrackedUntrackedAndLinkedFiles) {
  const auto dir = repo("r");
  write(tmp / "outside" / "secret.txt", "secret\n");
  write(dir / "crlf.txt", "a\r\nb");
  write(dir / "bin.dat", std::string("\xff\x00", 2));
  fs::create_symlink(tmp / "outside" / "secret.txt", dir / "leak.txt");

  auto crlf = git_diff_file(dir, "crlf.txt");
  GIT_ASSERT_OK(crlf);
  EXPECT_EQ(crlf->unified,
            "diff --git a/crlf.txt b/crlf.txt\nnew file mode 100644\n--- /dev/null\n+++ b/crlf.txt\n@@ -0,0 +1,2 "
            "@@\n+a\n+b\n");
  auto bin = git_diff_file(dir, "bin.dat");
  GIT_ASSERT_OK(bin);
  EXPECT_EQ(bin->unified, "Binary file (untracked)\n");
  EXPECT_TRUE(bin->binary);
  EXPECT_FALSE(crlf->binary);
  // An untracked link to a file outside the workspace never shows that file.
  auto leak = git_diff_file(dir, "leak.txt");
  GIT_ASSERT_OK(leak);
  EXPECT_EQ(leak->unified.find("secret"), std::string::npos);
  // A tracked file without changes is not a new file.
  auto clean = git_diff_file(dir, "a.txt");
  GIT_ASSERT_OK(clean);
  EXPECT_EQ(clean->unified, "");
  write(dir / "a.txt", "one\ntwo\n");
  auto changed = git_diff_file(dir, "a.txt");
  GIT_ASSERT_OK(changed);
  EXPECT_NE(changed->unified.find("+two"), std::string::npos);
  EXPECT_FALSE(changed->binary);
  git(dir, {"add", "bin.dat"});
  git(dir, {"commit", "-qm", "bin"});
  write(dir / "bin.dat", std::string("\xfe\x00\x01", 3));
  auto changed_bin = git_diff_file(dir, "bin.dat");
  GIT_ASSERT_OK(changed_bin);
  EXPECT_TRUE(changed_bin->binary);
  auto missing = git_diff_file(dir, "missing.txt");
  GIT_ASSERT_OK(missing);
  EXPECT_EQ(missing->unified, "");
  EXPECT_EQ(code_of(git_diff_file(dir, "../x")), "workspace_path_outside_root");

  const auto unborn = repo("unborn", true);
  EXPECT_EQ(code_of(git_diff_file(unborn, "missing.txt")), "internal_unexpected");
  write(unborn / "n.txt", "n\n");
  auto shown = git_diff_file(unborn, "n.txt");
  GIT_ASSERT_OK(shown);
  EXPECT_NE(shown->unified.find("+n"), std::string::npos);
}

// Showing a diff runs no program that the repository's own configuration names: neither a file-system
// monitor nor a text conversion driver. A file too big to read whole is shown as git shows one past its
// big-file threshold: as binary.
TEST_F(WorkspaceGitTest, ADiffRunsNoProgramTheRepositoryConfigures) {
  const auto dir = repo("r");
  const auto ran = tmp / "ran";
  git(dir, {"config", "core.fsmonitor", "touch '" + (ran / "fsmonitor").string() + "'; false"});
  git(dir, {"config", "diff.x.textconv", "touch '" + (ran / "textconv").string() + "'; cat"});
  write(dir / ".gitattributes", "* diff=x\n");
  fs::create_directories(ran);
  write(dir / "a.txt", "one\ntwo\n");
  auto changed = git_diff_file(dir, "a.txt");
  GIT_ASSERT_OK(changed);
  EXPECT_NE(changed->unified.find("+two"), std::string::npos);
  auto clean = git_diff_file(dir, ".gitattributes");
  GIT_ASSERT_OK(clean);
  EXPECT_TRUE(fs::is_empty(ran));

  { std::ofstream big(dir / "big.bin", std::ios::binary); }
  fs::resize_file(dir / "big.bin", kMaxWholeFileBytes + 1);
  auto big = git_diff_file(dir, "big.bin");
  GIT_ASSERT_OK(big);
  EXPECT_EQ(big->unified, "Binary file (untracked)\n");
  EXPECT_TRUE(big->binary);
}

TEST_F(WorkspaceGitTest, CommitsEverythingFromTheFirstCommitOn) {
  const auto dir = repo("r", true);
  EXPECT_EQ(code_of(commit_all_changes(dir, "  ")), "git_commit_message_empty");
  EXPECT_EQ(code_of(commit_all_changes(dir, "x")), "git_nothing_to_commit");
  write(dir / ".gitignore", "*.log\n");
  write(dir / "a.txt", "a\n");
  write(dir / "sub" / "b.txt", "b\n");
  auto first = commit_all_changes(dir, "  first  ");
  GIT_ASSERT_OK(first);
  EXPECT_EQ(first->size(), 40u);
  write(dir / "only.log", "ignored\n");
  EXPECT_EQ(code_of(commit_all_changes(dir, "x")), "git_nothing_to_commit");
  fs::remove(dir / "sub" / "b.txt");
  GIT_ASSERT_OK(commit_all_changes(dir, "second"));
  EXPECT_EQ(git(dir, {"ls-files"}), ".gitignore\na.txt\n");

  auto overview = build_git_overview(dir, 40);
  GIT_ASSERT_OK(overview);
  ASSERT_EQ(overview->commits.size(), 2u);
  EXPECT_EQ(overview->commits[1].subject, "first");
  EXPECT_EQ(overview->commits[1].sha, *first);
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%B", *first}), "first\n");
  auto one = build_git_overview(dir, 1);
  GIT_ASSERT_OK(one);
  EXPECT_EQ(one->commits.size(), 1u);
}

TEST_F(WorkspaceGitTest, ConflictsAndAMissingIdentityStopTheCommit) {
  const auto dir = repo("r");
  git(dir, {"checkout", "-qb", "other"});
  write(dir / "a.txt", "other\n");
  git(dir, {"commit", "-qam", "other"});
  git(dir, {"checkout", "-q", "main"});
  write(dir / "a.txt", "mine\n");
  git(dir, {"commit", "-qam", "mine"});
  git(dir, {"merge", "other"});
  auto conflicted = commit_all_changes(dir, "merge");
  EXPECT_EQ(code_of(conflicted), "git_conflicts_unresolved");
  auto overview = build_git_overview(dir, 5);
  GIT_ASSERT_OK(overview);
  ASSERT_EQ(overview->changes.size(), 1u);
  EXPECT_EQ(overview->changes[0].change, api::GitChangeKind::conflicted);

  // No identity anywhere: libgit2 reads no global or system configuration from this point.
  const auto nobody = repo("nobody", true);
  git(nobody, {"config", "--unset", "user.name"});
  git(nobody, {"config", "--unset", "user.email"});
  write(nobody / "x.txt", "x\n");
  ensure_libgit2();
  for (int level : {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM})
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, (tmp / "empty").c_str());
  auto missing = commit_all_changes(nobody, "x");
  for (int level : {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM})
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, nullptr);
  EXPECT_EQ(code_of(missing), "git_identity_missing");
}

TEST_F(WorkspaceGitTest, BranchNamesThatAreOptionsNeverReachGit) {
  const auto dir = repo("r");
  using Action = api::WorkspaceGitBranchAction;
  const std::vector<std::tuple<api::WorkspaceGitBranchReq, std::string>> cases = {
      {{.action = Action::checkout, .branch = "   "}, "git_branch_name_empty"},
      {{.action = Action::checkout, .branch = "--orphan"}, "git_branch_name_invalid"},
      {{.action = Action::create, .branch = "-D"}, "git_branch_name_invalid"},
      {{.action = Action::create, .branch = "a..b"}, "git_branch_name_invalid"},
      {{.action = Action::create, .branch = "x", .start_point = "--discard-changes"}, "git_start_point_invalid"},
      {{.action = Action::checkout, .branch = "nope"}, "git_command_failed"},
  };
  for (const auto& [req, code] : cases) {
    SCOPED_TRACE(req.branch);
    auto r = run_git_branch(dir, req);
    EXPECT_EQ(code_of(r), code);
  }
  EXPECT_TRUE(run_git_branch(dir, {.action = Action::checkout, .branch = "nope"})
                  .error()
                  .message.fallback.starts_with("Git 分支操作失败："));
  GIT_ASSERT_OK(run_git_branch(dir, {.action = Action::create, .branch = " feature ", .start_point = "main"}));
  EXPECT_EQ(read_git_info(dir).branch, "feature");
  GIT_ASSERT_OK(run_git_branch(dir, {.action = Action::checkout, .branch = "main"}));
  EXPECT_EQ(read_git_info(dir).branch, "main");
  EXPECT_EQ(git(dir, {"branch", "--list", "x"}), "");
}

TEST_F(WorkspaceGitTest, UpstreamDistancePullAndPush) {
  const auto origin = repo("origin");
  const fs::path bare = tmp / "remote.git";
  git(tmp.path(), {"clone", "-q", "--bare", origin.string(), bare.string()});
  const fs::path clone = tmp / "clone";
  git(tmp.path(), {"clone", "-q", bare.string(), clone.string()});
  git(clone, {"config", "user.name", "Tester"});
  git(clone, {"config", "user.email", "t@example.com"});
  for (int i = 0; i < 3; ++i) {
    write(clone / ("f" + std::to_string(i)), "x");
    GIT_ASSERT_OK(commit_all_changes(clone, "local " + std::to_string(i)));
  }
  auto overview = build_git_overview(clone, 40);
  GIT_ASSERT_OK(overview);
  EXPECT_EQ(overview->upstream, "origin/main");
  EXPECT_EQ(overview->ahead, 3u);
  EXPECT_EQ(overview->behind, 0u);
  ASSERT_EQ(overview->commits.size(), 4u);
  // Commits of one second have no fixed order: check the flags instead of reading positions.
  for (const auto& commit : overview->commits) EXPECT_EQ(commit.ahead, commit.subject != "first");
  EXPECT_EQ(overview->local_branches, std::vector<std::string>{"main"});
  EXPECT_EQ(overview->remote_branches, (std::vector<std::string>{"origin/HEAD", "origin/main"}));

  GIT_ASSERT_OK(run_git_sync(clone, api::WorkspaceGitSyncAction::push));
  overview = build_git_overview(clone, 40);
  GIT_ASSERT_OK(overview);
  EXPECT_EQ(overview->ahead, 0u);

  // The origin's own history moves on; the clone's push is then refused and a pull cannot fast-forward.
  git(bare, {"fetch", "-q", origin.string(), "+main:main"});
  GIT_ASSERT_OK(run_git_sync(clone, api::WorkspaceGitSyncAction::fetch));
  overview = build_git_overview(clone, 40);
  GIT_ASSERT_OK(overview);
  EXPECT_EQ(overview->behind, 0u);
  write(clone / "late", "x");
  GIT_ASSERT_OK(commit_all_changes(clone, "late"));
  write(origin / "b.txt", "b");
  git(origin, {"add", "."});
  git(origin, {"commit", "-qm", "origin moves"});
  git(origin, {"push", "-q", "--force", bare.string(), "main"});
  auto rejected = run_git_sync(clone, api::WorkspaceGitSyncAction::push);
  EXPECT_EQ(code_of(rejected), "git_sync_failed");
  EXPECT_FALSE(rejected.error().message.fallback.empty());
  EXPECT_EQ(code_of(run_git_sync(clone, api::WorkspaceGitSyncAction::pull)), "git_sync_failed");

  fs::create_directories(tmp / "plain");
  EXPECT_EQ(code_of(run_git_sync(tmp / "plain", api::WorkspaceGitSyncAction::fetch)), "git_repository_invalid");
}

TEST_F(WorkspaceGitTest, CommitDetailCountsLinesAgainstTheFirstParent) {
  const auto dir = repo("r");
  auto root_commit = build_commit_detail(dir, "HEAD");
  GIT_ASSERT_OK(root_commit);
  EXPECT_TRUE(root_commit->parents.empty());
  ASSERT_EQ(root_commit->files.size(), 1u);
  EXPECT_EQ(root_commit->files[0].change, api::GitChangeKind::added);
  EXPECT_EQ(root_commit->additions, 1u);

  write(dir / "a.txt", "uno\ndos\n");
  write(dir / "img.bin", std::string("\x00\x01\x02", 3));
  GIT_ASSERT_OK(commit_all_changes(dir, "second\n\nbody"));
  auto detail = build_commit_detail(dir, "HEAD");
  GIT_ASSERT_OK(detail);
  EXPECT_EQ(detail->parents.size(), 1u);
  EXPECT_EQ(detail->message, "second\n\nbody");
  EXPECT_EQ(detail->summary.subject, "second");
  EXPECT_EQ(detail->additions, 2u);
  EXPECT_EQ(detail->deletions, 1u);
  ASSERT_EQ(detail->files.size(), 2u);
  EXPECT_EQ(detail->files[1].path, "img.bin");
  EXPECT_EQ(detail->files[1].additions, 0u);

  EXPECT_EQ(code_of(build_commit_detail(dir, "nope")), "git_commit_not_found");
  auto tree = git(dir, {"rev-parse", "HEAD^{tree}"});
  tree.pop_back();
  EXPECT_EQ(code_of(build_commit_detail(dir, tree)), "git_object_not_commit");
  fs::create_directories(tmp / "plain");
  EXPECT_EQ(code_of(build_commit_detail(tmp / "plain", "HEAD")), "git_repository_invalid");
}

}  // namespace
}  // namespace vantro::engine::workspaces
