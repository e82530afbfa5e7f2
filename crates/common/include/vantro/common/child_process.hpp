#pragma once
// The one way this program starts a child process. Every tool, hook and server start goes through it.
//
// A child is started with posix_spawn from an argument vector (no shell is put in between; running a
// shell is the caller's choice of program), in a process group of its own, with the environment of
// child_env.hpp (this program's minus secrets, plus named variables, PATH additions appended), in the
// given working folder, with stdin on /dev/null unless bytes or a pipe are asked for, and stdout and
// stderr on two pipes. No other descriptor of this program is inherited, save those passed by name.
//
// Two ways to use it:
// - run_process: start, feed stdin, read both pipes without deadlock into captures bounded while
//   reading, stop at the time limit or the stop token (the whole group: TERM, then KILL after the grace
//   period), reap. For hooks and one-shot commands.
// - ChildProcess::spawn and then pump / the raw pipes: for a caller that shows output live, or hands a
//   running child with its open pipes to someone else (a background task, a server connection).
//   ChildProcess is move-only; moving it moves the process, its pipes and the duty to reap it.
//
// A ChildProcess that is destroyed before its child was reaped kills the whole group (SIGKILL) and
// reaps the child, so nothing started here outlives its owner by accident. A group member that made
// itself a new session (setsid) has left the group and is beyond reach, unless the child is contained.
//
// Contained children (SpawnOptions::contain): a small supervisor program is started in the child's place,
// as the leader of the new group; it runs the command in that group and adopts every process the command
// leaves behind (a child subreaper), so that none escapes by setsid or a double fork. Everything below it
// is killed when the command exits, when the group is ended here (terminate, destruction), and when this
// program dies, kill -9 included: the supervisor watches a pipe whose other end only this program holds.
// The command is killed by the kernel should the supervisor itself be killed. The supervisor ends as the
// command did (its exit code, or the same signal), so pid(), pump, wait and terminate read as for a plain
// child. With a ledger, the group is written down while it runs, so that a later start can end what a
// crash of both left (process_ledger.hpp). A contained command with an absolute working folder and stdin
// on /dev/null starts on a supervisor started ahead of it (by a thread of this library, while the command
// before it ran), so that its start waits for one exec and not two; such a command gets the limits and
// scheduling of this program as they were when that supervisor started (its umask as it is at the start).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vantro/common/child_env.hpp"
#include "vantro/common/confinement.hpp"
#include "vantro/common/process_ledger.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::common {

// A failed process operation: what was attempted ("spawn", "chdir", "pipe", "wait", ...), the program,
// and the system's reason.
struct ProcessError {
  std::string operation;
  std::string program;
  std::error_code code;

  // "spawn /usr/bin/x: No such file or directory"
  std::string message() const;
};

// How a child ended: by exiting with a code, or by a signal.
struct ExitStatus {
  enum class Kind : std::uint8_t { Code, Signal };
  Kind kind = Kind::Code;
  // The exit code (0 to 255) or the signal number.
  int value = 0;

