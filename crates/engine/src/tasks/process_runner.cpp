// A process task's runner: claims the task, copies both pipes into the spool file, honours a stop until
// the process has exited (also after it closed its pipes), stores the spool and records the final state.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

#include "task_hub.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/common/utf8_stream.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine::tasks {
namespace {

using task::TaskState;
constexpr auto kGrace = std::chrono::milliseconds(2000);
constexpr std::size_t kChunkBytes = 8192;

std::uint64_t chars_of(std::string_view bytes) { return common::char_count(common::utf8_lossy(bytes)); }

// The characters of two streams read in pieces: one cut between two reads counts once.
class CharTally {
 public:
  void add(common::Stream stream, std::string_view chunk) {
    chars_ += common::char_count(streams_[stream == common::Stream::Stdout ? 0 : 1].decode(chunk));
  }
  void add_text(std::string_view text) { chars_ += chars_of(text); }
  // What never got finished counts as the replacement it will be shown as.
  std::uint64_t total() const { return chars_ + chars_of(streams_[0].pending()) + chars_of(streams_[1].pending()); }

 private:
  common::Utf8StreamDecoder streams_[2];
  std::uint64_t chars_ = 0;
};

// A killed process reports 128 + the signal, as shells do, so every ending has an exit code.
std::int32_t exit_code_of(const common::ExitStatus& status) {
  if (auto code = status.code()) return *code;
  return 128 + status.value;
}

struct Outcome {
  bool stopped = false;
  std::uint64_t spooled = 0;  // bytes written to the spool, the truncation note included
  std::optional<std::string> persist_error;
  std::optional<std::string> wait_error;
  std::optional<common::ExitStatus> exit;
  CharTally chars;
};

std::string truncation_note(std::uint64_t limit) {
  return "\n[output truncated: the task wrote more than " + std::to_string(limit) +
         " bytes; the rest was counted but not kept]\n";
}

// Writes what still fits under the limit; the first chunk that does not fit is cut and followed by the note.
std::error_code spool_chunk(int spool, std::string_view chunk, std::uint64_t limit, Outcome& out) {
  if (out.spooled > limit) return {};
  const std::uint64_t room = limit - out.spooled;
  if (chunk.size() <= room) {
    out.spooled += chunk.size();
    return common::write_all(spool, chunk);
  }
  const std::string cut = std::string(chunk.substr(0, room)) + truncation_note(limit);
  out.spooled = limit + 1;
  return common::write_all(spool, cut);
}

// Pumps the pipes into the spool until the process has exited, the stop was asked or a write failed.
void copy_output(common::ChildProcess& child, int spool, std::uint64_t limit, std::stop_token stop, Outcome& out) {
  std::stop_source local;
  std::stop_callback forward(stop, [&local] { local.request_stop(); });
  common::PumpOptions options;
  options.stop = local.get_token();
  options.chunk_bytes = kChunkBytes;
  options.wait_for_exit = true;
  auto pumped = child.pump(options, [&](common::Stream stream, std::string_view chunk) {
    if (out.persist_error) return;
    out.chars.add(stream, chunk);
    if (auto ec = spool_chunk(spool, chunk, limit, out)) {
      out.persist_error = ec.message();
      local.request_stop();
    }
  });
  out.stopped = stop.stop_requested();
  const bool end_it = out.stopped || out.persist_error || !pumped;
  auto status = end_it ? child.terminate(kGrace) : child.wait();
  if (!pumped) out.wait_error = pumped.error().message();
  if (status) out.exit = *status;
  else if (!out.wait_error) out.wait_error = status.error().message();
}

// The final state, message and result of a run that got as far as the output loop.
void record(TaskHub& hub, const task::TaskId& id, const Outcome& out, std::optional<objects::ObjectId> object) {
  task::ProcessResult result;
  if (out.exit) result.exit_code = exit_code_of(*out.exit);
  result.output_object_id = std::move(object);
  result.output_chars = out.chars.total();
  TaskState to = TaskState::succeeded;
  std::optional<std::string> message;
  if (out.stopped && hub.closing()) {
    to = TaskState::interrupted;
    message = std::string(kInterruptedText);
  } else if (out.stopped) {
    to = TaskState::cancelled;
    message = "stopped by request";
  } else if (out.persist_error) {
    to = TaskState::failed;
    message = out.persist_error;
  } else if (out.wait_error || !result.exit_code) {
    to = TaskState::failed;
    message = "could not wait for process: " + out.wait_error.value_or("no exit status");
  } else if (*result.exit_code != 0) {
    to = TaskState::failed;
    message = "process exited with code " + std::to_string(*result.exit_code);
  }
  (void)hub.finish(id, TaskState::running, to, task::TaskResult{result}, message);
}

}  // namespace

void run_process_task(TaskHub& hub, task::TaskId id, tool_api::ProcessHandoff handoff, std::stop_token stop) {
  common::ChildProcess& child = handoff.process;
  if (stop.stop_requested()) {
    (void)child.terminate(kGrace);
    const bool closing = hub.closing();
    (void)hub.finish(id, TaskState::queued, closing ? TaskState::interrupted : TaskState::cancelled, std::nullopt,
                     closing ? std::string(kInterruptedText) : std::string("stopped before the task started"));
    return;
  }
  if (auto claimed = hub.db().task_transition(id, TaskState::queued, TaskState::running, std::nullopt, std::nullopt);
      !claimed) {
    (void)child.terminate(kGrace);
    const std::string text = "could not claim task: " + claimed.error().message();
    telemetry::log(telemetry::Level::error, kTaskLogTarget, text, {{"task_id", id.to_string()}});
    // A task left queued would count against the limit until the next start.
    (void)hub.finish(id, TaskState::queued, TaskState::failed, std::nullopt, text);
    return;
  }
  const auto path = hub.spool_path(id);
  common::UniqueFd spool(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Outcome out;
  const std::string initial = handoff.preface + handoff.pending_stdout + handoff.pending_stderr;
  out.chars.add_text(handoff.preface);
  out.chars.add(common::Stream::Stdout, handoff.pending_stdout);
  out.chars.add(common::Stream::Stderr, handoff.pending_stderr);
  std::error_code early;
  if (!spool.valid()) early = std::error_code(errno, std::generic_category());
  else if (!initial.empty()) early = spool_chunk(spool.get(), initial, hub.spool_limit(), out);
  if (early) {
    (void)child.terminate(kGrace);
    (void)hub.finish(id, TaskState::running, TaskState::failed, std::nullopt,
                     "cannot persist process output: " + early.message());
    return;
  }
  copy_output(child, spool.get(), hub.spool_limit(), stop, out);
  spool.reset();
  std::optional<objects::ObjectId> object;
  if (out.chars.total() > 0) {
    auto stored = hub.objects().put_stream(path);
    if (stored) object = *stored;
    else out.persist_error = "cannot store process output: " + stored.error().message();
  }
  record(hub, id, out, std::move(object));
}

}  // namespace vantro::engine::tasks
