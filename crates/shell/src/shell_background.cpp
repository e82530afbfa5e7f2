// Handing a running shell command to the task runtime as a durable background task.
#include <fmt/format.h>

#include "shell_steps.hpp"
#include "vantro/shell/command_classify.hpp"
#include "vantro/tool_api/task_runtime.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::shell {

tool_api::ToolResult start_background(const ShellRun& run, common::ChildProcess process, std::string preface,
                                      PendingBytes pending, std::string_view reason) {
  const tool_api::ToolContext& context = run.context;
  if (!context.tasks) {
    // Ending it is all that is left to do; how it ended does not matter.
    (void)process.terminate(std::chrono::milliseconds(0));
    return tool_api::ToolOutput::failed_text(
        "background was requested, but this deployment has no background task runtime");
  }
  tool_api::ProcessTaskRequest request;
  request.spec.program = run.backend.program.string();
  for (std::string_view arg : run.backend.args) request.spec.args.emplace_back(arg);
  request.spec.args.emplace_back(run.command);
  request.spec.cwd = run.cwd.string();
  request.call_id = context.call_id;
  request.cancel = context.cancel;
  request.session_id = context.session_id;
  request.turn_id = context.turn_id;
  request.turn_scoped = !server_reason(run.command).has_value();
  tool_api::ProcessHandoff handoff{std::move(process), std::move(preface), std::move(pending.out),
                                   std::move(pending.err)};
  auto task = context.tasks->start_process(std::move(request), std::move(handoff));
  if (!task) return std::unexpected(tool_api::ToolError::failed(std::move(task.error())));
  return tool_api::ToolOutput::from_string(fmt::format(
      "Command started as background task {} because {}. Its completion notification \u2014 including an output "
      "preview \u2014 arrives automatically; keep working and do not poll. Use task_stop to stop it.",
      *task, reason));
}

}  // namespace vantro::shell
