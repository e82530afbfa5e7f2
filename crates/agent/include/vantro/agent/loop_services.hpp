#pragma once
// The interfaces through which the agent loop reaches the rest of the engine: the event sink, the
// permission policy, the lifecycle hooks, the user's screen and the workspace checkpoints. The engine
// wires them to its own services; a run may leave the optional ones out. Every waiting operation
// takes the turn's stop token and must return soon after it is signalled.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/agent/stream_event.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::common {
struct ConfinementExtras;
}

namespace vantro::agent {

class CostMeter;

// Receives a turn's numbered events. Called on the emitting thread; must not wait.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(StreamEvent event) = 0;
};

// What the loop asks the permission policy about one tool call.
struct PolicyRequest {
  std::string tool_name;
  std::string tool_source;  // "builtin" or "mcp"
  tool_api::ToolEffect effect = tool_api::ToolEffect::ReadOnly;
  std::string args;  // the call's current argument text
  std::filesystem::path cwd;
  std::filesystem::path run_cwd;
  common::SessionId session_id{};
  common::TurnId turn_id{};
  // For the evaluator's own model calls, whose cost it adds here.
  std::shared_ptr<CostMeter> cost_meter{};
};

namespace policy_verdict {
// `full_access`: the commands the call starts run unconfined; otherwise confined by the kernel with the
// policy's `confinement` additions (tool_api::ToolContext).
struct Allow {
  bool full_access = false;
  std::shared_ptr<const common::ConfinementExtras> confinement{};
};
struct Deny {
  std::string reason;
};
struct Reject {
  std::string reason;
};
// `full_access`: the person's allow runs the call's commands unconfined, as the question says.
struct Ask {
  transcript::InteractionBody body;
  bool full_access = false;
  std::shared_ptr<const common::ConfinementExtras> confinement{};
};
}  // namespace policy_verdict
using PolicyVerdict =
    std::variant<policy_verdict::Allow, policy_verdict::Deny, policy_verdict::Reject, policy_verdict::Ask>;
// The rest of a decision that waits (a review); it judges nothing again. Called once.
using PendingVerdict = std::function<PolicyVerdict(std::stop_token stop)>;
// A decision as far as it goes without a wait: its verdict, or what finishes it.
using FirstVerdict = std::variant<PolicyVerdict, PendingVerdict>;

class PolicyEvaluator {
 public:
  virtual ~PolicyEvaluator() = default;
  // Decides one call. The loop stops waiting for the answer once `stop` is signalled.
  virtual PolicyVerdict evaluate(const PolicyRequest& request, std::stop_token stop) = 0;
  // The verdict when it comes without a wait (no review); otherwise the wait that gives it, so that the
  // call is judged only once.
  virtual FirstVerdict evaluate_at_once(const PolicyRequest& request) {
    return PendingVerdict([this, request](std::stop_token stop) { return evaluate(request, std::move(stop)); });
  }
  // Records a grant wider than the turn (session, workspace or global).
  virtual void grant(const PolicyRequest& request, transcript::GrantScope scope) = 0;
  // True while the person has turned full authorization on: every call runs, and nothing asks them.
  [[nodiscard]] virtual bool allows_everything() const { return false; }
};

enum class HookEvent {
  ToolExecuteBefore,
  ToolExecuteAfter,
  ToolExecuteFailed,
  PermissionRequested,
  PermissionDenied,
  TurnFinishBefore,
  TurnFailed,
  ContextCompactBefore,
  ContextCompactAfter,
};
// "tool.execute.before", ...
std::string_view hook_event_name(HookEvent event);

using MatchFields = std::vector<std::pair<std::string, std::string>>;

struct HookCall {
  HookEvent event = HookEvent::ToolExecuteBefore;
  std::string session_id;
  std::filesystem::path project_dir;
  codec::JsonDocument payload;
  MatchFields match;  // {"tool", "source"} for tool events, {"tool"} for permission events
};

enum class HookDecision { None, Allow, Deny };