  static ExitStatus from_wait_status(int status);
  bool success() const { return kind == Kind::Code && value == 0; }
  std::optional<int> code() const { return kind == Kind::Code ? std::optional(value) : std::nullopt; }
  std::optional<int> signal() const { return kind == Kind::Signal ? std::optional(value) : std::nullopt; }
  // "exit 3" or "signal 9 (Killed)".
  std::string describe() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct SpawnOptions {
  // A name without "/" is looked up on the child's PATH (after the additions); a missing program fails
  // the spawn with ENOENT.
  std::filesystem::path program{};
  // argv[1...]; argv[0] is `program` as given.
  std::vector<std::string> args{};
  // The child's working folder; this program's when unset. A missing folder fails the spawn ("chdir").
  std::optional<std::filesystem::path> cwd{};
  ChildEnvOptions env{};
  // Bytes written to the child's stdin by pump / run_process, which then close it. A child that exits
  // without reading them all is not an error.
  std::optional<std::string> stdin_data{};
  // Instead: stdin is a pipe whose writing end the caller takes (stdin_fd / take_stdin). Writing to it
  // after the child closed its end raises SIGPIPE unless the caller blocks or ignores that signal.
  bool stdin_pipe = false;
  // Track and end every descendant through a supervisor (see "Contained children" above). When the
  // command cannot be started, spawn fails as it does for a plain child.
  bool contain = false;
  // For a contained child: where its group is written down until it is reaped. May be empty.
  std::shared_ptr<ProcessLedger> ledger{};
  // Descriptors of this program the child gets as 3, 4, ... in this order (as /dev/fd/3, ...), for a file
  // this program opened and judged that the child must read rather than find by its path again. Not for
  // a contained child that is not confined (the spawn fails with EINVAL).
  std::vector<int> pass_fds{};
  // Runs the command confined by the kernel (confinement.hpp), as a contained child whatever `contain`
  // says, with its working folder writable and a private temporary folder (as TMPDIR, unless the environment is
  // not inherited). A kernel that
  // refuses the confinement fails the spawn; the caller checks confinement_support() first.
  std::optional<Confinement> confine{};
  // For a contained child: spawn readies everything (the supervisor, the confinement, the command's fork) but
  // the command's own exec, which waits for go(), so that the caller stores what must be stored before the
  // command runs while the start's work goes on. Ended unstarted when the object goes first; its group is
  // written down in the ledger at the go.
  bool hold = false;
};

enum class Stream : std::uint8_t { Stdout = 0, Stderr = 1 };

// Called with each piece read, in the order read, with the stream it came from.
using ChunkFn = std::function<void(Stream, std::string_view)>;

struct PumpOptions {
  // When pump returns Deadline, with the child untouched (still running, pipes open).
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  // When pump returns Stopped, likewise untouched.
  std::stop_token stop{};
  // Largest piece handed to the callback.
  std::size_t chunk_bytes = 8192;
  // Done only once the child has also exited (it may close its pipes and go on running); otherwise
  // Done as soon as both pipes reached their end.
  bool wait_for_exit = true;
};

enum class PumpEnd : std::uint8_t { Done, Deadline, Stopped };

struct SpareSupervisor;

class ChildProcess {
 public:
  // Starts the child. Fails with the operation and errno: "spawn" (program missing, not executable),
  // "chdir" (working folder missing or not a folder), "pipe", "open" (/dev/null).
  [[nodiscard]] static std::expected<ChildProcess, ProcessError> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Unless reaped: SIGKILL to the group, then reap.
  ~ChildProcess();

  // Also the id of its process group. 0 after a move.
  pid_t pid() const { return pid_; }
  // A pidfd of the child, or -1 where the kernel has none.
  int pidfd() const { return pidfd_.get(); }
  // The program as started (after the PATH lookup).
  const std::filesystem::path& program() const { return program_; }

  // The reading ends (non-blocking) and, with stdin_pipe, the writing end; -1 once taken or closed.
  int stdout_fd() const { return out_.get(); }
  int stderr_fd() const { return err_.get(); }
  int stdin_fd() const { return in_.get(); }
  UniqueFd take_stdout() { return std::move(out_); }
  UniqueFd take_stderr() { return std::move(err_); }
  UniqueFd take_stdin() { return std::move(in_); }

  // Reads whichever pipe has data (polling both, so a child filling one pipe never blocks on the other)
  // and writes pending stdin bytes, until both pipes reached their end (and the child exited, see
  // PumpOptions), the deadline passed or the stop was requested. A pipe reaching its end or failing to
  // read is closed. Returns with no read in flight: bytes not yet read stay in the pipes, so the child
  // can be pumped again or handed over whole. Stops early only on a poll failure.
  [[nodiscard]] std::expected<PumpEnd, ProcessError> pump(const PumpOptions& options, const ChunkFn& on_chunk);

  // Lets a held child's command run, and tells how its start went as spawn would ("spawn", "chdir"); nothing
  // to do for one not held. Before pump, wait or terminate.
  [[nodiscard]] std::expected<void, ProcessError> go();

  // True once the child has ended (it is not reaped by asking).
  bool exited() const;
  // Blocks until the child ends and reaps it; a child reaped before gives its status again. A contained
  // command whose end pump read from its supervisor's report gives that at once: nothing below the
  // supervisor is left, and the supervisor, about to end, is reaped (and its record dropped) now if it
  // has ended, else when this object goes.
  [[nodiscard]] std::expected<ExitStatus, ProcessError> wait();
  // Ends the whole group: SIGTERM, up to `grace` for the child to end, SIGKILL to whatever is left of
  // the group (for a contained child, of everything below the supervisor), reap. The group id stays
  // reserved until the reap, so the SIGKILL never reaches a stranger. A child reaped before gives its
  // status again.
  [[nodiscard]] std::expected<ExitStatus, ProcessError> terminate(std::chrono::milliseconds grace);
  // Sends a signal to every process of the group (a contained child's supervisor passes it on to the
  // processes that left the group); nothing once the child is reaped.
  void signal_group(int signal) const;

