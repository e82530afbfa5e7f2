// A program handing its memory to a clone as it ends, run as a forked child whose clone this process (a
// subreaper) takes over: what the clone holds, which signals reach it, and that it never outlives the program.
#include "startup/exit_teardown.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;

std::string proc(pid_t pid) { return "/proc/" + std::to_string(pid); }

std::size_t open_descriptors(pid_t pid) {
  const fs::directory_iterator fds(proc(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

std::string status_field(pid_t pid, std::string_view name) {
  std::ifstream status(proc(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name)) return line.substr(name.size());
  return "";
}

// Of every thread of the process: a thread's children go to another of its threads when it ends.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> all;
  std::error_code error;
  for (const auto& task : fs::directory_iterator(proc(pid) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = -1; children >> child;) all.push_back(child);
  }
  return all;
}

pid_t first_child(pid_t pid) {
  const auto all = children_of(pid);
  return all.empty() ? -1 : all.front();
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

// By itself, or killed by the kernel as the program ended.
bool clone_ended(const std::optional<int>& status) {
  return status &&
         ((WIFEXITED(*status) && WEXITSTATUS(*status) == 0) || (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL));
}

struct Subreaper {
  Subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// A forked program that runs `hand` (which hands its memory over), tells this process the byte it returned and
// exits with 7 once `end` is called. The clone is the program's only child.
class HandedProgram {
 public:
  explicit HandedProgram(const std::function<char()>& hand) {
    int go[2], said[2];
    if (::pipe(go) != 0) return;
    if (::pipe(said) != 0) return;
    program_ = ::fork();
    if (program_ == 0) {
      ::close(go[1]);
      ::close(said[0]);
      const char byte = hand();
      if (::write(said[1], &byte, 1) != 1) ::_exit(1);
      char end = 0;
      (void)::read(go[0], &end, 1);
      ::_exit(7);
    }
    ::close(go[0]);
    ::close(said[1]);
    go_ = go[1];
    if (::read(said[0], &said_, 1) == 1) clone_ = first_child(program_);
    ::close(said[0]);
  }
  ~HandedProgram() {
    end();
    // A clone left behind must not outlive the test.
    if (clone_ > 0 && !clone_end_) {
      ::kill(clone_, SIGKILL);
      ::waitpid(clone_, nullptr, 0);
    }
  }

  pid_t program() const { return program_; }
  pid_t clone() const { return clone_; }
  char said() const { return said_; }

  // The program's exit status; the clone's comes to this process after that.
  std::optional<int> end() {
    if (go_ < 0) return program_end_;
    ::close(go_);
    go_ = -1;
    program_end_ = exit_of(program_);
    if (clone_ > 0) clone_end_ = exit_of(clone_);
    return program_end_;
  }
  const std::optional<int>& clone_end() const { return clone_end_; }

 private:
  pid_t program_ = -1;
  pid_t clone_ = -1;
  int go_ = -1;
  char said_ = 0;
  std::optional<int> program_end_, clone_end_;
};

char hand() {
  hand_memory_to_clone();
  return 'h';
}

TEST(ExitTeardown, TheCloneHoldsNoFileOfTheProgramsAndEndsWithIt) {
  const Subreaper subreaper;
  HandedProgram program(hand);
  ASSERT_GT(program.clone(), 0) << "no clone was made";
  EXPECT_EQ(open_descriptors(program.clone()), 1u);
  const std::uint64_t mask = std::stoull(status_field(program.clone(), "SigBlk:"), nullptr, 16);
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGCHLD, SIGPIPE}) EXPECT_TRUE(blocks(mask, signal)) << signal;

  const auto program_end = program.end();
  ASSERT_TRUE(program_end);
  EXPECT_TRUE(WIFEXITED(*program_end) && WEXITSTATUS(*program_end) == 7);
  EXPECT_TRUE(clone_ended(program.clone_end())) << "the clone outlived the program";
}

// The clone lives as long as any thread of the program does: ended with the thread that made it, it would leave the
// freeing to the thread that ends last, on the program's way out.
TEST(ExitTeardown, TheCloneOutlivesTheThreadThatMadeIt) {
  const Subreaper subreaper;
  HandedProgram program([] {
    std::thread(hand_memory_to_clone).join();
    return 'h';
  });
  ASSERT_GT(program.clone(), 0) << "no clone was made";
  const int clone = static_cast<int>(::syscall(SYS_pidfd_open, program.clone(), 0));
  ASSERT_GE(clone, 0);
  pollfd ended{clone, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 500), 0) << "the clone ended with the thread that made it";
  ::close(clone);
  ASSERT_TRUE(program.end());
  EXPECT_TRUE(clone_ended(program.clone_end()));
}

// The clone's stack is one: a second call, from anywhere in the program, must not make another.
TEST(ExitTeardown, ASecondCallMakesNoSecondClone) {
  const Subreaper subreaper;
  HandedProgram program([] {
    hand_memory_to_clone();
    return hand();
  });
  ASSERT_GT(program.clone(), 0) << "no clone was made";
  EXPECT_EQ(children_of(program.program()).size(), 1u);
  ASSERT_TRUE(program.end());
  EXPECT_TRUE(clone_ended(program.clone_end()));
}

// A clone that a stop reached (the program's group stopped at its exit) would never read the end of its pipe.
TEST(ExitTeardown, AStoppedCloneStillEndsWithTheProgram) {
  const Subreaper subreaper;
  HandedProgram program(hand);
  ASSERT_GT(program.clone(), 0) << "no clone was made";
  ASSERT_EQ(::kill(program.clone(), SIGSTOP), 0);
  while (!status_field(program.clone(), "State:").contains('T')) std::this_thread::yield();

  ASSERT_TRUE(program.end());
  EXPECT_TRUE(clone_ended(program.clone_end())) << "the stopped clone outlived the program";
}

pid_t g_program = -1;
volatile sig_atomic_t g_handled_elsewhere = 0;
int g_program_cpu = -1, g_flood_cpu = -1;

void run_on(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ::sched_setaffinity(0, sizeof one, &one);
}

void note_where_handled(int) {
  if (::syscall(SYS_getpid) != g_program) g_handled_elsewhere = 1;
}

// In its own group, flooded from another processor with a signal it handles while it makes the clone: 'c' when
// the handler ran in the clone.
char hand_under_signals() {
  ::setpgid(0, 0);
  g_program = ::getpid();
  struct sigaction action {};
  action.sa_handler = note_where_handled;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &action, nullptr);
  std::atomic<bool> handed = false;
  std::thread flood([&] {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    run_on(g_flood_cpu);
    while (!handed) ::kill(0, SIGUSR1);
  });
  run_on(g_program_cpu);  // the clone starts here too, after this thread has gone back to waiting
  hand_memory_to_clone();
  handed = true;
  flood.join();
  return g_handled_elsewhere ? 'c' : 'p';
}

// The clone takes no signal from the moment it exists: a handler of the program's would run there on the
// program's memory. Before its first instruction there is a window that signals sent from another processor find
// nearly every time.
TEST(ExitTeardown, NoHandlerOfTheProgramsRunsInTheClone) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  for (int cpu = 0; cpu < CPU_SETSIZE && g_flood_cpu < 0; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) (g_program_cpu < 0 ? g_program_cpu : g_flood_cpu) = cpu;
  if (g_flood_cpu < 0) GTEST_SKIP() << "one processor";
  const Subreaper subreaper;
  for (int attempt = 0; attempt < 60; ++attempt) {
    HandedProgram program(hand_under_signals);
    ASSERT_GT(program.clone(), 0) << "no clone was made";
    ASSERT_EQ(program.said(), 'p') << "a handler ran in the clone, attempt " << attempt;
  }
}

}  // namespace
}  // namespace vantro::engine
