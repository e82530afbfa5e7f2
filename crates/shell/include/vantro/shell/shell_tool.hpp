#pragma once
// The `shell` tool: runs one command line through the chosen shell, in the foreground under a time
// limit (30 s by default, 60 s at most), or hands it to the task runtime as a durable background task
// (asked for, recognised as a server or watcher, or still running at 60 s when a runtime is there).
//
// The command runs in a process group of its own with this program's environment minus secrets and
// the context's program folders appended to PATH; stdin is /dev/null. It is a contained child
// (common/child_process.hpp): when it exits, at a time limit, a cancellation or an abandoned call (TERM,
// then KILL), and when this program dies, every process it started ends with it, also one that left the
// group; the context's ledger has its group while it runs. Output is decoded as one UTF-8 stream per
// pipe, shown live, kept head and tail for the result text, and written to a temporary file that is
// stored as the call's output object (output_spool.hpp: the first and last 8 MiB of a larger output), so
// a command printing gigabytes costs neither memory nor disk.
//
// What execute returns: a ToolOutput with outcome ok (exit 0), failed (any other exit, a signal, a
// refused or unstartable command, no task runtime for a background start), timed out or cancelled;
// ToolError InvalidArguments for unreadable arguments, Failed when the task runtime refuses a
// hand-over, Objects/Io when the output cannot be stored.

#include <chrono>
#include <memory>

#include "vantro/shell/shell_backend.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::shell {

// The fixed times of a run; tests shorten them.
struct ShellTimings {
  // A foreground command still running then becomes a background task (only with a task runtime).
  std::chrono::milliseconds promote_after{60000};
  // With a task runtime and a time limit of 60 s or more, the limit is this instead.
  std::chrono::milliseconds runtime_deadline{61000};
  // Between TERM and KILL when the group is ended.
  std::chrono::milliseconds kill_grace{2000};
};

class ShellTool final : public tool_api::BuiltinTool {
 public:
  explicit ShellTool(ShellBackend backend, ShellTimings timings = {});

  const ShellBackend& backend() const { return backend_; }
  tool_api::ToolDefinition definition() const override;
  bool starts_held() const override { return true; }
  [[nodiscard]] tool_api::ToolResult execute(const tool_api::ToolContext& context,
                                             std::string_view arguments) const override;

 private:
  ShellBackend backend_;
  ShellTimings timings_;
};

}  // namespace vantro::shell
