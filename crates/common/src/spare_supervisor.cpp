// Spare supervisors: a contained command's start waits for two execs, its supervisor's and its own. A
// supervisor started ahead (`vantro_supervisor -`, while the previous command runs) leaves only the second on
// the way: it waits on its control pipe for the command, which it is sent whole, and goes on as a supervisor
// started with it would. Idle, it has nothing below it, and the end of its control pipe (this program's exit
// or death) ends it.
#include "spare_supervisor.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "fork_pause.hpp"
#include "spawn_steps.hpp"
#include "supervisor.hpp"

namespace vantro::common {

namespace {

struct SpareSlot {
  std::mutex mutex;
  std::optional<SpareSupervisor> spare;
  std::condition_variable filled;
  // A spare is wanted of the thread that starts them.
  bool wanted = false;
  std::condition_variable wake;
  ForkPause pause;
};

// Never destroyed: a spare left at exit ends with the end of its control pipe. A fork waits for the thread to be
// idle in every build: its work is short, and holds the confinement cache's lock.
SpareSlot& spare_slot() {
  static auto* slot = [] {
    auto* made = new SpareSlot;
    hold_across_forks<spare_slot, true>();
    return made;
  }();
  return *slot;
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
  // Done here, so that a command's start does not.
  set_nonblocking(pipes.out.read.get());
  set_nonblocking(pipes.err.read.get());
  return SpareSupervisor{pid,
                         ::getpid(),
                         UniqueFd(open_pidfd(pid)),
                         std::move(pipes.out.read),
                         std::move(pipes.err.read),
                         std::move(pipes.control.write),
                         std::move(pipes.report.read),
                         mark_own_group(pid)};
}

// Each text up to its first NUL, as exec would take it, and a NUL after it.
void append_text(std::string& to, const std::string& text) {
  to.append(text.c_str());
  to.push_back('\0');
}

// The shared rules of the latest confinement, given to a spare while it waits: a confined command's start
// then sends only its own few.
void preload(SpareSupervisor& spare) {
  const std::optional<SharedConfinementRules> shared = latest_shared_rules();
  if (!shared) return;
  std::string texts;
  for (const std::string& rule : *shared->rules) append_text(texts, rule);
  const std::uint32_t head[7] = {static_cast<std::uint32_t>(texts.size()),
                                 0,
                                 0,
                                 0,
                                 static_cast<std::uint32_t>(shared->rules->size()),
                                 0,
                                 shared->number};
  if (send_request(spare, std::string(reinterpret_cast<const char*>(head), sizeof head) + texts))
    spare.preloaded = shared->number;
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
  preload(*fresh);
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
      slot.pause.end_work();
      slot.wake.wait(lock, [&] { return slot.pause.may_work() && slot.wanted; });
      slot.wanted = false;
      slot.pause.begin_work();
    }
    refill_spare();
  }
}

// Spares only save time: with no thread to be had, commands start without them.
bool start_spare_thread() {
  SpareSlot& slot = spare_slot();
  const std::lock_guard lock(slot.mutex);
  // Busy from the start: a fork waits for the thread's own start too.
  slot.pause.begin_work();
  try {
    std::thread(start_spares).detach();
    return true;
  } catch (const std::exception&) {
    slot.pause.end_work();
    return false;
  }
}

}  // namespace

void discard(SpareSupervisor& spare) {
  spare.control.reset();
  if (spare.owner != ::getpid()) return;
  int status = 0;
  wait_retrying(spare.pid, &status, 0);
}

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

std::string spare_request(const std::filesystem::path& cwd, std::optional<mode_t> mask,
                          const std::filesystem::path& program, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, const std::vector<std::string>* rules,
                          std::size_t passed, std::uint32_t base, bool held) {
  constexpr std::uint32_t kKeepUmask = 1u << 31;
  constexpr std::uint32_t kHeld = 1u << 30;
  std::string texts;
  append_text(texts, cwd.native());
  append_text(texts, program.native());
  for (const std::string& arg : argv) append_text(texts, arg);
  for (const std::string& entry : env) append_text(texts, entry);
  if (rules != nullptr) {
    for (const std::string& rule : *rules) append_text(texts, rule);
  }
  const std::uint32_t head[7] = {static_cast<std::uint32_t>(texts.size()),
                                 static_cast<std::uint32_t>(argv.size()),
                                 static_cast<std::uint32_t>(env.size()),
                                 (mask ? static_cast<std::uint32_t>(*mask) : kKeepUmask) | (held ? kHeld : 0),
                                 static_cast<std::uint32_t>(rules != nullptr ? rules->size() : 0),
                                 static_cast<std::uint32_t>(passed),
                                 base};
  std::string request(reinterpret_cast<const char*>(head), sizeof head);
  return request + texts;
}

bool send_request(const SpareSupervisor& spare, std::string_view request) {
  return send_request(spare.control.get(), request);
}

bool send_request(int control, std::string_view request) {
  while (!request.empty()) {
    const ssize_t put = write_no_sigpipe(control, request);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    request.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

pid_t wait_for_spare() {
  request_spare();
  SpareSlot& slot = spare_slot();
  std::unique_lock lock(slot.mutex);
  slot.filled.wait(lock, [&] { return slot.spare.has_value(); });
  return slot.spare->pid;
}

}  // namespace vantro::common
