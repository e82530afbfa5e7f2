// Starting, waiting for and ending a child process in its own group.
#include "vantro/common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "supervisor.hpp"
#include "vantro/common/process_ledger.hpp"

namespace vantro::common {

// A supervisor started ahead of its command (see "spare supervisors" below).
struct SpareSupervisor {
  pid_t pid = 0;
  // The process that started it, the only one that can reap it.
  pid_t owner = 0;
  UniqueFd pidfd;
  UniqueFd out;
  UniqueFd err;
  UniqueFd control;
  UniqueFd report;
  std::optional<ProcessGroupMark> mark;
};

namespace {

// How long a contained child's supervisor gets to end everything once told to.
constexpr std::chrono::seconds kSupervisorEnd{5};

std::unexpected<ProcessError> spawn_failure(std::string op, const std::filesystem::path& program, int err) {
  return std::unexpected(ProcessError{std::move(op), program.string(), std::error_code(err, std::generic_category())});
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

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

// Every pipe of one start. `control` and `report` connect a contained child's supervisor (see
// child_supervisor.cpp): the supervisor reads the first and writes the second.
struct SpawnPipes {
  Pipe out;
  Pipe err;
  Pipe in;
  Pipe control;
  Pipe report;
};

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

  // The child's descriptors (stdin, the two output pipes, a supervisor's two pipes or the passed
  // descriptors; nothing else) and its working folder.
  int place_files(const SpawnOptions& options, const SpawnPipes& pipes, const std::vector<UniqueFd>& passed) {
    int rc = pipes.in.read.valid() ? ::posix_spawn_file_actions_adddup2(&actions_, pipes.in.read.get(), 0)
                                   : ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, pipes.out.write.get(), 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, pipes.err.write.get(), 2);
    if (rc == 0 && options.contain) rc = ::posix_spawn_file_actions_adddup2(&actions_, pipes.control.read.get(), 3);
    if (rc == 0 && options.contain) rc = ::posix_spawn_file_actions_adddup2(&actions_, pipes.report.write.get(), 4);
    for (std::size_t i = 0; rc == 0 && i < passed.size(); ++i)
      rc = ::posix_spawn_file_actions_adddup2(&actions_, passed[i].get(), 3 + static_cast<int>(i));
    const int first_closed = options.contain ? 5 : 3 + static_cast<int>(passed.size());
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
    if (rc == 0 && options.cwd) rc = ::posix_spawn_file_actions_addchdir_np(&actions_, options.cwd->c_str());
    return rc;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Copies of the descriptors to pass, numbered above every place they go to, so that placing one never
// overwrites another not yet placed.
std::expected<std::vector<UniqueFd>, int> passed_copies(const SpawnOptions& options) {
  std::vector<UniqueFd> copies;
  if (options.pass_fds.empty()) return copies;
  if (options.contain) return std::unexpected(EINVAL);
  const int above = 3 + static_cast<int>(options.pass_fds.size());
  for (int fd : options.pass_fds) {
    copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, above));
    if (!copies.back().valid()) return std::unexpected(errno);
  }
  return copies;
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

// The argument vector: the command's, or the supervisor's with the command's after the program's path.
std::vector<std::string> argument_vector(const SpawnOptions& options, const std::filesystem::path& program) {
  std::vector<std::string> argv;
  if (options.contain) {
    argv.push_back(supervisor_program().filename().string());
    argv.push_back(program.native());
  }
  argv.push_back(options.program.native());
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return argv;
}

// Pointers to the texts, ending in a null pointer, as exec wants them.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The supervisor's word on the command's start: 0 once the command runs, else the errno of its exec.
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

// --- spare supervisors ---
//
// A contained command's start waits for two execs, its supervisor's and its own. A supervisor started
// ahead (`vantro_supervisor -`, while the previous command runs) leaves only the second on the way: it
// waits on its control pipe for the command, which it is sent whole, and goes on as a supervisor started
// with it would. Idle, it has nothing below it, and the end of its control pipe (this program's exit or
// death) ends it.

struct SpareSlot {
  std::mutex mutex;
  std::optional<SpareSupervisor> spare;
  std::condition_variable filled;
  // A spare is wanted of the thread that starts them.
  bool wanted = false;
  std::condition_variable wake;
};

// Never destroyed: a spare left at exit ends with the end of its control pipe. A fork waits for the slot,
// so that the child, which has no thread but the forking one, never finds it locked for good.
SpareSlot& spare_slot() {
  static auto* slot = [] {
    auto* made = new SpareSlot;
    ::pthread_atfork([] { spare_slot().mutex.lock(); }, [] { spare_slot().mutex.unlock(); },
                     [] { spare_slot().mutex.unlock(); });
    return made;
  }();
  return *slot;
}

// Ends an unused spare: its control pipe's end tells it to go.
void discard(SpareSupervisor& spare) {
  spare.control.reset();
  if (spare.owner != ::getpid()) return;
  int status = 0;
  wait_retrying(spare.pid, &status, 0);
}

// A spare fits a command that runs in a folder of its own naming (the spare's own is the root, so that it
// keeps no folder in use) with stdin on /dev/null; one asking for descriptors is left to be refused.
bool fits_spare(const SpawnOptions& options) {
  return options.contain && options.cwd && options.cwd->is_absolute() && !options.stdin_pipe && !options.stdin_data &&
         options.pass_fds.empty();
}

std::optional<SpareSupervisor> take_spare() {
  SpareSlot& slot = spare_slot();
  const std::lock_guard lock(slot.mutex);
  std::optional<SpareSupervisor> taken = std::exchange(slot.spare, std::nullopt);
  // A forked copy of this program holds the slot of the program it was forked from.
  if (taken && taken->owner != ::getpid()) taken.reset();
  return taken;
}

std::optional<SpareSupervisor> start_spare() {
  const SpawnOptions none{.contain = true};
  SpawnPipes pipes;
  if (open_pipes(none, pipes) != 0) return std::nullopt;
  SpawnSetup setup;
  int rc = set_attributes(setup.attr());
  if (rc == 0) rc = setup.place_files(none, pipes, {});
  if (rc == 0) rc = ::posix_spawn_file_actions_addchdir_np(setup.actions(), "/");
  std::vector<std::string> argv{supervisor_program().filename().string(), "-"};
  std::vector<std::string> env;
  pid_t pid = 0;
  if (rc == 0)
    rc = ::posix_spawn(&pid, supervisor_program().c_str(), setup.actions(), setup.attr(), pointers_to(argv).data(),
                       pointers_to(env).data());
  if (rc != 0) return std::nullopt;
  return SpareSupervisor{pid,
                         ::getpid(),
                         UniqueFd(open_pidfd(pid)),
                         std::move(pipes.out.read),
                         std::move(pipes.err.read),
                         std::move(pipes.control.write),
                         std::move(pipes.report.read),
                         mark_own_group(pid)};
}

// Puts a fresh spare in the slot unless one is there.
void refill_spare() {
  SpareSlot& slot = spare_slot();
  {
    const std::lock_guard lock(slot.mutex);
    if (slot.spare) return;
  }
  std::optional<SpareSupervisor> fresh = start_spare();
  if (!fresh) return;
  {
    const std::lock_guard lock(slot.mutex);
    if (!slot.spare) {
      slot.spare = std::move(fresh);
      slot.filled.notify_all();
      return;
    }
  }
  discard(*fresh);
}

// Starts spares on a thread of their own, so that a start's wait for the spare's exec is no command's.
[[noreturn]] void start_spares() {
  // Signals for this program are taken by the threads that wait for them.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  SpareSlot& slot = spare_slot();
  for (;;) {
    {
      std::unique_lock lock(slot.mutex);
      slot.wake.wait(lock, [&] { return slot.wanted; });
      slot.wanted = false;
    }
    refill_spare();
  }
}

// Spares only save time: with no thread to be had, commands start without them.
bool start_spare_thread() {
  try {
    std::thread(start_spares).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Keeps a spare ready for the next contained command. A forked copy of this program has no such thread:
// it starts its commands without spares.
void request_spare() {
  static const bool started = start_spare_thread();
  if (!started) return;
  SpareSlot& slot = spare_slot();
  {
    const std::lock_guard lock(slot.mutex);
    slot.wanted = true;
  }
  slot.wake.notify_one();
}

// Each text up to its first NUL, as exec would take it, and a NUL after it.
void append_text(std::string& to, const std::string& text) {
  to.append(text.c_str());
  to.push_back('\0');
}

// This program's umask, read without setting it: umask() would leave another thread's files and spawns a
// moment of some other mask. Nothing when /proc does not say.
std::optional<mode_t> own_umask() {
  const UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!status.valid()) return std::nullopt;
  std::array<char, 4096> buffer{};
  const ssize_t got = ::read(status.get(), buffer.data(), buffer.size() - 1);
  if (got <= 0) return std::nullopt;
  const char* line = ::strstr(buffer.data(), "\nUmask:\t");
  if (line == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(line + 8, &end, 8);
  if (end == line + 8 || mask > 0777) return std::nullopt;
  return static_cast<mode_t>(mask);
}

// A spare's request (child_supervisor.c): a head of four native words, then the texts.
std::string spare_request(const std::filesystem::path& cwd, mode_t mask, const std::filesystem::path& program,
                          const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::string texts;
  append_text(texts, cwd.native());
  append_text(texts, program.native());
  for (const std::string& arg : argv) append_text(texts, arg);
  for (const std::string& entry : env) append_text(texts, entry);
  const std::uint32_t head[4] = {static_cast<std::uint32_t>(texts.size()), static_cast<std::uint32_t>(argv.size()),
                                 static_cast<std::uint32_t>(env.size()), static_cast<std::uint32_t>(mask)};
  std::string request(reinterpret_cast<const char*>(head), sizeof head);
  return request + texts;
}

// False when the spare is gone (the request finds no reader).
bool send_request(const SpareSupervisor& spare, std::string_view request) {
  while (!request.empty()) {
    const ssize_t put = write_no_sigpipe(spare.control.get(), request);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    request.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

pid_t wait_for_spare() {
  request_spare();
  SpareSlot& slot = spare_slot();
  std::unique_lock lock(slot.mutex);
  slot.filled.wait(lock, [&] { return slot.spare.has_value(); });
  return slot.spare->pid;
}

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
  const char* own_path = std::getenv("PATH");
  const std::string path_env(options.env.inherit ? env_value(env, "PATH").value_or("")
                                                 : env_value(env, "PATH").value_or(own_path ? own_path : ""));
  auto program = find_program(options.program.native(), path_env);
  if (!program) return spawn_failure("spawn", options.program, ENOENT);
  // posix_spawn reports a failed chdir with the same errno as a missing program; tell them apart.
  if (options.cwd) {
    struct stat st {};
    if (::stat(options.cwd->c_str(), &st) != 0) return spawn_failure("chdir", *options.cwd, errno);
    if (!S_ISDIR(st.st_mode)) return spawn_failure("chdir", *options.cwd, ENOTDIR);
  }

  const std::optional<mode_t> mask = fits_spare(options) ? own_umask() : std::nullopt;
  if (mask) {
    if (std::optional<SpareSupervisor> spare = take_spare()) {
      auto started = spawn_on_spare(*spare, options, *mask, *program, env);
      if (started) return std::move(*started);
      discard(*spare);
    }
  }
  auto started = spawn_cold(options, *program, env);
  if (started && options.contain) request_spare();
  return started;
}

std::optional<std::expected<ChildProcess, ProcessError>> ChildProcess::spawn_on_spare(
    SpareSupervisor& spare, const SpawnOptions& options, mode_t mask, const std::filesystem::path& program,
    std::vector<std::string>& env) {
  std::vector<std::string> argv{options.program.native()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  if (!send_request(spare, spare_request(*options.cwd, mask, program, argv, env))) return std::nullopt;
  ChildProcess child;
  child.pid_ = spare.pid;
  child.pidfd_ = std::move(spare.pidfd);
  child.program_ = program;
  child.out_ = std::move(spare.out);
  child.err_ = std::move(spare.err);
  set_nonblocking(child.out_.get());
  set_nonblocking(child.err_.get());
  child.control_ = std::move(spare.control);
  child.write_down(options.ledger, spare.mark);
  if (int e = read_report(spare.report)) {
    (void)child.wait();
    // The spare reports a failed change of folder as the negated errno.
    return e < 0 ? spawn_failure("chdir", *options.cwd, -e) : spawn_failure("spawn", child.program_, e);
  }
  request_spare();
  return child;
}

std::expected<ChildProcess, ProcessError> ChildProcess::spawn_cold(const SpawnOptions& options,
                                                                   const std::filesystem::path& found,
                                                                   std::vector<std::string>& env) {
  std::optional<std::filesystem::path> program = found;
  auto passed = passed_copies(options);
  if (!passed) return spawn_failure("spawn", *program, passed.error());
  SpawnPipes pipes;
  if (int e = open_pipes(options, pipes)) return spawn_failure("pipe", *program, e);
  SpawnSetup setup;
  int rc = set_attributes(setup.attr());
  if (rc == 0) rc = setup.place_files(options, pipes, *passed);
  if (rc != 0) return spawn_failure("spawn", *program, rc);

  std::vector<std::string> argv = argument_vector(options, *program);
  const std::filesystem::path started = options.contain ? supervisor_program() : *program;
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, started.c_str(), setup.actions(), setup.attr(), pointers_to(argv).data(),
                     pointers_to(env).data());
  if (rc != 0) return spawn_failure("spawn", started, rc);

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = UniqueFd(open_pidfd(pid));
  child.program_ = std::move(*program);
  child.out_ = std::move(pipes.out.read);
  child.err_ = std::move(pipes.err.read);
  set_nonblocking(child.out_.get());
  set_nonblocking(child.err_.get());
  if (pipes.in.write.valid()) {
    child.in_ = std::move(pipes.in.write);
    if (options.stdin_data) {
      child.stdin_pending_ = *options.stdin_data;
      set_nonblocking(child.in_.get());
    }
  }
  if (options.contain) {
    child.control_ = std::move(pipes.control.write);
    // Only the supervisor may hold the other ends, or their end would never be seen.
    pipes.control.read.reset();
    pipes.report.write.reset();
    // Written down while the supervisor starts the command; a failed start takes the record back.
    child.write_down(options.ledger);
    if (int e = read_report(pipes.report.read)) {
      (void)child.wait();
      return spawn_failure("spawn", child.program_, e);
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
      reaped_(std::exchange(other.reaped_, std::nullopt)),
      control_(std::move(other.control_)),
      ledger_(std::move(other.ledger_)),
      record_(std::exchange(other.record_, std::nullopt)) {}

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
    control_ = std::move(other.control_);
    ledger_ = std::move(other.ledger_);
    record_ = std::exchange(other.record_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

void ChildProcess::reset() {
  if (pid_ > 0 && !reaped_) {
    end_everything();
    int status = 0;
    wait_retrying(pid_, &status, 0);
  }
  forget();
  pid_ = 0;
  reaped_.reset();
}

void ChildProcess::write_down(const std::shared_ptr<ProcessLedger>& ledger, std::optional<ProcessGroupMark> mark) {
  if (!ledger) return;
  if (!mark) mark = mark_own_group(pid_);
  if (!mark) return;
  ledger_ = ledger;
  record_ = ledger_->record(*mark);
}

void ChildProcess::forget() {
  control_.reset();
  if (ledger_ && record_) ledger_->erase(*record_);
  record_.reset();
  ledger_.reset();
}

void ChildProcess::end_everything() {
  // Closing the control pipe tells the supervisor to kill everything, the processes that left the group
  // included. One that does not manage it soon gets the group's SIGKILL itself.
  if (control_.valid()) {
    control_.reset();
    if (wait_exit(kSupervisorEnd)) return;
  }
  // The child is not reaped yet, so the group id cannot have passed to another group.
  signal_group(SIGKILL);
}

bool ChildProcess::wait_exit(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!exited()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidfd_.valid()) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      // Without a pidfd there is nothing to sleep on; look again shortly.
      ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
    }
  }
  return true;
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
  if (pid_ <= 0) return spawn_failure("wait", program_, ECHILD);
  int status = 0;
  if (wait_retrying(pid_, &status, 0) < 0) return spawn_failure("wait", program_, errno);
  reaped_ = ExitStatus::from_wait_status(status);
  forget();
  return *reaped_;
}

std::expected<ExitStatus, ProcessError> ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (reaped_ || pid_ <= 0) return wait();
  signal_group(SIGTERM);
  // A supervisor that ended has ended everything below it; a plain group may still have members.
  if (!wait_exit(grace) || !control_.valid()) end_everything();
  return wait();
}

}  // namespace vantro::common
