#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vantro/testing/temp_dir.hpp"
#include "vantro/tool_api/copy_move.hpp"

namespace vantro::tool_api {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A small tree with a nested folder and a link that must stay a link.
void make_tree(const fs::path& root) {
  write(root / "a.txt", "alpha");
  write(root / "sub" / "b.txt", "bravo!");
  fs::create_symlink("../a.txt", root / "sub" / "to-a");
}

void expect_tree(const fs::path& root) {
  EXPECT_EQ(read(root / "a.txt"), "alpha");
  EXPECT_EQ(read(root / "sub" / "b.txt"), "bravo!");
  EXPECT_TRUE(fs::is_symlink(root / "sub" / "to-a"));
  EXPECT_EQ(fs::read_symlink(root / "sub" / "to-a"), "../a.txt");
}

TEST(CopyWithParents, CreatesMissingFoldersAndCopiesTrees) {
  vantro::testing::TempDir dir;
  write(dir.path() / "src.txt", "hello");
  auto copied = copy_with_parents(dir.path() / "src.txt", dir.path() / "x" / "y" / "dst.txt", false);
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(*copied, 5u);
  EXPECT_EQ(read(dir.path() / "x" / "y" / "dst.txt"), "hello");

  make_tree(dir.path() / "tree");
  auto tree = copy_with_parents(dir.path() / "tree", dir.path() / "copies" / "tree", false);
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  EXPECT_EQ(*tree, 11u);
  expect_tree(dir.path() / "copies" / "tree");

  auto into_itself = copy_with_parents(dir.path() / "tree", dir.path() / "tree" / "sub" / "again", false);
  ASSERT_FALSE(into_itself.has_value());
  EXPECT_EQ(into_itself.error(), std::errc::invalid_argument);
  EXPECT_FALSE(fs::exists(dir.path() / "tree" / "sub" / "again"));
}

TEST(CopyWithParents, ExistingTargetIsRefusedUnlessOverwriting) {
  vantro::testing::TempDir dir;
  write(dir.path() / "src.txt", "new");
  write(dir.path() / "dst.txt", "old content");
  ::chmod((dir.path() / "src.txt").c_str(), 0640);

  auto refused = copy_with_parents(dir.path() / "src.txt", dir.path() / "dst.txt", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(read(dir.path() / "dst.txt"), "old content");

  make_tree(dir.path() / "tree");
  fs::create_directory(dir.path() / "taken");
  auto tree = copy_with_parents(dir.path() / "tree", dir.path() / "taken", false);
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error(), std::errc::file_exists);

  auto replaced = copy_with_parents(dir.path() / "src.txt", dir.path() / "dst.txt", true);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(read(dir.path() / "dst.txt"), "new");
  EXPECT_EQ(fs::status(dir.path() / "dst.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

// Replacing keeps the user's other files and works for names near the length limit.
TEST(CopyWithParents, OverwriteTouchesOnlyWhatItCreates) {
  vantro::testing::TempDir dir;
  const std::string long_name(250, 'n');
  fs::create_symlink("target-a", dir.path() / "link");
  write(dir.path() / "src.txt", "new");
  write(dir.path() / "dst.vantro-link", "user's own file");
  for (const std::string& name : {std::string("dst"), long_name}) {
    SCOPED_TRACE(name.size());
    write(dir.path() / name, "old");
    auto linked = copy_with_parents(dir.path() / "link", dir.path() / name, true);
    ASSERT_TRUE(linked.has_value()) << linked.error().message();
    EXPECT_EQ(fs::read_symlink(dir.path() / name), "target-a");
    EXPECT_EQ(read(dir.path() / "dst.vantro-link"), "user's own file");
    fs::remove(dir.path() / name);
    write(dir.path() / name, "old");
    auto copied = copy_with_parents(dir.path() / "src.txt", dir.path() / name, true);
    ASSERT_TRUE(copied.has_value()) << copied.error().message();
    EXPECT_EQ(read(dir.path() / name), "new");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

TEST(MoveWithParents, RenamesWithinADeviceAndRefusesExistingTargets) {
  vantro::testing::TempDir dir;
  write(dir.path() / "a.txt", "alpha");
  const auto inode = fs::hard_link_count(dir.path() / "a.txt");
  ASSERT_TRUE(move_with_parents(dir.path() / "a.txt", dir.path() / "n" / "b.txt", false).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
  EXPECT_EQ(read(dir.path() / "n" / "b.txt"), "alpha");
  EXPECT_EQ(fs::hard_link_count(dir.path() / "n" / "b.txt"), inode);

  write(dir.path() / "c.txt", "charlie");
  auto refused = move_with_parents(dir.path() / "c.txt", dir.path() / "n" / "b.txt", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(read(dir.path() / "n" / "b.txt"), "alpha");
  EXPECT_TRUE(fs::exists(dir.path() / "c.txt"));

  ASSERT_TRUE(move_with_parents(dir.path() / "c.txt", dir.path() / "n" / "b.txt", true).has_value());
  EXPECT_EQ(read(dir.path() / "n" / "b.txt"), "charlie");
}

TEST(MoveWithParents, RefusesAFolderIntoItselfAndMovesOntoItsOwnHardLink) {
  vantro::testing::TempDir dir;
  make_tree(dir.path() / "tree");
  auto into_itself = move_with_parents(dir.path() / "tree", dir.path() / "tree" / "sub" / "new" / "again", true);
  ASSERT_FALSE(into_itself.has_value());
  EXPECT_EQ(into_itself.error(), std::errc::invalid_argument);
  EXPECT_FALSE(fs::exists(dir.path() / "tree" / "sub" / "new"));
  expect_tree(dir.path() / "tree");

  // Renaming onto a hard link succeeds without removing the source; the move must still end with one name.
  write(dir.path() / "a.txt", "alpha");
  fs::create_hard_link(dir.path() / "a.txt", dir.path() / "b.txt");
  ASSERT_TRUE(move_with_parents(dir.path() / "a.txt", dir.path() / "b.txt", true).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
  EXPECT_EQ(read(dir.path() / "b.txt"), "alpha");
  EXPECT_EQ(fs::hard_link_count(dir.path() / "b.txt"), 1u);

  // The same file under another spelling is the same name: nothing to remove.
  ASSERT_TRUE(move_with_parents(dir.path() / "b.txt", dir.path() / "tree" / ".." / "b.txt", true).has_value());
  EXPECT_EQ(read(dir.path() / "b.txt"), "alpha");
}

// A folder on /dev/shm, a file system of its own on Linux.
class ShmDir {
 public:
  ShmDir() {
    std::string pattern = "/dev/shm/vantro-tools-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The move to another device must copy the whole tree and remove the source.
TEST(MoveWithParents, CrossesDevicesWithWholeTrees) {
  vantro::testing::TempDir here;
  ShmDir there;
  if (there.path().empty()) GTEST_SKIP() << "no /dev/shm";
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(here.path().c_str(), &a), 0);
  ASSERT_EQ(::stat(there.path().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "temporary folders share a device";

  make_tree(here.path() / "tree");
  auto moved = move_with_parents(here.path() / "tree", there.path() / "deep" / "tree", false);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_FALSE(fs::exists(here.path() / "tree"));
  expect_tree(there.path() / "deep" / "tree");

  write(here.path() / "f.txt", "file");
  write(there.path() / "f.txt", "kept");
  auto refused = move_with_parents(here.path() / "f.txt", there.path() / "f.txt", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(read(there.path() / "f.txt"), "kept");
  EXPECT_TRUE(fs::exists(here.path() / "f.txt"));
}

}  // namespace
}  // namespace vantro::tool_api
