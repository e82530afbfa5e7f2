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
#include <cstdlib>
#include <mutex>

#include "private_tmp.hpp"
#include "spare_supervisor.hpp"
#include "spawn_steps.hpp"
#include "supervisor.hpp"
#include "vantro/common/process_ledger.hpp"

namespace vantro::common {
namespace {

// How long a contained child's supervisor gets to end everything once told to.
constexpr std::chrono::seconds kSupervisorEnd{5};

std::unexpected<ProcessError> spawn_failure(std::string op, const std::filesystem::path& program, int err) {
  return std::unexpected(ProcessError{std::move(op), program.string(), std::error_code(err, std::generic_category())});
}

// Copies of the descriptors to pass, numbered above every place they go to, so that placing one never
// overwrites another not yet placed.
// A supervisor sent its command by a request takes them from 5 on and gives them to the command from 3 on.
std::expected<std::vector<UniqueFd>, int> passed_copies(const SpawnOptions& options, bool by_request) {
  std::vector<UniqueFd> copies;
  if (options.pass_fds.empty()) return copies;
  if (options.contain && !by_request) return std::unexpected(EINVAL);
  const int above = (options.contain ? 5 : 3) + static_cast<int>(options.pass_fds.size());
  for (int fd : options.pass_fds) {
    copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, above));
    if (!copies.back().valid()) return std::unexpected(errno);
  }
  return copies;
}
std::vector<std::string> all_rules(const ConfinementRuleSet& rules) {
  std::vector<std::string> all = *rules.shared;
  all.insert(all.end(), rules.own.begin(), rules.own.end());
  return all;
}

// The command's own argument vector.
std::vector<std::string> command_vector(const SpawnOptions& options) {
  std::vector<std::string> argv{options.program.native()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return argv;
}

// The argument vector: the command's, or the supervisor's with the command's after the program's path.
std::vector<std::string> argument_vector(const SpawnOptions& options, const std::filesystem::path& program) {
  std::vector<std::string> argv;
  if (options.contain) {
    argv.push_back(supervisor_program().filename().string());
    argv.push_back(program.native());
  }
  std::vector<std::string> command = command_vector(options);
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

void remove_private_tmp(const std::filesystem::path& folder) { release_private_tmp(folder); }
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
  if (options.hold && !options.contain && !options.confine) return spawn_failure("spawn", options.program, EINVAL);
  if (!options.confine) return start(options, nullptr);
  auto tmp = take_private_tmp();
  if (!tmp) return spawn_failure("mkdtemp", options.program, tmp.error());
  SpawnOptions confined = options;
  confined.contain = true;
  // A child given an empty environment on purpose gets none, TMPDIR included.
  if (options.env.inherit) confined.env.set.emplace_back("TMPDIR", tmp->native());
  Confinement reach = *options.confine;
  if (options.cwd) reach.writable.push_back(*options.cwd);
  const ConfinementRuleSet rules = confinement_rule_set(reach, *tmp);
  auto started = start(confined, &rules);
  if (!started) {
    remove_private_tmp(*tmp);
    want_private_tmp();
    return started;
  }
  started->private_tmp_ = std::move(*tmp);
  // A held command's next folder is made at its go, as its next spare is.
  if (!started->held_) want_private_tmp();
  return started;
}

std::expected<ChildProcess, ProcessError> ChildProcess::start(const SpawnOptions& options,
                                                              const ConfinementRuleSet* rules) {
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
      auto started = spawn_on_spare(*spare, options, *mask, *program, env, rules);
      if (started) return std::move(*started);
      discard(*spare);
    }
  }
  auto started = spawn_cold(options, *program, env, rules);
  if (started && options.contain) request_spare();
  return started;
}

