#include "vantro/common/atomic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace vantro::common {
namespace {

namespace fs = std::filesystem;

std::size_t entry_count(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, WritesReplacesAndLeavesNoTemporaryFile) {
  testing::TempDir tmp;
  const auto target = tmp.path() / "config.yaml";

  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second, longer"));
  auto read = read_file_if_exists(target);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value(), "second, longer");
  EXPECT_EQ(entry_count(tmp.path()), 1u);
}

TEST(AtomicFile, ExclusiveCreateNeverReplacesAndLeavesNoTemporaryFile) {
  testing::TempDir tmp;
  const auto target = tmp.path() / "template.yaml";

  auto created = create_file_exclusive(target, "mine");
  ASSERT_TRUE(created);
  EXPECT_TRUE(*created);
  created = create_file_exclusive(target, "theirs");
  ASSERT_TRUE(created);
  EXPECT_FALSE(*created);
  auto read = read_file_if_exists(target);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value(), "mine");
  EXPECT_EQ(entry_count(tmp.path()), 1u);
  EXPECT_FALSE(create_file_exclusive(tmp.path() / "missing" / "x", "y"));
  EXPECT_EQ(entry_count(tmp.path()), 1u);
}

// A link planted where the file goes is an existing file: nothing is written through it.
TEST(AtomicFile, ExclusiveCreateNeverWritesThroughALink) {
  testing::TempDir tmp;
  const auto outside = tmp.path() / "outside";
  std::filesystem::create_directory(tmp.path() / "dir");
  const auto target = tmp.path() / "dir" / "template.yaml";
  std::filesystem::create_symlink(outside, target);
  auto created = create_file_exclusive(target, "mine");
  ASSERT_TRUE(created);
  EXPECT_FALSE(*created);
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(entry_count(tmp.path() / "dir"), 1u);
}

// The temporary name must fit the file-name limit even when the target's own name nearly fills it.
TEST(AtomicFile, WritesTargetsWithLongNames) {
  testing::TempDir tmp;
  for (const std::string& name : {std::string(250, 'a'), std::string(255, 'b')}) {
    SCOPED_TRACE(name.size());
    ASSERT_TRUE(write_file_atomic(tmp.path() / name, "long"));
    auto read = read_file_if_exists(tmp.path() / name);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value(), "long");
  }
  EXPECT_EQ(entry_count(tmp.path()), 2u);
  // A shortened name never ends in half a character.
  std::string two_byte = "yy";
  for (int i = 0; i < 126; ++i) two_byte += "\u00e9";
  const std::string tmpl = fs::path(temp_template_beside(tmp.path() / two_byte, "tmp")).filename().string();
  EXPECT_EQ(tmpl, "." + two_byte.substr(0, 242) + ".tmp-XXXXXX");
}

TEST(AtomicFile, KeepsExistingModeUnlessOneIsGiven) {
  testing::TempDir tmp;
  const auto target = tmp.path() / "secret";
  ASSERT_TRUE(write_file_atomic(target, "a", {.mode = 0600}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(write_file_atomic(target, "b"));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailedWriteLeavesTargetAndNoTemporaryFile) {
  testing::TempDir tmp;
  // A folder in the target's place makes the rename fail after the temporary file was written.
  const auto target = tmp.path() / "taken";
  fs::create_directory(target);
  fs::create_directory(target / "child");
  auto result = write_file_atomic(target, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().operation, "rename");
  EXPECT_NE(result.error().message().find("taken"), std::string::npos);
  EXPECT_EQ(entry_count(tmp.path()), 1u);

  auto missing_dir = write_file_atomic(tmp.path() / "nope" / "file", "x");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().code, std::errc::no_such_file_or_directory);
}

TEST(AtomicFile, OnlyNotFoundReadsAsAbsent) {
  testing::TempDir tmp;
  auto missing = read_file_if_exists(tmp.path() / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // A folder, or a path through a regular file, is an error and not "absent".
  EXPECT_FALSE(read_file_if_exists(tmp.path()));
  ASSERT_TRUE(write_file_atomic(tmp.path() / "file", ""));
  EXPECT_FALSE(read_file_if_exists(tmp.path() / "file" / "below"));
  auto empty = read_file_if_exists(tmp.path() / "file");
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_EQ(**empty, "");

  if (::geteuid() != 0) {
    ASSERT_TRUE(write_file_atomic(tmp.path() / "locked", "x", {.mode = 0}));
    EXPECT_FALSE(read_file_if_exists(tmp.path() / "locked"));
  }
}

}  // namespace
}  // namespace vantro::common
