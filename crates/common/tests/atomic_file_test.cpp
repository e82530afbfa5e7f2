#include "vantro/common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "temp_dir.hpp"
#include "vantro/common/staged_file.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/processes.hpp"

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

// A staged file is complete under its temporary name before it is named; placing it never replaces what took
// the name meanwhile, and one dropped unplaced leaves nothing.
TEST(AtomicFile, AStagedFileAppearsOnlyWhenPlacedAndNeverOverAnother) {
  testing::TempDir tmp;
  const auto target = tmp.path() / "state.db";
  {
    auto dropped = StagedFile::write(target, "unused");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(entry_count(tmp.path()), 1u);
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_EQ(entry_count(tmp.path()), 0u);

  auto staged = StagedFile::write(target, "mine");
  ASSERT_TRUE(staged);
  auto placed = staged->place();
  ASSERT_TRUE(placed);
  EXPECT_TRUE(*placed);
  EXPECT_FALSE(staged->place());

  auto late = StagedFile::write(target, "theirs");
  ASSERT_TRUE(late);
  placed = late->place();
  ASSERT_TRUE(placed);
  EXPECT_FALSE(*placed);
  EXPECT_EQ(vantro::testing::must(read_file_if_exists(target)), "mine");
  EXPECT_EQ(entry_count(tmp.path()), 1u);
  EXPECT_FALSE(StagedFile::write(tmp.path() / "missing" / "x", "y"));

  // In two steps: the name first, the temporary file going only with the folder's sync.
  auto stepped = StagedFile::write(tmp.path() / "other.db", "two steps");
  ASSERT_TRUE(stepped);
  EXPECT_FALSE(stepped->sync_folder());
  EXPECT_TRUE(vantro::testing::must(stepped->link()));
  EXPECT_EQ(vantro::testing::must(read_file_if_exists(tmp.path() / "other.db")), "two steps");
  EXPECT_EQ(entry_count(tmp.path()), 3u);
  EXPECT_FALSE(stepped->link());
  EXPECT_TRUE(stepped->sync_folder());
  EXPECT_EQ(entry_count(tmp.path()), 2u);
  EXPECT_FALSE(stepped->sync_folder());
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
// Read through a held folder: a file is read, a missing one is absent, and a link or a FIFO under the
// name is an error (never followed, never waited on).
TEST(AtomicFile, ReadingThroughAHeldFolderNeverFollowsALink) {
  testing::TempDir tmp;
  ASSERT_TRUE(write_file_atomic(tmp.path() / "outside", "secret"));
  fs::create_directory(tmp.path() / "dir");
  ASSERT_TRUE(write_file_atomic(tmp.path() / "dir" / "file", "mine"));
  fs::create_symlink(tmp.path() / "outside", tmp.path() / "dir" / "link");
  ASSERT_EQ(::mkfifo((tmp.path() / "dir" / "fifo").c_str(), 0600), 0);
  UniqueFd dir(::open((tmp.path() / "dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  auto read = read_file_at_if_exists(dir.get(), "file", "dir/file");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value_or(""), "mine");
  auto missing = read_file_at_if_exists(dir.get(), "missing", "dir/missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto link = read_file_at_if_exists(dir.get(), "link", "dir/link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(read_file_at_if_exists(dir.get(), "fifo", "dir/fifo"));
}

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
  EXPECT_EQ(tmpl, '.' + two_byte.substr(0, 242) + ".tmp-XXXXXX");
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

// The folder is held from the walk to the rename: moving it away and planting a link in its place
// between the two changes nothing outside, and a link named like the file is replaced, not followed.
TEST(AtomicFile, WriteAtAHeldFolderIgnoresASwapOfItsPath) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "ws/sub");
  const auto outside = tmp.write("outside/f.txt", "theirs");
  UniqueFd dir(::open((tmp.path() / "ws/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  fs::rename(tmp.path() / "ws/sub", tmp.path() / "ws/moved");
  fs::create_directory_symlink(outside.parent_path(), tmp.path() / "ws/sub");
  fs::create_symlink(outside, tmp.path() / "ws/moved/link.txt");

  const std::string_view pieces[] = {"mi", "ne"};
  ASSERT_TRUE(write_file_atomic_at(dir.get(), "f.txt", pieces, tmp.path() / "ws/sub/f.txt"));
  ASSERT_TRUE(write_file_atomic_at(dir.get(), "link.txt", pieces, tmp.path() / "ws/sub/link.txt"));
  EXPECT_EQ(vantro::testing::slurp(tmp.path() / "ws/moved/f.txt"), "mine");
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "ws/moved/link.txt"));
  EXPECT_EQ(vantro::testing::slurp(outside), "theirs");
  EXPECT_EQ(entry_count(outside.parent_path()), 1u);
  EXPECT_EQ(entry_count(tmp.path() / "ws/moved"), 2u);
}

// A copy takes a free name only: an existing file or a link there (even one to a missing target) stays
// as it was, and no temporary file is left either way.
TEST(AtomicFile, CopyAtAHeldFolderTakesOnlyAFreeName) {
  testing::TempDir tmp;
  const auto source = tmp.write("src.txt", "content");
  const auto outside = tmp.path() / "outside.txt";
  tmp.write("dst/taken.txt", "old");
  fs::create_symlink(outside, tmp.path() / "dst/link.txt");
  UniqueFd dir(::open((tmp.path() / "dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  auto copy = [&](std::string_view name) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    return copy_file_atomic_at(in.get(), dir.get(), name, tmp.path() / "dst" / name, {.mode = 0640, .durable = true});
  };
  auto copied = copy("new.txt");
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(*copied, 7u);
  EXPECT_EQ(vantro::testing::slurp(tmp.path() / "dst/new.txt"), "content");
  EXPECT_EQ(fs::status(tmp.path() / "dst/new.txt").permissions(), fs::perms(0640));
  for (std::string_view name : {"taken.txt", "link.txt"}) {
    SCOPED_TRACE(name);
    auto refused = copy(name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::file_exists);
  }
  EXPECT_EQ(vantro::testing::slurp(tmp.path() / "dst/taken.txt"), "old");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(entry_count(tmp.path() / "dst"), 3u);
}

TEST(AtomicFile, TemporaryNamesAreRecognisable) {
  for (std::string_view name : {".a.txt.vantro-tmp-Ab3dE9", "..vantro-tmp-000000", ".x.vantro-tmp-zzzzzz"})
    EXPECT_TRUE(is_atomic_temp_name(name)) << name;
  for (std::string_view name : {"a.txt.vantro-tmp-Ab3dE9", ".a.txt.vantro-tmp-Ab3dE", ".a.txt.vantro-tmp-Ab3d.9",
                                ".a.txt.tmp-Ab3dE9", ".vantro-tmp-Ab3dE9", ".a.txt"})
    EXPECT_FALSE(is_atomic_temp_name(name)) << name;
}

// A writer killed mid-write leaves its temporary file; a sweep removes it once no live writer holds it.
TEST(AtomicFile, KilledWritesLeaveTemporariesThatASweepRemoves) {
  testing::TempDir tmp;
  const auto target = tmp.write("a.txt", "old");
  vantro::testing::run_in_processes(1, [&](int) {
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)write_file_atomic(target, std::string(8192, 'x'));
    return std::string("not killed");
  });
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  const std::string leftover = names[0] == "a.txt" ? names[1] : names[0];
  EXPECT_TRUE(is_atomic_temp_name(leftover)) << leftover;
  EXPECT_TRUE(leftover.starts_with(".a.txt.")) << leftover;

  // A live writer holds its lock; a file that only looks like ours is never touched.
  const std::string live = ".b.txt.vantro-tmp-Live00";
  tmp.write(live, "in progress");
  UniqueFd held(::open((tmp.path() / live).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(remove_stale_atomic_temp(dir.get(), live));
  EXPECT_FALSE(remove_stale_atomic_temp(dir.get(), "a.txt"));
  EXPECT_TRUE(remove_stale_atomic_temp(dir.get(), leftover));
  EXPECT_FALSE(fs::exists(tmp.path() / leftover));
  EXPECT_TRUE(fs::exists(tmp.path() / live));
  EXPECT_EQ(vantro::testing::slurp(target), "old");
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
