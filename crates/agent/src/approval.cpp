// The approval step of a tool call and the turn's interaction bridge.
#include "vantro/agent/approval.hpp"

#include <chrono>

#include <fmt/format.h>

#include "limits.hpp"
#include "vantro/agent/new_entry.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/common/uuid_v7.hpp"
#include "vantro/agent/hooks.hpp"
#include "vantro/agent/loop_store.hpp"
#include "vantro/agent/pending_commit.hpp"
#include "vantro/llm/error.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::agent {

namespace {

using Outcome = std::optional<tool_api::ToolOutput>;

Outcome denied(std::string text) { return tool_api::ToolOutput::refused(std::move(text)); }

Outcome precheck_failed(std::string text) {
  tool_api::ToolOutput out = tool_api::ToolOutput::failed(std::move(text));
  out.outcome = tool_api::ToolOutcome::PrecheckFailed;
  return out;
}

Outcome stopped_while_waiting(const transcript::ToolCall& call) {
  return tool_api::ToolOutput::cancelled(
      fmt::format("`{}` was not run: the turn was stopped while waiting for approval", call.name));
}

PolicyRequest policy_request(const RoundInput& input, const transcript::ToolCall& call,
                             const tool_api::ToolIdentity& identity, const std::filesystem::path& cwd) {
  const AgentRun& run = *input.run;
  return PolicyRequest{
      identity.name, std::string(identity.source), identity.effect, call.args, cwd, run.cwd, run.session_id,
      input.turn_id, input.options->cost_meter};
}

// Asks the user; the wait and the question are counted whatever the answer.
Outcome ask_user(const RoundInput& input, const transcript::ToolCall& call, const PolicyRequest& request,
                 const transcript::InteractionBody& body, bool* person_allowed) {
  auto bridge = turn_interaction(input);
  if (!bridge) return denied(fmt::format("`{}` needs approval and there is no interface attached to ask", call.name));
  const auto started = std::chrono::steady_clock::now();
  InteractionRequest question{common::process_uuid_generator().next().to_string(), call.id, body, input.run->session_id,
                              input.turn_id};
  auto answer = bridge->ask(question);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  input.interaction_wait_ms->fetch_add(static_cast<std::uint64_t>(waited.count()));
  input.interactions->fetch_add(1);
  if (!answer) return denied("could not ask for approval: " + answer.error());
  return std::visit(
      common::Overloaded{
          [&](const transcript::interaction_decision::Allow& allow) -> Outcome {
            input.approved->remember(allow.scope, call.name, call.args);
            if (person_allowed) *person_allowed = true;
            if (allow.scope == transcript::GrantScope::Session || allow.scope == transcript::GrantScope::Workspace ||
                allow.scope == transcript::GrantScope::Global) {
              input.run->services->policy->grant(request, allow.scope);
            }
            return std::nullopt;
          },
          [](const transcript::interaction_decision::Deny& deny) -> Outcome {
            return denied(deny.reason.value_or("refused by the user"));
          },
          [](const common::FormAnswer&) -> Outcome { return denied("a form answer is not an approval"); },
          [&](const transcript::interaction_decision::Cancelled&) -> Outcome { return stopped_while_waiting(call); },
      },
      *answer);
}

Outcome on_ask(const RoundInput& input, const transcript::ToolCall& call, const PolicyRequest& request,
               const transcript::InteractionBody& body, bool* person_allowed) {
  // An answer the person gave earlier in the turn.
  if (input.approved->contains(call.name, call.args)) {
    if (person_allowed) *person_allowed = true;
    return std::nullopt;
  }
  codec::JsonDocument payload = codec::JsonDocument::object({{"tool", call.name}, {"input", call.args}});
  HookOutcome hook = run_hooks(input, HookEvent::PermissionRequested, std::move(payload), {{"tool", call.name}});
  if (hook.block_reason) return denied(*hook.block_reason);
  if (hook.decision == HookDecision::Allow) return std::nullopt;
  if (hook.decision == HookDecision::Deny) return denied(hook.reason.value_or("refused by hook"));
  return ask_user(input, call, request, body, person_allowed);
}

// Before a wait or a question: the held writes and the snapshot taken behind the turn after the call before are
// stored, so that neither is left for the length of the wait to a kill.
std::expected<void, LoopError> store_before_wait(const RoundInput& input) {
  if (input.run->checkpoint_hook) input.run->checkpoint_hook->settle();
  return flush_pending(input);
}

// At once when the policy can; a wait (a review) goes after the held writes are stored.
PolicyVerdict decide(const RoundInput& input, const PolicyRequest& request) {
  FirstVerdict first = input.run->services->policy->evaluate_at_once(request);
  if (auto* verdict = std::get_if<PolicyVerdict>(&first)) return std::move(*verdict);
  if (auto held = store_before_wait(input); !held) return policy_verdict::Deny{held.error().message()};
  return std::get<PendingVerdict>(first)(input.cancel);
}

}  // namespace

