// Starting, waiting for and ending a child process in its own group.
#include "vantro/common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vantro::common {
namespace {

std::unexpected<ProcessError> fail(std::string op, const std::filesystem::path& program, int err) {
  return std::unexpected(ProcessError{std::move(op), program.string(), std::error_code(err, std::generic_category())});
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read = UniqueFd(fds[0]);
  p.write = UniqueFd(fds[1]);
  return 0;
}

void set_nonblocking(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// posix_spawn's two attribute records, destroyed together.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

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

pid_t wait_retrying(pid_t pid, int* status, int flags) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::string ProcessError::message() const { return operation + " " + program + ": " + code.message(); }

ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFSIGNALED(status)) return {Kind::Signal, WTERMSIG(status)};
  return {Kind::Code, WEXITSTATUS(status)};
}

std::string ExitStatus::describe() const {
  if (kind == Kind::Code) return "exit " + std::to_string(value);
  const char* name = ::strsignal(value);
  return "signal " + std::to_string(value) + " (" + (name != nullptr ? name : "unknown") + ")";
}

std::expected<ChildProcess, ProcessError> ChildProcess::spawn(const SpawnOptions& options) {
  std::vector<std::string> env = child_environment(options.env);
  const std::string path_env(env_value(env, "PATH").value_or(""));
  auto program = find_program(options.program.native(), path_env);
  if (!program) return fail("spawn", options.program, ENOENT);
  // posix_spawn reports a failed chdir with the same errno as a missing program; tell them apart.
  if (options.cwd) {
    struct stat st {};
    if (::stat(options.cwd->c_str(), &st) != 0) return fail("chdir", *options.cwd, errno);
    if (!S_ISDIR(st.st_mode)) return fail("chdir", *options.cwd, ENOTDIR);
  }

  Pipe out;
  Pipe err;
  Pipe in;
  if (int e = make_pipe(out)) return fail("pipe", *program, e);
  if (int e = make_pipe(err)) return fail("pipe", *program, e);
  const bool stdin_piped = options.stdin_pipe || options.stdin_data.has_value();
  if (stdin_piped) {
    if (int e = make_pipe(in)) return fail("pipe", *program, e);
  }

  SpawnSetup setup;
  auto* actions = setup.actions();
  int rc = set_attributes(setup.attr());
  if (rc == 0) {
    rc = stdin_piped ? ::posix_spawn_file_actions_adddup2(actions, in.read.get(), 0)
                     : ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions, out.write.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions, err.write.get(), 2);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (rc == 0 && options.cwd) rc = ::posix_spawn_file_actions_addchdir_np(actions, options.cwd->c_str());
  if (rc != 0) return fail("spawn", *program, rc);

  std::vector<char*> argv;
  std::string arg0 = options.program.native();
  argv.push_back(arg0.data());
  std::vector<std::string> args = options.args;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program->c_str(), actions, setup.attr(), argv.data(), envp.data());
  if (rc != 0) return fail("spawn", *program, rc);

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = UniqueFd(open_pidfd(pid));
  child.program_ = std::move(*program);
  child.out_ = std::move(out.read);
  child.err_ = std::move(err.read);
  set_nonblocking(child.out_.get());
  set_nonblocking(child.err_.get());
  if (stdin_piped) {
    child.in_ = std::move(in.write);
    if (options.stdin_data) {
      child.stdin_pending_ = *options.stdin_data;
      set_nonblocking(child.in_.get());
    }
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      in_(std::move(other.in_)),
      stdin_pending_(std::move(other.stdin_pending_)),
      program_(std::move(other.program_)),
      reaped_(std::exchange(other.reaped_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::move(other.pidfd_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    in_ = std::move(other.in_);
    stdin_pending_ = std::move(other.stdin_pending_);
    program_ = std::move(other.program_);
    reaped_ = std::exchange(other.reaped_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

void ChildProcess::reset() {
  if (pid_ > 0 && !reaped_) {
    signal_group(SIGKILL);
    int status = 0;
    wait_retrying(pid_, &status, 0);
  }
  pid_ = 0;
  reaped_.reset();
}

void ChildProcess::signal_group(int signal) const {
  if (pid_ > 0 && !reaped_) ::kill(-pid_, signal);
}

bool ChildProcess::exited() const {
  if (pid_ <= 0 || reaped_) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == pid_;
}

std::expected<ExitStatus, ProcessError> ChildProcess::wait() {
  if (reaped_) return *reaped_;
  if (pid_ <= 0) return fail("wait", program_, ECHILD);
  int status = 0;
  if (wait_retrying(pid_, &status, 0) < 0) return fail("wait", program_, errno);
  reaped_ = ExitStatus::from_wait_status(status);
  return *reaped_;
}

std::expected<ExitStatus, ProcessError> ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (reaped_ || pid_ <= 0) return wait();
  signal_group(SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!exited()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd_.valid()) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      // Without a pidfd there is nothing to sleep on; look again shortly.
      ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
    }
  }
  // The child is not reaped yet, so the group id cannot have passed to another group.
  signal_group(SIGKILL);
  return wait();
}

}  // namespace vantro::common
