#pragma once
// The shared services a tool call may find in its context. Each is an interface whose operations are
// those its tools call; a run that lacks one leaves the handle empty.

#include <cstdint>
#include <string_view>

namespace vantro::tools {

// The stream named in a live-output event: one byte on the wire.
enum class OutputStream : std::uint8_t { Stdout = 0, Stderr = 1, Progress = 2 };

// Live output of one call. What a tool emits is feedback only; its result is what execute returns.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void emit(OutputStream stream, std::string_view text) const = 0;
};

// Starts sub-agents (create_agent).
class AgentSpawner {
 public:
  virtual ~AgentSpawner() = default;
};

// Background tasks of the session (task tools, background agents and shell commands): task_runtime.hpp.
class TaskRuntime;

// Loads skills for the skill tool.
class SkillLoader {
 public:
  virtual ~SkillLoader() = default;
};

// Creates, enters and leaves per-session Git worktrees.
class WorktreeHost {
 public:
  virtual ~WorktreeHost() = default;
};

class InteractionHandle;

}  // namespace vantro::tools