std::optional<std::expected<ChildProcess, ProcessError>> ChildProcess::spawn_on_spare(
    SpareSupervisor& spare, const SpawnOptions& options, mode_t mask, const std::filesystem::path& program,
    std::vector<std::string>& env, const ConfinementRuleSet* rules) {
  // A spare given the shared rules ahead is sent only the command's own.
  const bool built_on = rules != nullptr && spare.preloaded != 0 && spare.preloaded == rules->number;
  const std::vector<std::string> all = rules != nullptr && !built_on ? all_rules(*rules) : std::vector<std::string>{};
  const std::vector<std::string>* sent = rules == nullptr ? nullptr : built_on ? &rules->own : &all;
  if (!send_request(spare, spare_request(*options.cwd, mask, program, command_vector(options), env, sent, 0,
                                         built_on ? rules->number : 0, options.hold)))
    return std::nullopt;
  ChildProcess child;
  child.pid_ = spare.pid;
  child.pidfd_ = std::move(spare.pidfd);
  child.program_ = program;
  child.out_ = std::move(spare.out);
  child.err_ = std::move(spare.err);
  child.control_ = std::move(spare.control);
  child.report_ = std::move(spare.report);
  child.contained_ = true;
  if (options.hold) {
    child.held_ = true;
    child.held_cwd_ = *options.cwd;
    child.held_ledger_ = options.ledger;
    child.held_mark_ = spare.mark;
    return child;
  }
  child.write_down(options.ledger, spare.mark);
  // The next spare is asked for while this one starts the command: the wake costs this thread nothing then.
  request_spare();
  if (auto started = child.take_start(*options.cwd); !started) return std::unexpected(std::move(started.error()));
  return child;
}

std::expected<void, ProcessError> ChildProcess::take_start(const std::filesystem::path& cwd) {
  if (int e = read_report(report_)) {
    (void)wait();
    return e < 0 ? spawn_failure("chdir", cwd, -e) : spawn_failure("spawn", program_, e);
  }
  return {};
}

std::expected<void, ProcessError> ChildProcess::go() {
  if (!held_) return {};
  held_ = false;
  // A supervisor already gone has its word on the report pipe, or none at all.
  constexpr char kGo = 1;
  (void)write_no_sigpipe(control_.get(), std::string_view(&kGo, 1));
  // Written down while the command starts, as an unheld command's group is; one never let go ran nothing.
  write_down(std::exchange(held_ledger_, nullptr), std::exchange(held_mark_, std::nullopt));
  // A held start asks for the next spare and folder here, where it waits for the command's exec: asked for at
  // the spawn, their making would take the processor from the caller's work beside the readying.
  request_spare();
  want_private_tmp();
  return take_start(held_cwd_);
}

