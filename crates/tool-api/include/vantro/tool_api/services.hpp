#pragma once
// The shared services a tool call may find in its context. Each is an interface whose operations are
// those its tools call; a run that lacks one leaves the handle empty.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/tool_api/agent_link.hpp"

namespace vantro::tool_api {

// The stream named in a live-output event: one byte on the wire.
enum class OutputStream : std::uint8_t { Stdout = 0, Stderr = 1, Progress = 2 };

// Live output of one call. What a tool emits is feedback only; its result is what execute returns.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void emit(OutputStream stream, std::string_view text) const = 0;
};

// What a caller asks of a sub-agent: a task for the named agent, run in a child session of `parent_session_id`.
struct SpawnRequest {
  std::string agent;
  std::string task;
  std::optional<std::string> cwd{};  // absent: the parent session's working directory
  std::stop_token cancel{};
  common::SessionId parent_session_id{};
  std::shared_ptr<AgentTaskLink> link{};  // a background agent task's link
  bool background = false;
  // The calling turn and tool call, recorded as what started a background agent task.
  common::TurnId turn_id{};
  std::string call_id{};
};

struct SpawnOutput {
  std::string text;
  common::SessionId session_id{};
};

// Starts sub-agents (create_agent, background agent tasks).
class AgentSpawner {
 public:
  virtual ~AgentSpawner() = default;
  // Runs the agent's turn to its end; a failure is a text for the caller.
  [[nodiscard]] virtual std::expected<SpawnOutput, std::string> spawn(SpawnRequest request) = 0;
  // The names of the agents that can be started, in the table's order.
  virtual std::vector<std::string> agents() const = 0;
};

// Background tasks of the session (task tools, background agents and shell commands): task_runtime.hpp.
class TaskRuntime;

// One skill as its source found it.
struct LoadedSkill {
  std::string name;
  std::string revision;
  std::string body;
  std::string path;
  std::vector<std::string> unsupported{};
};

// Loads skills for the skill tool and for skill references in the input.
class SkillLoader {
 public:
  virtual ~SkillLoader() = default;
  // The names of the skills this run may load, in discovery order; empty when there are none.
  virtual std::vector<std::string> list_names() const = 0;
  // The skill by name; a text the user may read when it cannot be loaded.
  [[nodiscard]] virtual std::expected<LoadedSkill, std::string> load(std::string_view name) = 0;
};

// A worktree that a session created and is in.
struct WorktreeInfo {
  std::string name;
  std::filesystem::path path;
  // The user's working folder that the session left.
  std::filesystem::path user_dir;
  // What the host reports about the creation; may be empty.
  std::vector<std::string> notes;
  std::optional<std::string> branch;
};

struct PendingWork {
  std::uint32_t uncommitted_files = 0;
  // Commits of the worktree's branch not merged back.
  std::uint32_t unmerged_commits = 0;
};

struct LeaveOutcome {
  std::filesystem::path path;
  // Where the session's tool calls run from now on.
  std::filesystem::path restored_dir;
  std::optional<std::string> branch;
  bool removed = false;
};

// Creates, enters and leaves per-session Git worktrees. Every operation acts on the session of the run that
// lent the context; failures come back as text for the model.
class WorktreeHost {
 public:
  virtual ~WorktreeHost() = default;
  // The worktree this session created and is in; nothing when it is in none. Changes nothing.
  virtual std::optional<WorktreeInfo> current() = 0;
  // A new worktree on a new branch (named from `name`, or made up), where the session's tool calls run from
  // then on.
  [[nodiscard]] virtual std::expected<WorktreeInfo, std::string> create(std::optional<std::string> name) = 0;
  // Nothing when it cannot be determined. Changes nothing.
  virtual std::optional<PendingWork> pending_work() = 0;
  // Back to the user's folder; with `remove` the checkout and its branch are deleted. After a failure the
  // session is still in the worktree.
  [[nodiscard]] virtual std::expected<LeaveOutcome, std::string> leave(bool remove) = 0;
};

class InteractionHandle;

}  // namespace vantro::tool_api
