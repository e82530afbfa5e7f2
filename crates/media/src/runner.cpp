// Running one media program under the time limit, the cancellation and the output cap.

#include <cstdio>

#include "vantro/common/child_process.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/media/runner.hpp"
#include "vantro/tool_api/command_reach.hpp"

namespace vantro::media {

using tool_api::ToolError;

std::string status_text(const MediaProcessOutput& output) {
  if (output.signal) return "signal: " + std::to_string(*output.signal);
  if ((output.status & 0x80000000U) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", output.status);
    return std::string("exit code: 0x") + hex;
  }
  return "exit code: " + std::to_string(output.status);
}

std::expected<MediaProcessOutput, ToolError> run_media_process(std::chrono::seconds limit,
                                                               const tool_api::ToolContext& context,
                                                               const std::filesystem::path& program,
                                                               const std::vector<std::string>& args,
                                                               std::vector<int> pass_fds) {
  common::SpawnOptions spawn;
  spawn.program = program;
  spawn.args = args;
  spawn.pass_fds = std::move(pass_fds);
  spawn.cwd = context.cwd;
  spawn.env.inherit = false;
  spawn.confine = tool_api::command_confinement(context);
  common::RunOptions run;
  run.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  run.stop = context.cancel;
  // Nothing is gained by waiting for a media program to tidy up: its output is thrown away.
  run.grace = std::chrono::milliseconds(0);
  // One byte past the cap tells a stream that passed it from one that met it exactly.
  run.capture_limit = kMediaOutputCap + 1;

  auto result = common::run_process(spawn, run);
  if (!result) return std::unexpected(ToolError::io(result.error().code, result.error().message()));
  if (result->end == common::RunEnd::Cancelled) {
    MediaProcessOutput cancelled;
    cancelled.stderr_bytes = "cancelled by user";
    cancelled.status = 1;
    cancelled.interrupted = true;
    return cancelled;
  }
  if (result->end == common::RunEnd::TimedOut) {
    return std::unexpected(ToolError::failed(common::utf8_lossy(program.native()) + " exceeded its " +
                                             std::to_string(limit.count()) + " second time limit"));
  }
  if (result->out.total > kMediaOutputCap || result->err.total > kMediaOutputCap)
    return std::unexpected(ToolError::failed("media process output exceeded the 2 MiB diagnostic limit"));

  MediaProcessOutput output;
  output.stdout_bytes = std::move(result->out.bytes);
  output.stderr_bytes = std::move(result->err.bytes);
  if (auto code = result->status.code()) {
    output.status = static_cast<std::uint32_t>(*code);
  } else {
    output.signal = result->status.signal();
    output.status = 128U + static_cast<std::uint32_t>(output.signal.value_or(0));
  }
  if (!output.stderr_bytes.empty())
    context.emit(tool_api::OutputStream::Stderr, common::utf8_lossy(output.stderr_bytes));
  return output;
}

tool_api::ToolOutput process_failure_output(std::string_view label, const MediaProcessOutput& output) {
  std::string message = std::string(label) + " failed with status " + status_text(output) + "\n" +
                        common::utf8_lossy(output.stderr_bytes);
  if (!output.stdout_bytes.empty()) message += "\nstdout:\n" + common::utf8_lossy(output.stdout_bytes);
  return tool_api::ToolOutput::failed(std::move(message));
}

}  // namespace vantro::media
