#pragma once
// The two ways a started shell command continues: waited for in the foreground, or handed to the task
// runtime. Private to the shell tool.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "vantro/common/child_process.hpp"
#include "vantro/shell/shell_backend.hpp"
#include "vantro/shell/shell_tool.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::shell {

// One started command.
struct ShellRun {
  const tool_api::ToolContext& context;
  const ShellBackend& backend;
  std::string_view command;
  std::filesystem::path cwd;
  // The foreground time limit.
  std::chrono::milliseconds limit;
};

// The bytes of a hand-over that were read but not shown: the start of a character cut by the last read.
struct PendingBytes {
  std::string out;
  std::string err;
};

// Hands the running child to the task runtime, or ends it when there is none.
tool_api::ToolResult start_background(const ShellRun& run, common::ChildProcess process, std::string preface,
                                      PendingBytes pending, std::string_view reason);

// Waits for the command: output live and captured, the time limit, cancellation, promotion.
tool_api::ToolResult run_foreground(const ShellRun& run, common::ChildProcess process, const ShellTimings& timings);

}  // namespace vantro::shell
