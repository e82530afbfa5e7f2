// The names of the hook events.
#include "vantro/permissions/hook_event.hpp"

namespace vantro::permissions {

const std::array<std::string_view, kHookEventCount>& hook_event_names() {
  static constexpr std::array<std::string_view, kHookEventCount> names = {"input.submit.before",
                                                                          "tool.execute.before",
                                                                          "tool.execute.after",
                                                                          "tool.execute.failed",
                                                                          "permission.requested",
                                                                          "permission.denied",
                                                                          "turn.finish.before",
                                                                          "turn.failed",
                                                                          "context.compact.before",
                                                                          "context.compact.after",
                                                                          "notification.emitted",
                                                                          "mcp.elicitation.requested",
                                                                          "mcp.elicitation.resolved",
                                                                          "session.started",
                                                                          "session.ending",
                                                                          "agent.start.before",
                                                                          "agent.finish.before",
                                                                          "task.create.before",
                                                                          "task.complete.before",
                                                                          "workspace.prepare.before",
                                                                          "instructions.loaded",
                                                                          "config.apply.before",
                                                                          "worktree.create.before",
                                                                          "worktree.create.after",
                                                                          "worktree.remove.before",
                                                                          "worktree.remove.after",
                                                                          "cwd.changed",
                                                                          "file.changed"};
  return names;
}

std::string_view hook_event_name(HookEvent event) { return hook_event_names()[static_cast<std::size_t>(event)]; }

std::optional<HookEvent> hook_event_from_name(std::string_view name) {
  const auto& names = hook_event_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<HookEvent>(i);
  return std::nullopt;
}

}  // namespace vantro::permissions
