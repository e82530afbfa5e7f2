// copy_file and move_file under hostile input: odd spellings of one path, a folder swapped for a link while
// calls run, a copy killed part way, moves across file systems whose source cannot be removed.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "file_fixture.hpp"
#include "vantro/common/atomic_file.hpp"

namespace vantro::file_tools::testing {
namespace {

using TransferAttacks = FileToolFixture;

// Every name below `dir`, folders marked with a trailing "/", in path order.
std::vector<std::string> entries_below(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(TransferAttacks, TrailingSlashesNameTheSameFolder) {
  write("d/f.txt", "f");
  const std::string_view cases[][2] = {
      {"copy_file", R"({"path":"d/","to":"d"})"},      {"move_file", R"({"path":"d/","to":"d"})"},
      {"copy_file", R"({"path":"d","to":"d/"})"},      {"move_file", R"({"path":"d/.","to":"d"})"},
      {"move_file", R"({"path":"d/","to":"d/x"})"},    {"copy_file", R"({"path":"d/","to":"d/./x"})"},
      {"move_file", R"({"path":"d","to":"x/../d/"})"},
  };
  for (const auto& [tool, args] : cases) {
    SCOPED_TRACE(args);
    auto out = call(tool, args);
    EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed) << text_of(out);
  }
  EXPECT_EQ(entries_below(root_), (std::vector<std::string>{"d/", "d/f.txt"}));
}

TEST_F(TransferAttacks, RacingLinkSwapNeverReachesOutside) {
  const auto outside = dir_.path() / "outside";
  write("../outside/secret.txt", "theirs");
  write("src/sub/mine.txt", "mine");
  for (int i = 0; i < 20; ++i) write("src/sub/f" + std::to_string(i), "mine");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const auto sub = root_ / "src/sub";
    const auto link = root_ / "link";
    std::filesystem::create_directory_symlink(outside, link);
    while (!stop) {
      ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE);
    }
  });
  for (int i = 0; i < 100; ++i) {
    (void)call("copy_file", R"({"path":"src","to":"c)" + std::to_string(i) + R"("})");
    (void)call("copy_file", R"({"path":"src/sub","to":"s)" + std::to_string(i) + R"("})");
    (void)call("copy_file", R"({"path":"src/sub/mine.txt","to":"m)" + std::to_string(i) + R"("})");
    (void)call("copy_file", R"({"path":"src/sub/mine.txt","to":"src/sub/planted.txt","overwrite":true})");
    (void)call("move_file", R"({"path":"src/sub/f1","to":"src/sub/f2","overwrite":true})");
    (void)call("move_file", R"({"path":"src/sub/f3","to":"g3"})");
    (void)call("move_file", R"({"path":"g3","to":"src/sub/f3"})");
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(entries_below(outside), (std::vector<std::string>{"secret.txt"}));
  EXPECT_EQ(slurp(outside / "secret.txt"), "theirs");
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
    if (e.is_regular_file() && !e.is_symlink()) {
      EXPECT_NE(slurp(e.path()), "theirs") << e.path();
    }
  }
}

TEST_F(TransferAttacks, KilledCopyLeavesNoPartialFileUnderTheFinalName) {
  const auto big = root_ / "big.bin";
  {
    std::string chunk(1 << 20, 'x');
    std::ofstream out(big, std::ios::binary);
    for (int i = 0; i < 300; ++i) out << chunk;
  }
  std::vector<std::string> whole;  // copies that finished before their kill
  for (int delay : {1000, 20000, 80000}) {
    const std::string to = "copy" + std::to_string(delay) + ".bin";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)call("copy_file", R"({"path":"big.bin","to":")" + to + R"("})");
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (std::filesystem::exists(root_ / to)) {
      EXPECT_EQ(std::filesystem::file_size(root_ / to), 300u << 20);
      whole.push_back(to);
    }
  }
  // A killed copy leaves at most its temporary file, which no reader takes for the copy.
  for (const auto& name : entries_below(root_)) {
    const bool finished = std::find(whole.begin(), whole.end(), name) != whole.end();
    EXPECT_TRUE(name == "big.bin" || finished || common::is_atomic_temp_name(name)) << name;
  }
}

bool append_only(const std::filesystem::path& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// Someone else's set-user or set-group program copied by this process would run with its rights.
TEST_F(TransferAttacks, CopiesOfOthersFilesLoseSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  auto planted = write("planted", "#!/bin/sh\n");
  ASSERT_EQ(::chown(planted.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 06755), 0);
  auto own = write("own", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(own.c_str(), 06750), 0);
  auto mode = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(::lstat((root_ / name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(call("copy_file", R"({"path":"planted","to":"copied"})").outcome, transcript::ToolOutcome::Ok);
  EXPECT_EQ(call("copy_file", R"({"path":"own","to":"own-copy"})").outcome, transcript::ToolOutcome::Ok);
  EXPECT_EQ(mode("copied"), 0755u);
  EXPECT_EQ(mode("own-copy"), 06750u);
  EXPECT_EQ(mode("planted"), 06755u);
}

// A file whose folder refuses its removal stays where it was, whole; its copy stays too (nothing rolls back),
// except where it was to replace a destination, which comes back.
TEST_F(TransferAttacks, MoveAcrossWhoseSourceCannotGoKeepsTheSource) {
  struct stat here {
  }, shm{};
  if (::stat(root_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  vantro::testing::TempDir other;
  auto far = std::filesystem::path("/dev/shm") / other.path().filename();
  write("keep/one.txt", "1");
  write("keep/d/two.txt", "2");
  std::filesystem::create_directories(far);
  std::ofstream(far / "old.txt") << "old";
  if (!append_only(root_ / "keep", true)) GTEST_SKIP() << "no append-only folders here";
  auto one = call("move_file", R"({"path":"keep/one.txt","to":")" + (far / "one.txt").string() + R"("})");
  auto replacing =
      call("move_file", R"({"path":"keep/one.txt","to":")" + (far / "old.txt").string() + R"(","overwrite":true})");
  auto tree = call("move_file", R"({"path":"keep","to":")" + (far / "keep").string() + R"("})");
  ASSERT_TRUE(append_only(root_ / "keep", false));
  EXPECT_EQ(text_of(one), "cannot move " + at("keep/one.txt") + ": Operation not permitted");
  EXPECT_EQ(text_of(replacing), "cannot move " + at("keep/one.txt") + ": Operation not permitted");
  EXPECT_EQ(text_of(tree), "moved 1 of 2 files, then failed on " + at("keep/one.txt") + ": Operation not permitted");
  EXPECT_EQ(entries_below(root_), (std::vector<std::string>{"keep/", "keep/d/", "keep/one.txt"}));
  EXPECT_EQ(slurp(root_ / "keep/one.txt"), "1");
  EXPECT_EQ(entries_below(far),
            (std::vector<std::string>{"keep/", "keep/d/", "keep/d/two.txt", "keep/one.txt", "old.txt", "one.txt"}));
  EXPECT_EQ(slurp(far / "old.txt"), "old");
  std::filesystem::remove_all(far);
}

}  // namespace
}  // namespace vantro::file_tools::testing
