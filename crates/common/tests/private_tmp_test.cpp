// The folders that hold confined children's private temporary folders, across processes: the one of a process
// that was killed goes at the next start, and nothing else does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/private_tmp.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct Owner {
  pid_t pid = 0;
  int in = -1;
  fs::path parent;
};

// The helper started with `tmp` as its TMPDIR, once it has printed its folder.
std::optional<Owner> start_owner(const fs::path& tmp) {
  int out[2];
  int in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_addchdir_np(&actions, tmp.c_str());
  const char* home = std::getenv("HOME");
  std::vector<std::string> env{"TMPDIR=" + tmp.native(), "PATH=/usr/bin:/bin",
                               std::string("HOME=") + (home != nullptr ? home : "/")};
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char program[] = VANTRO_PRIVATE_TMP_OWNER;
  char* argv[] = {program, nullptr};
  Owner owner;
  const int rc = ::posix_spawn(&owner.pid, program, &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  owner.in = in[1];
  std::string line;
  char c = 0;
  while (rc == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  if (rc != 0 || line.empty()) return std::nullopt;
  owner.parent = line;
  return owner;
}

void stop(Owner& owner) {
  ::close(owner.in);
  int status = 0;
  ::waitpid(owner.pid, &status, 0);
}

TEST(PrivateTmp, AStartRemovesOnlyTheFoldersOfKilledOwners) {
  vantro::testing::TempDir tmp;
  vantro::testing::TempDir elsewhere;
  auto killed = start_owner(tmp.path());
  ASSERT_TRUE(killed);
  ::kill(killed->pid, SIGKILL);
  stop(*killed);
  ASSERT_TRUE(fs::is_directory(killed->parent));
  auto alive = start_owner(tmp.path());
  ASSERT_TRUE(alive);
  // Not the sweep's to take: a folder of that name without the owner's mark, a link to a marked folder, and
  // (as root) a marked folder of another user.
  fs::create_directory(tmp / "vantro-runs-unmarked");
  elsewhere.write("vantro-runs-target/.owned", "");
  fs::create_directory_symlink(elsewhere / "vantro-runs-target", tmp / "vantro-runs-link");
  const bool root = ::geteuid() == 0;
  if (root) {
    const fs::path others = tmp.write("vantro-runs-other/.owned", "").parent_path();
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  }
  auto next = start_owner(tmp.path());
  ASSERT_TRUE(next);
  for (int tries = 0; tries < 5000 && fs::exists(killed->parent); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(fs::exists(killed->parent));
  EXPECT_TRUE(fs::is_directory(alive->parent));
  EXPECT_TRUE(fs::is_directory(tmp / "vantro-runs-unmarked"));
  EXPECT_TRUE(fs::is_symlink(tmp / "vantro-runs-link"));
  EXPECT_TRUE(fs::exists(elsewhere / "vantro-runs-target/.owned"));
  if (root) {
    EXPECT_TRUE(fs::exists(tmp / "vantro-runs-other/.owned"));
  }
  // An ordinary exit takes its own.
  stop(*alive);
  stop(*next);
  EXPECT_FALSE(fs::exists(alive->parent));
  EXPECT_FALSE(fs::exists(next->parent));
}

// A copy forked while another thread held the folders' lock has none of the threads: it still takes a folder of its
// own. Forks as fast as they come, beside a thread that takes the lock without a pause. That thread allocates
// nothing: a copy forked while it allocated could hang in the sanitizer's allocator instead, which holds no lock
// across a fork.
TEST(PrivateTmp, ACopyForkedWhileAThreadTakesFoldersTakesItsOwn) {
  vantro::testing::TempDir copies;
  // The folders' thread starts, and has a folder to make once asked.
  auto first = vantro::common::take_private_tmp();
  ASSERT_TRUE(first.has_value());
  vantro::common::release_private_tmp(*first);
  // Stopped as it goes out of scope, so that an assertion that ends the test early does not leave it running.
  std::jthread taker([](const std::stop_token& stop) {
    while (!stop.stop_requested()) vantro::common::want_private_tmp();
  });
  int hung = 0;
  for (int k = 0; k < 100; ++k) {
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
      ::alarm(10);  // a lock nobody releases ends the copy by SIGALRM
      ::setenv("TMPDIR", copies.path().c_str(), 1);
      ::_exit(vantro::common::take_private_tmp() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(copy, &status, 0), copy);
    hung += WIFSIGNALED(status) ? 1 : 0;
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0);
  }
  taker.request_stop();
  EXPECT_EQ(hung, 0);
}

}  // namespace
