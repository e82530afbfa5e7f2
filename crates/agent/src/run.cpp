// The run, its meter, approval memory and task link.
#include "vantro/agent/run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::agent {

AgentRun AgentRun::make(std::shared_ptr<const RunServices> services, common::SessionId session,
                        std::filesystem::path cwd, std::shared_ptr<EventSink> sink) {
  AgentRun run;
  run.cwd = std::move(cwd);
  run.services = std::move(services);
  run.sink = std::move(sink);
  run.session_id = session;
  return run;
}

void CostMeter::add(const Cost& cost) {
  {
    std::lock_guard lock(spend_mutex_);
    spend_.add(cost.amount, cost.currency, cost.source);
  }
  std::lock_guard lock(live_->mutex);
  live_->spend.add(cost.amount, cost.currency, cost.source);
}

bool CostMeter::note_key(std::string_view key) {
  std::lock_guard lock(keys_mutex_);
  if (std::ranges::find(keys_, key) != keys_.end()) return false;
  keys_.emplace_back(key);
  return true;
}

common::CostByCurrency CostMeter::turn_spend() const {
  std::lock_guard lock(spend_mutex_);
  return spend_;
}

bool ApprovedCalls::contains(std::string_view tool, std::string_view args) const {
  std::lock_guard lock(mutex_);
  return calls_.contains({std::string(tool), std::string(args)});
}

void ApprovedCalls::remember(transcript::GrantScope scope, std::string_view tool, std::string_view args) {
  if (scope == transcript::GrantScope::Once) return;
  std::lock_guard lock(mutex_);
  calls_.emplace(std::string(tool), std::string(args));
}

std::expected<void, std::string> take_turn_checkpoint(const AgentRun& run, const CheckpointTrigger& trigger,
                                                      const IdTriple& ids) {
  if (!run.checkpoint_hook) return {};
  return run.checkpoint_hook->take(trigger, ids);
}

// A workspace change without its snapshot is shown, not passed over in silence.
void tell_tool_checkpoint_failure(const TurnContext& context, CheckpointOccasion occasion, std::string_view call_id,
                                  std::string_view tool_name, std::string_view error) {
  const bool before = occasion == CheckpointOccasion::PreTool;
  telemetry::log(telemetry::Level::warn, kLogTarget, fmt::format("tool checkpoint failed: {}", error),
                 {{"tool", std::string(tool_name)}, {"call_id", std::string(call_id)}});
  context.record_notice(
      NoticeLevel::Warn, "checkpoint_failed",
      fmt::format("no workspace snapshot was taken {} `{}`: {}", before ? "before" : "after", tool_name, error));
}

void tell_late_checkpoint_failures(const AgentRun& run, const TurnContext& context) {
  if (!run.checkpoint_hook) return;
  for (const LateCheckpointFailure& late : run.checkpoint_hook->late_failures(run.session_id))
    tell_tool_checkpoint_failure(context, CheckpointOccasion::PostTool, late.call_id, late.tool_name, late.error);
}

std::string_view hook_event_name(HookEvent event) {
  switch (event) {
    case HookEvent::ToolExecuteBefore: return "tool.execute.before";
    case HookEvent::ToolExecuteAfter: return "tool.execute.after";
    case HookEvent::ToolExecuteFailed: return "tool.execute.failed";
    case HookEvent::PermissionRequested: return "permission.requested";
    case HookEvent::PermissionDenied: return "permission.denied";
    case HookEvent::TurnFinishBefore: return "turn.finish.before";
    case HookEvent::TurnFailed: return "turn.failed";
    case HookEvent::ContextCompactBefore: return "context.compact.before";
    case HookEvent::ContextCompactAfter: return "context.compact.after";
  }
  return "";
}

}  // namespace vantro::agent
