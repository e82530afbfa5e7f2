#include "vantro/engine/loop_wiring.hpp"

#include <utility>

#include "vantro/checkpoint/router.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/permissions/hook_runner.hpp"
#include "vantro/permissions/interactions.hpp"
#include "vantro/permissions/permission.hpp"

namespace vantro::engine {
namespace {

hooks::ToolEffect effect_of(const core::PolicyRequest& request) {
  // A tool from an MCP server never vouches for itself: its declared effect is not trusted here.
  if (request.tool_source != tools::kBuiltinSource) return hooks::ToolEffect::High;
  switch (request.effect) {
    case tools::ToolEffect::ReadOnly: return hooks::ToolEffect::Read;
    case tools::ToolEffect::Write: return hooks::ToolEffect::Write;
    case tools::ToolEffect::SideEffect: return hooks::ToolEffect::High;
  }
  return hooks::ToolEffect::High;
}

hooks::PolicyRequest policy_request(const core::PolicyRequest& request) {
  return hooks::PolicyRequest{request.tool_name, effect_of(request), request.args,    request.run_cwd,
                              request.cwd,       request.session_id, request.turn_id};
}

hooks::HookEvent hook_event(core::HookEvent event) {
  switch (event) {
    case core::HookEvent::ToolExecuteBefore: return hooks::HookEvent::ToolExecuteBefore;
    case core::HookEvent::ToolExecuteAfter: return hooks::HookEvent::ToolExecuteAfter;
    case core::HookEvent::ToolExecuteFailed: return hooks::HookEvent::ToolExecuteFailed;
    case core::HookEvent::PermissionRequested: return hooks::HookEvent::PermissionRequested;
    case core::HookEvent::PermissionDenied: return hooks::HookEvent::PermissionDenied;
    case core::HookEvent::TurnFinishBefore: return hooks::HookEvent::TurnFinishBefore;
    case core::HookEvent::TurnFailed: return hooks::HookEvent::TurnFailed;
    case core::HookEvent::ContextCompactBefore: return hooks::HookEvent::ContextCompactBefore;
    case core::HookEvent::ContextCompactAfter: return hooks::HookEvent::ContextCompactAfter;
  }
  return hooks::HookEvent::ToolExecuteBefore;
}

}  // namespace

core::PolicyVerdict LoopPolicy::evaluate(const core::PolicyRequest& request, std::stop_token stop) {
  hooks::PermissionOutcome outcome = policy_->decide(policy_request(request), std::move(stop));
  return std::visit(common::Overloaded{
                        [](hooks::outcome::Allow&) -> core::PolicyVerdict { return core::policy_verdict::Allow{}; },
                        [](hooks::outcome::Deny& d) -> core::PolicyVerdict {
                          return core::policy_verdict::Deny{std::move(d.reason)};
                        },
                        [](hooks::outcome::Reject& r) -> core::PolicyVerdict {
                          return core::policy_verdict::Reject{std::move(r.reason)};
                        },
                        [](hooks::outcome::Ask& a) -> core::PolicyVerdict {
                          return core::policy_verdict::Ask{std::move(a.body)};
                        },
                    },
                    outcome);
}

void LoopPolicy::grant(const core::PolicyRequest& request, core::GrantScope scope) {
  policy_->remember(policy_request(request), scope);
}

core::HookOutcome LoopHooks::run(const core::HookCall& call, std::stop_token stop) {
  hooks::HookInput input;
  input.session_id = call.session_id;
  input.cwd = call.project_dir;
  input.payload = call.payload;
  for (const auto& [name, value] : call.match) input.match_fields.insert_or_assign(name, value);
  input.event = hook_event(call.event);
  hooks::HookOutcome got = runner_->run(input, std::move(stop));

  core::HookOutcome out;
  if (got.decision) {
    out.decision = got.decision->kind == hooks::HookDecision::Kind::Allow ? core::HookDecision::Allow
                                                                           : core::HookDecision::Deny;
    out.reason = std::move(got.decision->reason);
  }
  out.contexts = std::move(got.contexts);
  out.failures = std::move(got.failures);
  out.block_reason = std::move(got.block);
  out.modified_input = std::move(got.input);
  return out;
}

std::expected<core::InteractionDecision, std::string> LoopInteractions::request(
    const core::InteractionRequest& request, std::stop_token stop) {
  hooks::InteractionAsk ask{request.interaction_id, request.call_id, request.body, request.session_id,
                            request.turn_id};
  return registry_->request(std::move(ask), std::move(stop));
}

std::expected<void, std::string> LoopCheckpoints::take(const core::CheckpointTrigger& trigger,
                                                       const core::IdTriple& ids) {
  checkpoint::SnapshotPoint point;
  switch (trigger.occasion) {
    case core::CheckpointOccasion::TurnStart: point = checkpoint::snapshot_point::TurnStart{}; break;
    case core::CheckpointOccasion::TurnEnd: point = checkpoint::snapshot_point::TurnEnd{}; break;
    case core::CheckpointOccasion::PreTool:
      point = checkpoint::snapshot_point::PreTool{trigger.call_id, trigger.tool_name};
      break;
    case core::CheckpointOccasion::PostTool:
      point = checkpoint::snapshot_point::PostTool{trigger.call_id, trigger.tool_name};
      break;
  }
  hook_->snapshot_at(point, checkpoint::TurnSnapshotIds{ids.session, ids.root_session, ids.turn});
  return {};
}

}  // namespace vantro::engine
