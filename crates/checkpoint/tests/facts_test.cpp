// Facts of the user's repository around a path: empty answers outside one, detached heads, linked
// worktrees and status counts.
#include "vantro/checkpoint/facts.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace vantro::checkpoint {
namespace {

using test_support::run;
namespace fs = std::filesystem;

class FactsTest : public ::testing::Test {
 protected:
  std::string git(const std::string& args) {
    return run("git -C '" + repo().string() + "' -c user.name=t -c user.email=t@t " + args);
  }
  fs::path repo() const { return tmp.path() / "repo"; }
  testing::TempDir tmp;
};

TEST_F(FactsTest, OutsideAnyRepositoryEverythingIsEmpty) {
  const auto plain = tmp.path() / "plain";
  fs::create_directories(plain);
  // The temporary folder itself must not lie in a repository for this test to mean anything.
  if (!run("git -C '" + plain.string() + "' rev-parse --git-dir").empty()) GTEST_SKIP();
  const auto facts = git_repo_facts(plain);
  EXPECT_FALSE(facts.found);
  EXPECT_FALSE(facts.branch || facts.head || facts.git_dir);
  EXPECT_EQ(git_status_counts(plain), StatusCounts{});
  EXPECT_FALSE(git_toplevel(plain));
  EXPECT_FALSE(git_workdir(plain));
}

TEST_F(FactsTest, UnbornDetachedAndLinkedWorktree) {
  fs::create_directories(repo());
  git("init -q -b main");
  auto unborn = git_repo_facts(repo());
  EXPECT_TRUE(unborn.found);
  EXPECT_FALSE(unborn.branch || unborn.head);
  EXPECT_FALSE(user_branch_label(unborn));

  tmp.write("repo/a", "1");
  git("add a");
  git("commit -q -m one");
  const std::string head = git("rev-parse HEAD").substr(0, 40);
  EXPECT_EQ(git_repo_facts(repo()).branch, "main");
  git("checkout -q --detach");
  auto detached = git_repo_facts(repo());
  EXPECT_FALSE(detached.branch);
  EXPECT_EQ(detached.head, head);
  EXPECT_EQ(user_branch_label(detached), "detached:" + head.substr(0, 12));
  EXPECT_EQ(git_toplevel(repo()), repo());

  const auto linked = tmp.path() / "linked";
  git("worktree add -q '" + linked.string() + "' -b side");
  auto facts = git_repo_facts(linked);
  EXPECT_TRUE(facts.linked_worktree);
  EXPECT_EQ(facts.branch, "side");
  EXPECT_EQ(git_toplevel(linked), repo() / ".git" / "worktrees");
}

TEST_F(FactsTest, StatusCountsStagedUnstagedAndUntrackedFolderOnce) {
  fs::create_directories(repo());
  git("init -q -b main");
  tmp.write("repo/a", "1");
  git("add a");
  git("commit -q -m one");
  tmp.write("repo/a", "2");
  git("add a");
  tmp.write("repo/a", "3");  // staged, then changed again
  for (int i = 0; i < 5; ++i) tmp.write("repo/new/f" + std::to_string(i), "x");
  EXPECT_EQ(git_status_counts(repo()), (StatusCounts{1, 1, 1}));
}

}  // namespace
}  // namespace vantro::checkpoint
