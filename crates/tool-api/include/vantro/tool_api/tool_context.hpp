#pragma once
// What a tool call gets besides its argument text: where it runs, which call it serves, and the
// shared services of the run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/common/process_ledger.hpp"
#include "vantro/tool_api/services.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::objects {
class ObjectStore;
}
namespace vantro::common {
struct ConfinementExtras;
}

namespace vantro::tool_api {

class StartGate;

inline constexpr std::uint64_t kDefaultMaxResultChars = 30000;

// Built afresh by the agent loop for each call and lent to the tool for the call's duration; a tool
// that needs a handle longer (a background task) copies the shared pointer.
struct ToolContext {
  std::filesystem::path cwd;
  std::filesystem::path workspace_root;
  std::string call_id;
  // Program folders of managed runtimes for commands that tools start (see tool_search_path).
  std::vector<std::filesystem::path> path_dirs;
  // Signalled when the turn is cancelled; long-running tools end early with the cancelled outcome.
  std::stop_token cancel;
  std::shared_ptr<const objects::ObjectStore> objects;
  common::SessionId session_id;
  common::TurnId turn_id;
  std::shared_ptr<AgentSpawner> agents;
  std::shared_ptr<TaskRuntime> tasks;
  std::shared_ptr<SkillLoader> skills;
  std::shared_ptr<WorktreeHost> worktrees;
  std::shared_ptr<InteractionHandle> interaction;
  std::shared_ptr<const OutputSink> output;
  // Where the process groups of commands that tools start are written down while they run, so that a
  // start after a crash can end them; may be empty.
  std::shared_ptr<common::ProcessLedger> processes;
  std::uint64_t max_result_chars = kDefaultMaxResultChars;
  // The commands the call starts run confined by the kernel (command_reach.hpp) unless the person allowed
  // this call on a question that said it runs with their full access.
  bool full_access = false;
  // The user's additions to the confinement (policy.yaml); none: the defaults.
  std::shared_ptr<const common::ConfinementExtras> confinement;
  // Set for a tool that starts held (Tool::starts_held): nothing of the call may run before it passes.
  std::shared_ptr<StartGate> start_gate;

  // Live output, dropped when the run has no sink.
  void emit(OutputStream stream, std::string_view text) const {
    if (output) output->emit(stream, text);
  }
};

// The absolute path that a path argument names: "~" and "~/" taken as the home folder (common::expand_home,
// as the permission policy reads them), joined to `cwd` when relative, then walked as the
// kernel walks it (common::resolve_physical_path): links of the existing prefix followed, ".." taken
// from the physical folder, the final component kept as the link itself, so moving or deleting a link
// acts on the link. Never fails and never refuses a path: what a call may touch is the permission
// policy's decision.
std::filesystem::path resolve_tool_path(const ToolContext& context, std::string_view text);

// InvalidArguments "<field> must not contain a NUL character" for a text that holds one: the system reads
// a path only up to it, so the file used would not be the one the permission policy judged.
[[nodiscard]] std::expected<void, ToolError> check_path_text(std::string_view field, std::string_view text);

// resolve_tool_path of the untrimmed text, or InvalidArguments "<field> must not be empty" when the
// text is blank (check_path_text's refusal first).
[[nodiscard]] std::expected<std::filesystem::path, ToolError> require_path_arg(const ToolContext& context,
                                                                               std::string_view field,
                                                                               std::string_view text);

// The program search path for commands that tools start: `path_env` followed by each of `dirs` not
// already listed. Runtime folders come last so that they never shadow the system's own programs.
std::string tool_search_path(std::string_view path_env, const std::vector<std::filesystem::path>& dirs);

}  // namespace vantro::tool_api
