// Tree copies and moves through held folders, with a folder swapped for a link between the listing and
// the use: the trigger runs where the tool asks whether to go on, before each file.
#include "file/transfer_at.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "vantro/common/unique_fd.hpp"
#include "vantro/file_tools/tree.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::file_tools {
namespace {

namespace fs = std::filesystem;
using vantro::testing::slurp;

common::UniqueFd open_dir(const fs::path& path) {
  return common::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

class SwappedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("src/a.txt", "a");
    dir_.write("src/d/b.txt", "mine");
    dir_.write("outside/b.txt", "theirs");
    fs::create_directories(dir_.path() / "dst");
    src_ = open_dir(dir_.path() / "src");
    dst_ = open_dir(dir_.path() / "dst");
    auto listed = collect_tree(src_.get(), MAX_TREE_ENTRIES);
    ASSERT_TRUE(std::holds_alternative<TreeListing>(listed));
    listing_ = std::get<TreeListing>(listed);
    ASSERT_FALSE(make_folders(dst_.get(), listing_));
  }

  // Runs the transfer with `side`/d swapped for a link to the outside folder before the first file.
  TreeRun run_swapping(const char* side, TreeMode mode) {
    bool swapped = false;
    return transfer_tree(src_.get(), dst_.get(), dir_.path() / "dst", listing_, mode, [&] {
      if (!swapped) {
        fs::rename(dir_.path() / side / "d", dir_.path() / side / "d-was");
        fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / side / "d");
        swapped = true;
      }
      return true;
    });
  }

  void expect_outside_untouched() {
    EXPECT_EQ(slurp(dir_.path() / "outside/b.txt"), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "outside"), fs::directory_iterator()), 1);
  }

  vantro::testing::TempDir dir_;
  common::UniqueFd src_, dst_;
  TreeListing listing_;
};

TEST_F(SwappedTree, SourceFolderSwappedForALinkStopsTheCopyThere) {
  for (TreeMode mode : {TreeMode::copy, TreeMode::move}) {
    SCOPED_TRACE(mode == TreeMode::copy ? "copy" : "move");
    auto run = run_swapping("src", mode);
    ASSERT_TRUE(run.failure);
    EXPECT_EQ(run.failure->at, "d");
    EXPECT_EQ(run.failure->code, std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(run.files, 1u);
    EXPECT_FALSE(fs::exists(dir_.path() / "dst/d/b.txt"));
    expect_outside_untouched();
    EXPECT_EQ(slurp(dir_.path() / "src/d-was/b.txt"), "mine");
    // The move took the one file it reached; the copy left it.
    EXPECT_EQ(fs::exists(dir_.path() / "src/a.txt"), mode == TreeMode::copy);
    EXPECT_EQ(slurp(dir_.path() / "dst/a.txt"), "a");
    // Set the scene again for the next mode.
    fs::remove(dir_.path() / "src/d");
    fs::rename(dir_.path() / "src/d-was", dir_.path() / "src/d");
    fs::remove(dir_.path() / "dst/a.txt");
    dir_.write("src/a.txt", "a");
  }
}

TEST_F(SwappedTree, DestinationFolderSwappedForALinkIsNotWrittenThrough) {
  auto run = run_swapping("dst", TreeMode::move);
  ASSERT_TRUE(run.failure);
  EXPECT_EQ(run.failure->at, "d");
  EXPECT_EQ(run.failure->code, std::errc::too_many_symbolic_link_levels);
  expect_outside_untouched();
  EXPECT_EQ(slurp(dir_.path() / "src/d/b.txt"), "mine");
}

}  // namespace
}  // namespace vantro::file_tools