std::string policy_log_args(std::string_view text) {
  return common::truncate_chars(llm::redact_secrets(text), kMaxApprovalPreviewChars);
}

std::shared_ptr<TurnInteraction> turn_interaction(const RoundInput& input) {
  const auto& host = input.run->services->interactions;
  if (!host) return nullptr;
  return std::make_shared<TurnInteraction>(host, input.run->services->store, input.context, input.cancel);
}

std::expected<void, std::string> TurnInteraction::append_request(const InteractionRequest& request) {
  const transcript::EntryDraft draft =
      transcript::interaction_request_data(context_->session(), context_->turn(), context_->turn_seq(),
                                           request.interaction_id, request.body, request.call_id);
  auto stored = store_.entry_insert(new_entry_from(draft));
  if (!stored) return std::unexpected(stored.error().message());
  return {};
}

void TurnInteraction::record_answer(std::string_view interaction_id, const transcript::InteractionDecision& decision) {
  const transcript::EntryDraft draft = transcript::interaction_response_data(
      context_->session(), context_->turn(), context_->turn_seq(), interaction_id, decision);
  if (auto stored = store_.entry_insert(new_entry_from(draft)); !stored) {
    telemetry::log(telemetry::Level::warn, "vantro::agent", "确认应答没写进 timeline：" + stored.error().message());
  }
  context_->emit(payload::InteractionResolved{std::string(interaction_id), decision});
}

std::expected<transcript::InteractionDecision, std::string> TurnInteraction::ask(const InteractionRequest& request) {
  bool announced = false;
  auto answer = host_->request(request, cancel_, [&]() -> std::expected<void, std::string> {
    if (auto stored = append_request(request); !stored) return std::unexpected(std::move(stored.error()));
    context_->emit(payload::InteractionRequired{request.interaction_id, request.body});
    announced = true;
    return {};
  });
  // Never shown: nothing to answer in the transcript.
  if (!announced) return answer ? std::unexpected(std::string("the question was not shown")) : answer;
  // Cancellation counts before whatever the host answered.
  if (cancel_.stop_requested()) answer = transcript::InteractionDecision{transcript::interaction_decision::Cancelled{}};
  const transcript::InteractionDecision recorded =
      answer ? *answer : transcript::InteractionDecision{transcript::interaction_decision::Cancelled{}};
  record_answer(request.interaction_id, recorded);
  return answer;
}

std::expected<transcript::InteractionDecision, std::string> TurnInteraction::request(
    const tool_api::InteractionRequest& request) {
  return ask(
      InteractionRequest{request.interaction_id, request.call_id, request.body, request.session_id, request.turn_id});
}

std::optional<tool_api::ToolOutput> approve_tool_call(const RoundInput& input, const transcript::ToolCall& call,
                                                      const tool_api::ToolIdentity& identity) {
  // A working directory that cannot be read is reported by the execution step; the run's stands in.
  auto cwd = session_working_dir(*input.run);
  return approve_tool_call(input, call, identity, cwd ? *cwd : input.run->cwd);
}

std::optional<tool_api::ToolOutput> approve_tool_call(const RoundInput& input, const transcript::ToolCall& call,
                                                      const tool_api::ToolIdentity& identity,
                                                      const std::filesystem::path& cwd, CallReach* reach) {
  if (reach != nullptr) reach->person_allowed = false;
  const PolicyRequest request = policy_request(input, call, identity, cwd);
  PolicyVerdict verdict = decide(input, request);
  if (input.cancel.stop_requested()) return stopped_while_waiting(call);
  // Only an allowed call's start joins the held writes; anything else may wait or show them.
  if (!std::holds_alternative<policy_verdict::Allow>(verdict))
    if (auto held = store_before_wait(input); !held) return not_run(call, held.error());
  return std::visit(
      common::Overloaded{
          [&](policy_verdict::Allow& allow) -> Outcome {
            if (reach != nullptr) *reach = CallReach{allow.full_access, std::move(allow.confinement)};
            return std::nullopt;
          },
          [&](const policy_verdict::Deny& deny) -> Outcome {
            codec::JsonDocument payload = codec::JsonDocument::object({{"tool", call.name}, {"reason", deny.reason}});
            run_hooks(input, HookEvent::PermissionDenied, std::move(payload), {{"tool", call.name}});
            return denied(deny.reason);
          },
          [&](const policy_verdict::Reject& reject) -> Outcome {
            return precheck_failed(fmt::format("invalid arguments for `{}`: {}", call.name, reject.reason));
          },
          [&](policy_verdict::Ask& ask) -> Outcome {
            // Whoever allows it (the person, the turn's memory of their answer, a permission hook) allows what
            // the question said.
            if (reach != nullptr) *reach = CallReach{ask.full_access, std::move(ask.confinement)};
            return on_ask(input, call, request, ask.body, reach != nullptr ? &reach->person_allowed : nullptr);
          },
      },
      verdict);
}

}  // namespace vantro::agent
