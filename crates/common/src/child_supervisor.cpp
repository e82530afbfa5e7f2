// The supervisor between this program and a contained command. It starts the command in its own process
// group, adopts whatever the command leaves behind (it is a child subreaper), and ends all of it when the
// command exits, when it is told to, or when the program that started it dies. Its own end mirrors the
// command's: the same exit code, or death by the same signal.
//
// Called as `vantro_supervisor <program path> <argv[0]> [args...]`, as the leader of a new process group,
// with the command's stdin, stdout and stderr on 0 to 2, the reading end of the control pipe on 3 (nothing
// is ever written to it: its end, by a close or by the death of the starter, means "end everything now")
// and the writing end of the report pipe on 4 (an errno when the command cannot start, closed once it runs).
// Signals sent to the group reach the command there; the supervisor passes them on to the processes that
// left the group.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "vantro/common/process_tree.hpp"

namespace {

using vantro::common::ProcessInfo;

constexpr int kControlFd = 3;
constexpr int kReportFd = 4;
constexpr int kCannotStart = 127;
// Without a signalfd the command's end is looked for this often (in milliseconds).
constexpr int kReapTick = 50;

struct Command {
  pid_t pid = 0;
  // The wait status, once reaped.
  std::optional<int> status;
};

void write_errno(int fd, int error) { [[maybe_unused]] const ssize_t n = ::write(fd, &error, sizeof error); }

[[noreturn]] void cannot_start(int error) {
  write_errno(kReportFd, error);
  ::_exit(kCannotStart);
}

// Starts the command (`argv[0]` is the path, the rest its argument vector) and waits for its exec. When
// that fails, reports the errno and ends here. A vfork: nothing of this process is copied, and this one
// goes on only once the child has exec'd or ended, so the child's errno is simply left in shared memory.
pid_t start_command(char** argv) {
  const pid_t supervisor = ::getpid();
  volatile int exec_error = 0;
  const pid_t child = ::vfork();
  if (child == 0) {
    // Dies with the supervisor, should that one be killed: it has one thread, so the thread that made
    // this child lives exactly as long as the supervisor.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != supervisor) ::_exit(kCannotStart);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv + 1);
    exec_error = errno;
    ::_exit(kCannotStart);
  }
  if (child < 0) cannot_start(errno);
  if (exec_error != 0) {
    ::waitpid(child, nullptr, 0);
    cannot_start(exec_error);
  }
  ::close(kReportFd);
  return child;
}

// The supervisor keeps no end of the command's pipes, so they close when the command's processes are gone.
void release_stdio() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null >= 0) {
      ::dup2(null, fd);
    } else {
      ::close(fd);
    }
  }
  if (null > 2) ::close(null);
}

// Reaps every child that has ended; false once no child is left at all.
bool reap_ended(Command& command) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      if (done == command.pid) command.status = status;
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    return done == 0;
  }
}

void wait_one(Command& command) {
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(-1, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done == command.pid) command.status = status;
}

// A signal for the group, passed on to the processes that left it (the group itself already has it).
void pass_on(int signal) {
  const pid_t group = ::getpgrp();
  for (const ProcessInfo& info : vantro::common::descendants_of(::getpid(), vantro::common::list_processes())) {
    if (info.group != group) vantro::common::signal_process(info, signal);
  }
}

void take_signals(int signals) {
  signalfd_siginfo info{};
  while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) pass_on(static_cast<int>(info.ssi_signo));
  }
}

// Until the command ends or the control pipe closes.
void supervise(Command& command, int signals) {
  pollfd fds[2] = {{kControlFd, POLLIN, 0}, {signals, POLLIN, 0}};
  const nfds_t count = signals >= 0 ? 2 : 1;
  while (!command.status) {
    if (::poll(fds, count, signals >= 0 ? -1 : kReapTick) < 0 && errno != EINTR) return;
    if (count == 2 && fds[1].revents != 0) take_signals(signals);
    reap_ended(command);
    if (fds[0].revents != 0) return;
  }
}

// Kills everything below the supervisor until nothing is left: the children of a killed process are
// adopted here and killed in the next round.
void end_all(Command& command) {
  while (reap_ended(command)) {
    for (const ProcessInfo& info : vantro::common::descendants_of(::getpid(), vantro::common::list_processes())) {
      vantro::common::signal_process(info, SIGKILL);
    }
    // Where /proc tells nothing, the command at least is reached.
    if (!command.status) ::kill(command.pid, SIGKILL);
    wait_one(command);
  }
}

// Exits with the command's code, or dies of the signal that ended it (without a core file of its own).
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0);
  ::signal(signal, SIG_DFL);
  ::kill(::getpid(), signal);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return kCannotStart;
  ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t all;
  ::sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  const int signals = ::signalfd(-1, &all, SFD_CLOEXEC | SFD_NONBLOCK);
  Command command{start_command(argv + 1), std::nullopt};
  release_stdio();
  supervise(command, signals);
  end_all(command);
  end_like(command.status.value_or(SIGKILL));
}
