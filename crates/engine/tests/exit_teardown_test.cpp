#include "startup/exit_teardown.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;

std::string proc(pid_t pid) { return "/proc/" + std::to_string(pid); }

std::size_t open_descriptors(pid_t pid) {
  const fs::directory_iterator fds(proc(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

std::uint64_t blocked_signals(pid_t pid) {
  std::ifstream status(proc(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

pid_t first_child(pid_t pid) {
  std::ifstream children(proc(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

std::optional<int> exit_of(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

bool blocks(std::uint64_t mask, int signal) { return (mask >> (signal - 1)) & 1; }

// A program that handed its memory over is kept alive here until told to end: its clone meanwhile holds only the
// pipe that tells it the program is gone, takes no signal a handler of the program's could run for, and ends once
// the program has.
TEST(ExitTeardown, TheCloneHoldsNoFileOfTheProgramsAndEndsWithIt) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const struct Unset {
    ~Unset() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unset;
  int go[2], said[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(said), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    ::close(go[1]);
    ::close(said[0]);
    hand_memory_to_clone();
    const char byte = 1;
    if (::write(said[1], &byte, 1) != 1) ::_exit(1);
    char end = 0;
    (void)::read(go[0], &end, 1);
    ::_exit(7);
  }
  ::close(go[0]);
  ::close(said[1]);
  char byte = 0;
  ASSERT_EQ(::read(said[0], &byte, 1), 1);
  const pid_t clone = first_child(program);
  ASSERT_GT(clone, 0) << "no clone was made";
  EXPECT_EQ(open_descriptors(clone), 1u);
  const std::uint64_t mask = blocked_signals(clone);
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGCHLD, SIGPIPE}) EXPECT_TRUE(blocks(mask, signal)) << signal;

  ::close(go[1]);
  const auto program_end = exit_of(program);
  ASSERT_TRUE(program_end);
  EXPECT_TRUE(WIFEXITED(*program_end) && WEXITSTATUS(*program_end) == 7);
  // Handed on to this process as the program ended.
  const auto clone_end = exit_of(clone);
  ASSERT_TRUE(clone_end) << "the clone outlived the program";
  EXPECT_TRUE(WIFEXITED(*clone_end) && WEXITSTATUS(*clone_end) == 0);
}

}  // namespace
}  // namespace vantro::engine