// What the configured hooks answered. The neutral outcome blocks nothing and adds nothing.
struct HookOutcome {
  HookDecision decision = HookDecision::None;
  std::optional<std::string> reason{};
  std::vector<std::string> contexts{};  // add_context replies, in reply order
  std::vector<std::string> failures{};  // messages of hooks that failed
  std::optional<std::string> block_reason{};
  std::optional<codec::JsonDocument> modified_input{};
};

class HookRunner {
 public:
  virtual ~HookRunner() = default;
  // Runs the hooks of the event; failures of single hooks come back in `failures`, never as an error.
  virtual HookOutcome run(const HookCall& call, std::stop_token stop) = 0;
};

// Where a question's entries are stored: the asking run's session and turn.
struct InteractionPlace {
  common::SessionId session_id{};
  common::TurnId turn_id{};
};

// One question to the user, put to the turn that waits for it (a foreground sub-agent's parent turn, not
// the child's own).
struct InteractionRequest {
  std::string interaction_id;
  std::optional<std::string> call_id{};
  transcript::InteractionBody body;
  common::SessionId session_id{};
  common::TurnId turn_id{};
  std::optional<InteractionPlace> stored_in{};  // absent: in that turn
};

class InteractionHost {
 public:
  // Makes the question known (stored, announced); runs once the question can be answered, so an answer
  // sent at once is never refused as unknown.
  using Announce = std::function<std::expected<void, std::string>()>;

  virtual ~InteractionHost() = default;
  // Shows the question and waits for the answer; a text when it could not be put or answered. When
  // `announce` fails the question is withdrawn and its text is the answer.
  [[nodiscard]] virtual std::expected<transcript::InteractionDecision, std::string> request(
      const InteractionRequest& request, std::stop_token stop, const Announce& announce) = 0;
};

enum class CheckpointOccasion { TurnStart, TurnEnd, PreTool, PostTool };

struct CheckpointTrigger {
  CheckpointOccasion occasion = CheckpointOccasion::TurnStart;
  std::string call_id{};    // for the tool occasions
  std::string tool_name{};  // for the tool occasions
  // The caller may go on before the snapshot is taken (a tool call's snapshot after it, when nothing but the
  // turn's own records comes before the next settle()): a failure of it is told by late_failures().
  bool behind = false;
};

// A snapshot taken behind the turn that failed: the call it was after and why.
struct LateCheckpointFailure {
  common::SessionId session{};
  std::string call_id;
  std::string tool_name;
  std::string error;
};

struct IdTriple {
  common::SessionId session{};
  common::SessionId root_session{};
  common::TurnId turn{};
};

class CheckpointHook {
 public:
  virtual ~CheckpointHook() = default;
  // Snapshots the workspace; a text when the snapshot could not be taken.
  [[nodiscard]] virtual std::expected<void, std::string> take(const CheckpointTrigger& trigger,
                                                              const IdTriple& ids) = 0;
  // Starts the walk of the snapshot before a call while the call is judged and its start recorded; the take() of
  // that snapshot uses it. A settle() or another take() before it drops it: a wait, a question or a hook may
  // change the folder, so that snapshot walks again.
  virtual void walk_ahead(const CheckpointTrigger& trigger, const IdTriple& ids) {
    (void)trigger;
    (void)ids;
  }
  // Returns once every snapshot already asked for is taken and stored: a tool that changes the folder without
  // saying so must not run under a snapshot still being taken.
  virtual void settle() {}
  // Returns once a snapshot taken behind the turn is stored: the round calls it once its request is out, so that
  // the request waits neither for the walk nor for its rows, which a later sync covers. The turn's first snapshot
  // may still be taken beside that request.
  virtual void store_behind() { settle(); }
  // Stores a snapshot taken behind the turn whose walk has ended, and waits for nothing: for the moment a request
  // waits for its sync, whose commits it then is not among.
  virtual void store_walked_behind() {}
  // The snapshots of `session`'s calls taken behind the turn whose failure came to light since the last ask, oldest
  // first; each is told once, in its own words and its own session (a sub-agent's turn may share the hook), not as a
  // failure of the snapshot that found it.
  virtual std::vector<LateCheckpointFailure> late_failures(const common::SessionId& session) {
    (void)session;
    return {};
  }
};

}  // namespace vantro::agent
