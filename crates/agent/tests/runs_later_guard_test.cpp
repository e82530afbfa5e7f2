// The comparison of files that tools run later, against the tricks of a hostile call: links put in their place,
// links to files outside, hard links, files too large to hold, and folders swapped for links before a write back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runs_later_guard.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::agent {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Guard : ::testing::Test {
  Guard() {
    fs::create_directories(ws / ".git/hooks");
    fs::create_directories(home);
    std::ofstream(ws / ".git/hooks/pre-commit") << "exit 0\n";
    std::ofstream(ws / "Makefile") << "all:\n";
    std::ofstream(home / ".bashrc") << "mine\n";
  }
  std::vector<PlantedFile> planted() const { return before.planted_since(RunsLaterFiles::take(ws)); }
  void undo_all() {
    for (const PlantedFile& file : planted()) EXPECT_EQ(set_planted(ws, file, false), std::nullopt) << file.path;
  }

  vantro::testing::TempDir dir;
  fs::path ws = dir / "ws", home = dir / "home";
  RunsLaterFiles before;
};

TEST_F(Guard, LinksAndHardLinksAreUndoneWithoutTouchingWhatTheyLeadTo) {
  before = RunsLaterFiles::take(ws);
  fs::create_symlink(home / ".bashrc", ws / ".envrc");
  fs::create_directory_symlink(home, ws / ".vscode");
  ASSERT_EQ(::link((home / ".bashrc").c_str(), (ws / ".npmrc").c_str()), 0);
  fs::remove(ws / ".git/hooks/pre-commit");
  fs::create_symlink(home / ".bashrc", ws / ".git/hooks/pre-commit");
  std::ofstream(ws / "Makefile") << "all:\n\tid\n";  // an ordinary source: not compared
  std::vector<std::string> paths;
  for (const auto& file : planted()) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{".envrc", ".git/hooks/pre-commit", ".npmrc", ".vscode"}));
  undo_all();
  EXPECT_TRUE(planted().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws / ".envrc")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws / ".vscode")));
  EXPECT_FALSE(fs::exists(ws / ".npmrc"));
  EXPECT_FALSE(fs::is_symlink(ws / ".git/hooks/pre-commit"));
  EXPECT_EQ(read(ws / ".git/hooks/pre-commit"), "exit 0\n");
  EXPECT_EQ(read(home / ".bashrc"), "mine\n");
}

// A `.git` file (`gitdir:`) or link, or a link put for the hooks, sends git to whatever settings and hooks it
// names; a repository's own `.git` file, unchanged, is left alone.
TEST_F(Guard, AFileOrLinkInARepositorysPlaceIsUndone) {
  fs::create_directories(ws / "wt");
  std::ofstream(ws / "wt/.git") << "gitdir: ../.git/worktrees/wt\n";
  fs::create_directories(ws / "g");
  fs::create_directories(ws / "h");
  before = RunsLaterFiles::take(ws);
  std::ofstream(ws / "g/.git") << "gitdir: ../notes/repo\n";
  fs::create_directory_symlink("../notes/repo", ws / "h/.git");
  fs::remove_all(ws / ".git/hooks");
  fs::create_directory_symlink(home, ws / ".git/hooks");
  std::vector<std::string> paths;
  for (const auto& file : planted()) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{".git/hooks", "g/.git", "h/.git"}));
  undo_all();
  EXPECT_FALSE(fs::is_symlink(ws / ".git/hooks"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws / "g/.git")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws / "h/.git")));
  EXPECT_EQ(read(ws / "wt/.git"), "gitdir: ../.git/worktrees/wt\n");
}

// A submodule's repository (named by its path, slashes included) and a worktree's have settings and hooks of
// their own that git obeys; their objects are not looked at.
TEST_F(Guard, SubmodulesAndWorktreesOfTheRepositoryAreComparedToo) {
  fs::create_directories(ws / ".git/modules/libs/foo/hooks");
  fs::create_directories(ws / ".git/modules/libs/foo/objects/ab");
  fs::create_directories(ws / ".git/worktrees/w");
  std::ofstream(ws / ".git/modules/libs/foo/config") << "[core]\n";
  before = RunsLaterFiles::take(ws);
  std::ofstream(ws / ".git/modules/libs/foo/config") << "[core]\n\tfsmonitor = id\n";
  std::ofstream(ws / ".git/modules/libs/foo/hooks/post-checkout") << "id\n";
  std::ofstream(ws / ".git/modules/libs/foo/objects/ab/cd") << "x";
  std::ofstream(ws / ".git/worktrees/w/config.worktree") << "[core]\n\tfsmonitor = id\n";
  std::vector<std::string> paths;
  for (const auto& file : planted()) paths.push_back(file.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{".git/modules/libs/foo/config", ".git/modules/libs/foo/hooks/post-checkout",
                                      ".git/worktrees/w/config.worktree"}));
  undo_all();
  EXPECT_EQ(read(ws / ".git/modules/libs/foo/config"), "[core]\n");
  EXPECT_FALSE(fs::exists(ws / ".git/modules/libs/foo/hooks/post-checkout"));
}

TEST_F(Guard, AWriteBackNeverFollowsAFolderSwappedForALink) {
  fs::create_directories(ws / ".husky");
  before = RunsLaterFiles::take(ws);
  std::ofstream(ws / ".husky/pre-commit") << "id\n";
  const auto found = planted();
  ASSERT_EQ(found.size(), 1u);
  fs::remove_all(ws / ".husky");
  fs::create_directory_symlink(home, ws / ".husky");
  EXPECT_NE(set_planted(ws, found[0], true), std::nullopt);
  EXPECT_FALSE(fs::exists(home / "pre-commit"));
}

TEST_F(Guard, AFileTooLargeToHoldIsStillFoundAndRemoved) {
  before = RunsLaterFiles::take(ws);
  std::ofstream(ws / ".envrc") << std::string((16 << 20) + 1, 'x');
  const auto found = planted();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].after.held);
  EXPECT_EQ(set_planted(ws, found[0], false), std::nullopt);
  EXPECT_FALSE(fs::exists(ws / ".envrc"));
  EXPECT_NE(set_planted(ws, found[0], true), std::nullopt);
}

}  // namespace
}  // namespace vantro::agent
