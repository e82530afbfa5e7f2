// The steps of one posix_spawn start (see spawn_steps.hpp).
#include "spawn_steps.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vantro::common {

namespace {

// Lowest descriptor of a pipe end: above every number a child is given (0 to 4), so that putting one end
// in place never overwrites another end that is still to be placed.
constexpr int kLowestPipeFd = 10;

int raise_fd(UniqueFd& fd) {
  if (fd.get() >= kLowestPipeFd) return 0;
  const int raised = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, kLowestPipeFd);
  if (raised < 0) return errno;
  fd = UniqueFd(raised);
  return 0;
}

int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read = UniqueFd(fds[0]);
  p.write = UniqueFd(fds[1]);
  if (int e = raise_fd(p.read)) return e;
  return raise_fd(p.write);
}

}  // namespace

int open_pipes(const SpawnOptions& options, SpawnPipes& pipes) {
  if (int e = make_pipe(pipes.out)) return e;
  if (int e = make_pipe(pipes.err)) return e;
  if (options.stdin_pipe || options.stdin_data) {
    if (int e = make_pipe(pipes.in)) return e;
  }
  if (!options.contain) return 0;
  if (int e = make_pipe(pipes.control)) return e;
  return make_pipe(pipes.report);
}

void set_nonblocking(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int SpawnSetup::place_files(const SpawnOptions& options, const SpawnPipes& pipes, const std::vector<UniqueFd>& passed) {
  int rc = pipes.in.read.valid() ? ::posix_spawn_file_actions_adddup2(&actions_, pipes.in.read.get(), 0)
                                 : ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, pipes.out.write.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, pipes.err.write.get(), 2);
  if (rc == 0 && options.contain) rc = ::posix_spawn_file_actions_adddup2(&actions_, pipes.control.read.get(), 3);
  if (rc == 0 && options.contain) rc = ::posix_spawn_file_actions_adddup2(&actions_, pipes.report.write.get(), 4);
  // A supervisor hands them on to its command from 3 on (only a confined one is given any).
  const int first_passed = options.contain ? 5 : 3;
  for (std::size_t i = 0; rc == 0 && i < passed.size(); ++i)
    rc = ::posix_spawn_file_actions_adddup2(&actions_, passed[i].get(), first_passed + static_cast<int>(i));
  const int first_closed = first_passed + static_cast<int>(passed.size());
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
  if (rc == 0 && options.cwd) rc = ::posix_spawn_file_actions_addchdir_np(&actions_, options.cwd->c_str());
  return rc;
}

// Own group, no blocked signals, and every signal at its default: a parent that ignores SIGPIPE
// must not hand that on.
int set_attributes(posix_spawnattr_t* attr) {
  sigset_t all;
  sigset_t none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  if (int rc = ::posix_spawnattr_setpgroup(attr, 0)) return rc;
  if (int rc = ::posix_spawnattr_setsigmask(attr, &none)) return rc;
  if (int rc = ::posix_spawnattr_setsigdefault(attr, &all)) return rc;
  return ::posix_spawnattr_setflags(attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int read_report(const UniqueFd& report) {
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = ::read(report.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof error ? error : 0;
}

pid_t wait_retrying(pid_t pid, int* status, int flags) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace vantro::common