 private:
  ChildProcess() = default;
  void reset();
  // `rules`: the confinement's, or none for a command that is not confined.
  [[nodiscard]] static std::expected<ChildProcess, ProcessError> start(const SpawnOptions& options,
                                                                       const ConfinementRuleSet* rules);
  [[nodiscard]] static std::expected<ChildProcess, ProcessError> spawn_cold(const SpawnOptions& options,
                                                                            const std::filesystem::path& program,
                                                                            std::vector<std::string>& env,
                                                                            const ConfinementRuleSet* rules);
  // Nothing when the spare is gone and the command is still to be started.
  [[nodiscard]] static std::optional<std::expected<ChildProcess, ProcessError>> spawn_on_spare(
      SpareSupervisor& spare, const SpawnOptions& options, mode_t mask, const std::filesystem::path& program,
      std::vector<std::string>& env, const ConfinementRuleSet* rules);
  // With the group's mark when it was taken before.
  void write_down(const std::shared_ptr<ProcessLedger>& ledger, std::optional<ProcessGroupMark> mark = std::nullopt);
  // Drops the ledger record and the control pipe: the child is reaped, or moved out.
  void forget();
  // The supervisor's word on the command's start; a spare tells a failed change into `cwd` as a negated errno.
  [[nodiscard]] std::expected<void, ProcessError> take_start(const std::filesystem::path& cwd);
  // Takes the supervisor's word on the command's end, if one came whole; the pipe is closed either way.
  void take_report();
  // Reaps a supervisor whose report was taken for its end, waiting for it only when `block`.
  void reap_owed(bool block);
  // SIGKILL to the group, or a contained child's supervisor told to kill everything.
  void end_everything();
  // Once a contained child's supervisor has exited, and before it is reaped: SIGKILL to what is left of its group.
  void end_left_in_group() const;
  // True once the child has ended, within `limit`.
  bool wait_exit(std::chrono::milliseconds limit) const;

  pid_t pid_ = 0;
  UniqueFd pidfd_;
  UniqueFd out_;
  UniqueFd err_;
  UniqueFd in_;
  std::string stdin_pending_;
  std::filesystem::path program_;
  std::optional<ExitStatus> reaped_;
  // A contained child's: the writing end of the supervisor's control pipe, and the ledger record.
  UniqueFd control_;
  // A contained child's supervisor tells on this pipe how the command ended, once nothing below it is left
  // and just ahead of its own end, which is then not waited for: `reap_owed_` while it is still to be reaped.
  UniqueFd report_;
  std::optional<int> reported_;
  bool reap_owed_ = false;
  std::shared_ptr<ProcessLedger> ledger_;
  std::optional<std::int64_t> record_;
  // A confined child's TMPDIR, removed once nothing of the child is left.
  std::filesystem::path private_tmp_;
  bool contained_ = false;
  // Held until go(), with the working folder its start failure would name and the ledger its group is written
  // to at the go.
  bool held_ = false;
  std::filesystem::path held_cwd_;
  std::shared_ptr<ProcessLedger> held_ledger_;
  std::optional<ProcessGroupMark> held_mark_;
};

struct RunOptions {
  // Counted from the start; unset means no limit.
  std::optional<std::chrono::milliseconds> timeout{};
  std::stop_token stop{};
  // Between SIGTERM and SIGKILL.
  std::chrono::milliseconds grace{2000};
  // Bytes kept per stream; the rest is read, counted and dropped.
  std::size_t capture_limit = std::size_t{1} << 20;
};

// The first bytes of one stream and how many there were.
struct Capture {
  std::string bytes;
  std::uint64_t total = 0;
  bool truncated() const { return total > bytes.size(); }
};

enum class RunEnd : std::uint8_t { Exited, TimedOut, Cancelled };

struct RunResult {
  RunEnd end = RunEnd::Exited;
  // After a timeout or a cancellation, how the killed child ended.
  ExitStatus status;
  Capture out;
  Capture err;
};

// Starts, pumps with bounded captures, ends the group at the time limit or the stop, reaps. Fails only
// when the child cannot be started (see spawn) or waited for.
[[nodiscard]] std::expected<RunResult, ProcessError> run_process(const SpawnOptions& options,
                                                                 const RunOptions& run = {});

// Removes this process's private temporary folders of confined children now, for an exit that runs no exit
// handlers (`_exit`); an ordinary exit does it by itself. Nothing may be started after it.
void remove_private_tmp_folders();

}  // namespace vantro::common
