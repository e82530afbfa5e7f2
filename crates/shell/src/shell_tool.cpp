// The shell tool: its definition, the checks before a command starts, and the start itself.
#include "vantro/shell/shell_tool.hpp"

#include <fmt/format.h>

#include "shell_steps.hpp"
#include "vantro/tool_api/args/shell.hpp"
#include "vantro/shell/command_classify.hpp"
#include "vantro/shell/limits.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/command_reach.hpp"
#include "vantro/tool_api/start_gate.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::shell {
namespace {

using std::chrono::milliseconds;
constexpr std::uint64_t kDefaultTimeoutMs = 30000;

bool detaches(std::string_view command) { return command.ends_with('&') && !command.ends_with("&&"); }

std::string start_failure(const ShellBackend& backend, const common::ProcessError& error) {
  // A missing working folder would otherwise read like a missing shell.
  std::string reason =
      error.operation == "chdir" ? fmt::format("{}: {}", error.program, error.code.message()) : error.code.message();
  return fmt::format("cannot run {} ({}): {}", backend.label, backend.program.string(), reason);
}

}  // namespace

ShellTool::ShellTool(ShellBackend backend, ShellTimings timings)
    : BuiltinTool("shell"), backend_(std::move(backend)), timings_(timings) {}

tool_api::ToolDefinition ShellTool::definition() const {
  using codec::JsonDocument;
  JsonDocument required = JsonDocument::array();
  required.push_back("command");
  JsonDocument properties = JsonDocument::object({
      {"command", JsonDocument::object({
                      {"type", "string"},
                      {"minLength", 1},
                      {"description", fmt::format("A {} command, executed by {}", backend_.family, backend_.label)},
                  })},
      {"description", JsonDocument::object({
                          {"type", "string"},
                          {"description", "One sentence shown to the user when asking for permission"},
                      })},
      {"path", JsonDocument::object({
                   {"type", "string"},
                   {"description", "Directory to run in; defaults to the working directory"},
               })},
      {"timeout_ms", JsonDocument::object({
                         {"type", "integer"},
                         {"minimum", 1000},
                         {"maximum", kMaxTimeoutMs},
                         {"description", fmt::format("Default {}, maximum {}", kDefaultTimeoutMs, kMaxTimeoutMs)},
                     })},
      {"background", JsonDocument::object({
                         {"type", "boolean"},
                         {"default", false},
                         {"description", "Start as a durable background task and return its task id immediately"},
                     })},
  });
  return tool_api::ToolDefinition{
      "shell",
      fmt::format(
          "Run a {} command with {}. Terminating commands return status, stdout and stderr; servers, watchers, "
          "explicitly backgrounded commands, and foreground commands still running after {}s become durable "
          "background tasks. Default foreground timeout {}s, maximum {}s. Do not poll background tasks: when one "
          "finishes, its completion notification \u2014 including an output preview \u2014 arrives automatically. "
          "When a background task comes from a command that terminates (compile, test), the turn waits up to the "
          "configured budget for it before ending, so the result can land in the same reply; servers and watchers "
          "are never waited on. Filter large output at the source. Prefer the file tools for filesystem changes "
          "because they report the changed paths.",
          backend_.family, backend_.label, 60, 30, 60),
      JsonDocument::object({
          {"type", "object"},
          {"properties", std::move(properties)},
          {"required", std::move(required)},
          {"additionalProperties", false},
      }),
  };
}

tool_api::ToolResult ShellTool::execute(const tool_api::ToolContext& context, std::string_view arguments) const {
  auto args = tool_api::parse_tool_args<tool_api::shell::Args>(arguments);
  if (!args) return std::unexpected(std::move(args.error()));
  const std::string_view command = common::trim_unicode_white_space(args->command);
  if (command.empty()) return tool_api::ToolOutput::failed_text("command is required");
  // The shell would get the command only up to a NUL: not the command the permission policy judged.
  if (command.find('\0') != std::string_view::npos)
    return tool_api::ToolOutput::failed_text("command must not contain a NUL character");
  if (args->path)
    if (auto checked = tool_api::check_path_text("path", *args->path); !checked)
      return std::unexpected(std::move(checked.error()));
  if (detaches(command)) {
    return tool_api::ToolOutput::failed_text(
        "Do not append `&` to detach a process from vantro; use background: true so the process gets a task id, "
        "durable output, and can be stopped.");
  }
  const std::optional<std::string_view> server = server_reason(command);
  if (server && !context.tasks) {
    return tool_api::ToolOutput::failed(fmt::format(
        "{} looks like it never exits ({}). shell waits for the command to finish and this deployment has no "
        "background task runtime. Ask the user to run it in their own terminal, or run a one-shot equivalent.",
        command, *server));
  }
  const ShellRun run{
      context,
      backend_,
      command,
      args->path ? tool_api::resolve_tool_path(context, *args->path) : context.cwd,
      milliseconds(std::min(args->timeout_ms.value_or(kDefaultTimeoutMs), kMaxTimeoutMs)),
  };

  common::SpawnOptions spawn{.program = backend_.program};
  for (std::string_view arg : backend_.args) spawn.args.emplace_back(arg);
  spawn.args.emplace_back(command);
  spawn.cwd = run.cwd;
  spawn.env.path_additions = context.path_dirs;
  // Nothing the command starts outlives it, this program included.
  spawn.contain = true;
  spawn.confine = tool_api::command_confinement(context);
  spawn.ledger = context.processes;
  // Readied on its supervisor while the call's start is stored; one whose start was not stored ends unrun.
  spawn.hold = context.start_gate != nullptr;
  auto process = common::ChildProcess::spawn(spawn);
  if (!process) return tool_api::ToolOutput::failed(start_failure(backend_, process.error()));
  if (context.start_gate) {
    if (!context.start_gate->pass()) return tool_api::ToolOutput::failed_text("the command was not started");
    // A stop asked for while the start was stored came before anything of the command ran.
    if (context.cancel.stop_requested())
      return tool_api::ToolOutput::cancelled_text("`shell` was not run: the turn was stopped before it started");
    if (auto begun = process->go(); !begun) return tool_api::ToolOutput::failed(start_failure(backend_, begun.error()));
  }

  if (args->background) {
    return start_background(run, std::move(*process), {}, {}, "background was requested");
  }
  if (server) return start_background(run, std::move(*process), {}, {}, *server);
  return run_foreground(run, std::move(*process), timings_);
}

}  // namespace vantro::shell
