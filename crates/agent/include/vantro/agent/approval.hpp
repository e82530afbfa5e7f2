#pragma once
// Whether a tool call may run: the policy's verdict, the turn's approval memory, the permission hooks
// and the question to the user through the turn's interaction bridge.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vantro/transcript/content_part.hpp"
#include "vantro/agent/run.hpp"
#include "vantro/tool_api/ask_user.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::agent {

// An argument text fit for the policy log: secrets masked, then cut to kMaxApprovalPreviewChars characters.
std::string policy_log_args(std::string_view text);

// Every question of a turn reaches the user through this bridge: the request entry is written, the
// question shown and awaited (cancellation looked at first), and the answer written and shown. Tools
// reach it through their context as an interaction handle.
class TurnInteraction : public tool_api::InteractionHandle {
 public:
  TurnInteraction(std::shared_ptr<InteractionHost> host, state::StateDb store,
                  std::shared_ptr<const TurnContext> context, std::stop_token cancel)
      : host_(std::move(host)), store_(std::move(store)), context_(std::move(context)), cancel_(std::move(cancel)) {}

  // The decision, or a text when the request could not be stored (nothing shown then) or the host
  // failed (a cancelled decision is recorded then). Every question shown gets exactly one answer event.
  [[nodiscard]] std::expected<transcript::InteractionDecision, std::string> ask(const InteractionRequest& request);

  [[nodiscard]] std::expected<transcript::InteractionDecision, std::string> request(
      const tool_api::InteractionRequest& request) override;

 private:
  [[nodiscard]] std::expected<void, std::string> append_request(const InteractionRequest& request);
  void record_answer(std::string_view interaction_id, const transcript::InteractionDecision& decision);

  std::shared_ptr<InteractionHost> host_;
  state::StateDb store_;
  std::shared_ptr<const TurnContext> context_;
  std::stop_token cancel_;
};

// The bridge of a round's turn, or none when the run has no interaction host.
std::shared_ptr<TurnInteraction> turn_interaction(const RoundInput& input);

// How far an allowed call's commands reach (tool_api::ToolContext::full_access and confinement).
struct CallReach {
  bool full_access = false;
  std::shared_ptr<const common::ConfinementExtras> confinement{};
  // Whether the person let the call run by an answer of theirs (in this question or earlier in the turn), not a
  // rule, a grant, a review or a hook.
  bool person_allowed = false;
};

// None when the call may run; otherwise its finished result (denied, precheck_failed or cancelled).
[[nodiscard]] std::optional<tool_api::ToolOutput> approve_tool_call(const RoundInput& input,
                                                                    const transcript::ToolCall& call,
                                                                    const tool_api::ToolIdentity& identity);
// The same, judged in `cwd`: the working directory the call is about to run in, read once for both. An
// allowed call's reach goes to `reach`: confined, unless the person allowed it on a question that said it
// runs with their full access (or the policy's allow says so).
[[nodiscard]] std::optional<tool_api::ToolOutput> approve_tool_call(const RoundInput& input,
                                                                    const transcript::ToolCall& call,
                                                                    const tool_api::ToolIdentity& identity,
                                                                    const std::filesystem::path& cwd,
                                                                    CallReach* reach = nullptr);

}  // namespace vantro::agent