std::expected<ChildProcess, ProcessError> ChildProcess::spawn_cold(const SpawnOptions& options,
                                                                   const std::filesystem::path& program,
                                                                   std::vector<std::string>& env,
                                                                   const ConfinementRuleSet* rules) {
  // A held command goes to its supervisor by a request, which says so.
  const bool by_request = rules != nullptr || options.hold;
  auto passed = passed_copies(options, by_request);
  if (!passed) return spawn_failure("spawn", program, passed.error());
  SpawnPipes pipes;
  if (int e = open_pipes(options, pipes)) return spawn_failure("pipe", program, e);
  SpawnSetup setup;
  int rc = set_attributes(setup.attr());
  if (rc == 0) rc = setup.place_files(options, pipes, *passed);
  if (rc != 0) return spawn_failure("spawn", program, rc);

  // A confined command goes to its supervisor as a spare's does: by a request on the control pipe.
  std::vector<std::string> argv = by_request ? std::vector<std::string>{supervisor_program().filename().string(), "-"}
                                             : argument_vector(options, program);
  std::vector<std::string> supervisor_env;
  const std::filesystem::path started = options.contain ? supervisor_program() : program;
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, started.c_str(), setup.actions(), setup.attr(), pointers_to(argv).data(),
                     pointers_to(by_request ? supervisor_env : env).data());
  if (rc != 0) return spawn_failure("spawn", started, rc);
  if (by_request) {
    // A supervisor that ended at once reports why below.
    const std::vector<std::string> all = rules != nullptr ? all_rules(*rules) : std::vector<std::string>{};
    (void)send_request(pipes.control.write.get(),
                       spare_request({}, std::nullopt, program, command_vector(options), env,
                                     rules != nullptr ? &all : nullptr, passed->size(), 0, options.hold));
  }

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = UniqueFd(open_pidfd(pid));
  child.program_ = program;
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
    child.report_ = std::move(pipes.report.read);
    child.contained_ = true;
    if (options.hold) {
      child.held_ = true;
      child.held_cwd_ = options.cwd.value_or(std::filesystem::path());
      child.held_ledger_ = options.ledger;
      return child;
    }
    // Written down while the supervisor starts the command; a failed start takes the record back.
    child.write_down(options.ledger);
    if (auto begun = child.take_start({}); !begun) return std::unexpected(std::move(begun.error()));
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
      report_(std::move(other.report_)),
      reported_(std::exchange(other.reported_, std::nullopt)),
      reap_owed_(std::exchange(other.reap_owed_, false)),
      ledger_(std::move(other.ledger_)),
      record_(std::exchange(other.record_, std::nullopt)),
      private_tmp_(std::exchange(other.private_tmp_, {})),
      contained_(std::exchange(other.contained_, false)),
      held_(std::exchange(other.held_, false)),
      held_cwd_(std::exchange(other.held_cwd_, {})),
      held_ledger_(std::move(other.held_ledger_)),
      held_mark_(std::exchange(other.held_mark_, std::nullopt)) {}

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
    report_ = std::move(other.report_);
    reported_ = std::exchange(other.reported_, std::nullopt);
    reap_owed_ = std::exchange(other.reap_owed_, false);
    ledger_ = std::move(other.ledger_);
    record_ = std::exchange(other.record_, std::nullopt);
    private_tmp_ = std::exchange(other.private_tmp_, {});
    contained_ = std::exchange(other.contained_, false);
    held_ = std::exchange(other.held_, false);
    held_cwd_ = std::exchange(other.held_cwd_, {});
    held_ledger_ = std::move(other.held_ledger_);
    held_mark_ = std::exchange(other.held_mark_, std::nullopt);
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
  reap_owed(true);
  forget();
  pid_ = 0;
  reaped_.reset();
  report_.reset();
  reported_.reset();
  remove_private_tmp(std::exchange(private_tmp_, {}));
  contained_ = false;
  // One never let go had not asked for the next spare and folder yet.
  if (std::exchange(held_, false)) {
    request_spare();
    want_private_tmp();
  }
  held_ledger_.reset();
  held_mark_.reset();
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
    if (wait_exit(kSupervisorEnd)) {
      end_left_in_group();
      return;
    }
  }
  // The child is not reaped yet, so the group id cannot have passed to another group.
  signal_group(SIGKILL);
}

// A supervisor ends everything below it before it exits; one killed first leaves the rest of its group running,
// its command's children among them. Its group id stays its own until it is reaped.
void ChildProcess::end_left_in_group() const {
  if (!contained_ || pid_ <= 0 || reaped_) return;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ::kill(-pid_, SIGKILL);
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
  if (pid_ <= 0 || reaped_ || reported_) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == pid_;
}

std::expected<ExitStatus, ProcessError> ChildProcess::wait() {
  if (reaped_) return *reaped_;
  if (pid_ <= 0) return spawn_failure("wait", program_, ECHILD);
  if (reported_) {
    reaped_ = ExitStatus::from_wait_status(*reported_);
    reap_owed_ = true;
    reap_owed(false);
    return *reaped_;
  }
  // No word of its end: the supervisor may have been killed before it ended the rest.
  end_left_in_group();
  int status = 0;
  if (wait_retrying(pid_, &status, 0) < 0) return spawn_failure("wait", program_, errno);
  reaped_ = ExitStatus::from_wait_status(status);
  forget();
  return *reaped_;
}

void ChildProcess::take_report() {
  int status = 0;
  if (report_.valid() && ::read(report_.get(), &status, sizeof status) == sizeof status) reported_ = status;
  report_.reset();
}

void ChildProcess::reap_owed(bool block) {
  if (!reap_owed_) return;
  int status = 0;
  // Also done when the supervisor is no longer this program's to reap.
  if (wait_retrying(pid_, &status, block ? 0 : WNOHANG) == 0) return;
  reap_owed_ = false;
  forget();
}

std::expected<ExitStatus, ProcessError> ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (reaped_ || pid_ <= 0) return wait();
  signal_group(SIGTERM);
  // A supervisor that ended has ended everything below it; a plain group may still have members.
  if (!wait_exit(grace) || !control_.valid()) end_everything();
  return wait();
}

}  // namespace vantro::common
