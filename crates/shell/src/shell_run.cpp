// Waiting for a foreground shell command: live output, head-and-tail captures, the output spooled to a
// file (its start and its end once it is large) and stored, the time limit, cancellation and promotion to
// the background.
#include <fmt/format.h>

#include "shell_steps.hpp"
#include "vantro/common/utf8_stream.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/shell/command_classify.hpp"
#include "vantro/shell/output_capture.hpp"
#include "vantro/shell/output_spool.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::shell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPromotionSeconds = 60;

// One pipe's decoder and capture.
struct StreamState {
  tool_api::OutputStream sink;
  OutputCapture capture;
  common::Utf8StreamDecoder decoder;
};

enum class EndState { Running, TimedOut, Cancelled };

std::string status_text(EndState end, std::chrono::milliseconds limit,
                        const std::expected<common::ExitStatus, common::ProcessError>& status) {
  if (end == EndState::TimedOut) return fmt::format("timed out after {}ms and was killed", limit.count());
  if (end == EndState::Cancelled) return "interrupted";
  if (!status) return "could not be waited for: " + status.error().code.message();
  if (auto code = status->code()) return fmt::format("exit {}", static_cast<std::int32_t>(*code));
  return status->describe();
}

std::string timeout_advice(std::chrono::milliseconds limit) {
  std::string text =
      "--- what to do about the timeout ---\n- If it was meant to keep running, retry with background: true so it "
      "gets a task id, durable output, and can be stopped.\n";
  text += limit >= std::chrono::milliseconds(kMaxTimeoutMs)
              ? "- This already ran at the maximum shell allows, so a larger timeout is not available. Use background: "
                "true for a genuinely slow build or install.\n"
              : "- If it is a slow build, test or install that does finish, retry with a larger timeout_ms.\n";
  text += "- If it was waiting for input, it will never get any here.";
  return text;
}

// Stores the spooled output as the call's output object and attaches its card.
std::expected<void, tool_api::ToolError> store_spool(const tool_api::ToolContext& context, OutputSpool& spool,
                                                     tool_api::ToolOutput& output) {
  auto finished = spool.finish();
  if (!finished) return std::unexpected(tool_api::ToolError::io(finished.error(), "cannot spool the command's output"));
  if (!context.objects)
    return std::unexpected(tool_api::ToolError(objects::ObjectError::io_text("no object store in this run")));
  const auto* text = std::get_if<std::string>(&*finished);
  auto id =
      text ? context.objects->put(*text) : context.objects->put_stream(std::get<std::filesystem::path>(*finished));
  if (!id) return std::unexpected(tool_api::ToolError(std::move(id.error())));
  const bool cut = spool.chars() > context.max_result_chars;
  output.displays.push_back(
      transcript::ToolDisplay(transcript::tool_display::Output{id->to_string(), spool.chars(), cut}));
  output.objects.push_back(tool_api::ObjectRef{*id, std::nullopt, transcript::ObjectRole::Output});
  return {};
}

}  // namespace

tool_api::ToolResult run_foreground(const ShellRun& run, common::ChildProcess process, const ShellTimings& timings) {
  const tool_api::ToolContext& context = run.context;
  const auto start = Clock::now();
  const bool has_runtime = context.tasks != nullptr;
  const auto deadline =
      start +
      (has_runtime && run.limit >= std::chrono::milliseconds(kMaxTimeoutMs) ? timings.runtime_deadline : run.limit);
  std::optional<Clock::time_point> promote_at;
  if (has_runtime) promote_at = start + timings.promote_after;

  StreamState out{tool_api::OutputStream::Stdout, OutputCapture(kStdoutHeadChars, kStdoutTailChars), {}};
  StreamState err{tool_api::OutputStream::Stderr, OutputCapture(kStderrHeadChars, kStderrTailChars), {}};
  OutputSpool spool;
  auto take = [&](StreamState& stream, const std::string& text) {
    if (text.empty()) return;
    context.emit(stream.sink, text);
    spool.append(text);
    stream.capture.push(text);
  };
  auto on_chunk = [&](common::Stream which, std::string_view bytes) {
    StreamState& stream = which == common::Stream::Stdout ? out : err;
    take(stream, stream.decoder.decode(bytes));
  };

  EndState end = EndState::Running;
  while (end == EndState::Running) {
    const auto until = promote_at ? std::min(*promote_at, deadline) : deadline;
    auto pumped = process.pump(common::PumpOptions{until, context.cancel, 8192, true}, on_chunk);
    if (!pumped)
      return std::unexpected(
          tool_api::ToolError::failed("cannot read the command's output: " + pumped.error().message()));
    if (*pumped == common::PumpEnd::Done) break;
    if (*pumped == common::PumpEnd::Stopped) {
      end = EndState::Cancelled;
    } else if (promote_at && *promote_at <= deadline && Clock::now() >= *promote_at) {
      std::string preface = promotion_preface(run.command, run.cwd, out.capture, err.capture);
      PendingBytes pending{out.decoder.take_pending(), err.decoder.take_pending()};
      return start_background(run, std::move(process), std::move(preface), std::move(pending),
                              fmt::format("it was still running after {} seconds", kPromotionSeconds));
    } else {
      end = EndState::TimedOut;
    }
  }
  const auto status = end == EndState::Running ? process.wait() : process.terminate(timings.kill_grace);
  take(out, out.decoder.finish());
  take(err, err.decoder.finish());

  const std::optional<std::int32_t> code = end == EndState::Running && status && status->code()
                                               ? std::optional<std::int32_t>(*status->code())
                                               : std::nullopt;
  std::string text = fmt::format("command: {}\ncwd: {}\nstatus: {}\n", command_summary(run.command), run.cwd.string(),
                                 status_text(end, run.limit, status));
  if (const std::uint64_t omitted = out.capture.omitted() + err.capture.omitted(); omitted > 0) {
    text += fmt::format("[{} characters omitted from the middle; head and tail kept]\n", omitted);
  }
  const std::string rendered = out.capture.render();
  text += rendered.empty() ? "\n--- stdout (empty) ---\n"
                           : fmt::format("\n--- stdout ({} chars) ---\n{}\n", out.capture.total_chars(), rendered);
  if (err.capture.total_chars() > 0) {
    text += fmt::format("\n--- stderr ({} chars) ---\n{}\n", err.capture.total_chars(), err.capture.render());
  }
  if (end == EndState::TimedOut) text += '\n' + timeout_advice(run.limit);
  if (auto advice = missing_program_advice(code, err.capture, run.command)) text += "\n" + *advice;
  if (auto advice = worktree_advice(code == 0, run.command)) text.append("\n").append(*advice);

  tool_api::ToolOutput output = tool_api::ToolOutput::from_string(std::move(text));
  if (end == EndState::Cancelled) {
    output.outcome = transcript::ToolOutcome::Cancelled;
  } else if (end == EndState::TimedOut) {
    output.outcome = transcript::ToolOutcome::TimedOut;
  } else if (code != 0) {
    output.outcome = transcript::ToolOutcome::Failed;
  }
  if (!spool.empty()) {
    if (auto stored = store_spool(context, spool, output); !stored) return std::unexpected(std::move(stored.error()));
  }
  output.ends_after_result = std::make_shared<common::ChildProcess>(std::move(process));
  return output;
}

}  // namespace vantro::shell
