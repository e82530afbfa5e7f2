// Hook invocation for the loop's steps.
#include "vantro/agent/hooks.hpp"

#include "vantro/agent/loop_store.hpp"

namespace vantro::agent {

HookOutcome run_hooks(const RoundInput& input, HookEvent event, codec::JsonDocument payload, MatchFields match) {
  const AgentRun& run = *input.run;
  if (!run.hooks) return HookOutcome{};
  auto dir = session_working_dir(run);
  HookCall call{event, run.session_id.to_string(), dir ? *dir : run.cwd, std::move(payload), std::move(match)};
  HookOutcome outcome = run.hooks->run(call, input.cancel);
  for (const std::string& failure : outcome.failures) {
    input.context->record_notice(NoticeLevel::Warn, "hook_failed", failure);
  }
  return outcome;
}

}  // namespace vantro::agent
