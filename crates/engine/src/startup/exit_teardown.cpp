#include "exit_teardown.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace vantro::engine {
namespace {

// The clone runs on this stack and calls nothing but the kernel: the program's other threads still run
// beside it until the exit, in the same memory.
alignas(64) char g_stack[16384];
int g_hold = -1;   // read end: at its end of file the program is gone
int g_ready = -1;  // write end: a byte once nothing else is held

bool close_between(int from, int to) {
  if (from > to) return true;
  return ::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0u) == 0;
}

int clone_body(void*) {
  // A clone stopped (SIGSTOP) never reads the end of file and may not have closed the program's files yet:
  // the kernel kills it at the last close of the pipe's other end, once every thread of the program is gone
  // (a death signal would come with the calling thread's end, and a thread ending after it would free the
  // memory on the program's way out).
  if (::syscall(SYS_fcntl, g_hold, F_SETOWN, ::syscall(SYS_getpid)) != 0 ||
      ::syscall(SYS_fcntl, g_hold, F_SETSIG, SIGKILL) != 0 || ::syscall(SYS_fcntl, g_hold, F_SETFL, O_ASYNC) != 0)
    ::syscall(SYS_exit, 0);
  const int low = g_hold < g_ready ? g_hold : g_ready;
  const int high = g_hold < g_ready ? g_ready : g_hold;
  // Without close_range the clone leaves at once, before the program does: the exit is then as before.
  if (!close_between(0, low - 1) || !close_between(low + 1, high - 1) || !close_between(high + 1, INT_MAX))
    ::syscall(SYS_exit, 0);
  const char byte = 1;
  ::syscall(SYS_write, g_ready, &byte, 1);
  ::syscall(SYS_close, g_ready);
  char got = 0;
  while (::syscall(SYS_read, g_hold, &got, 1) > 0) {
  }
  ::syscall(SYS_exit, 0);
  return 0;
}

// The clone's stack is one: a second caller waits for the first and then has nothing left to do.
std::mutex g_handing;
bool g_handed = false;

}  // namespace

void hand_memory_to_clone() {
  const std::lock_guard lock(g_handing);
  if (g_handed) return;
  int hold[2], ready[2];
  if (::pipe2(hold, O_CLOEXEC) != 0) return;
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ::close(hold[0]);
    ::close(hold[1]);
    return;
  }
  g_hold = hold[0];
  g_ready = ready[1];
  // The clone is born with every signal blocked: a handler of the program's, run there, would act on the
  // program's state from another process, even before the clone's first instruction.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::clone(clone_body, g_stack + sizeof g_stack, CLONE_VM | SIGCHLD, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(hold[0]);
  ::close(ready[1]);
  if (pid <= 0) {
    ::close(hold[1]);
    ::close(ready[0]);
    return;
  }
  g_handed = true;
  // Until the byte (or the clone's end) it may still hold the program's descriptors.
  char byte = 0;
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
}

}  // namespace vantro::engine
