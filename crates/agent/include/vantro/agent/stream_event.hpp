#pragma once
// The numbered events of a turn and their JSON form, which every consumer of the turn stream reads:
// member order, tag values and the members left out are fixed here. `codec::write_json(event)` writes
// an event; writing never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/agent/usage_counts.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/common/cost.hpp"
#include "vantro/common/cost_json.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/transcript/summary.hpp"
#include "vantro/transcript/tool_display.hpp"

namespace vantro::agent {

// The agent that produced an event; a user's session is {"name":"main"}.
struct AgentRef {
  std::string name = "main";
  std::optional<std::string> agent_id{};         // the child session's id, for a sub-agent
  std::optional<std::string> parent_agent_id{};  // the asking session's id, for a sub-agent
  friend bool operator==(const AgentRef&, const AgentRef&) = default;
};
constexpr auto describe(codec::tag_t<AgentRef>) {
  using namespace codec;
  return record<AgentRef>("AgentRef", omissible("agent_id", &AgentRef::agent_id),
                          omissible("parent_agent_id", &AgentRef::parent_agent_id), required("name", &AgentRef::name));
}

struct ModelRef {
  std::string provider_id;
  std::string model_id;
  std::string display_name;
  friend bool operator==(const ModelRef&, const ModelRef&) = default;
};
constexpr auto describe(codec::tag_t<ModelRef>) {
  using namespace codec;
  return record<ModelRef>("ModelRef", required("provider_id", &ModelRef::provider_id),
                          required("model_id", &ModelRef::model_id), required("display_name", &ModelRef::display_name));
}

enum class NoticeLevel { Info, Warn };
constexpr auto describe(codec::tag_t<NoticeLevel>) {
  return codec::unit_enum<NoticeLevel>("NoticeLevel", "info", "warn");
}

enum class RoundOutcome { FinalAnswer, FinalAnswerWithMailbox, ToolCalls, Truncated, Paused, Failed };
constexpr auto describe(codec::tag_t<RoundOutcome>) {
  return codec::unit_enum<RoundOutcome>("RoundOutcome", "final_answer", "final_answer_with_mailbox", "tool_calls",
                                        "truncated", "paused", "failed");
}

enum class BlockKind { Reasoning, Text, ToolCall };
constexpr auto describe(codec::tag_t<BlockKind>) {
  return codec::unit_enum<BlockKind>("BlockKind", "reasoning", "text", "tool_call");
}

enum class OutputStream { Stdout, Stderr, Progress };
constexpr auto describe(codec::tag_t<OutputStream>) {
  return codec::unit_enum<OutputStream>("OutputStream", "stdout", "stderr", "progress");
}

enum class MailboxVia { Turn, Steer };
constexpr auto describe(codec::tag_t<MailboxVia>) {
  return codec::unit_enum<MailboxVia>("MailboxVia", "turn", "steer");
}

enum class IncompleteReason { MaxOutputTokens, ContentFilter, Refusal, Interrupted };
constexpr auto describe(codec::tag_t<IncompleteReason>) {
  return codec::unit_enum<IncompleteReason>("IncompleteReason", "max_output_tokens", "content_filter", "refusal",
                                            "interrupted");
}

namespace turn_status {
struct Completed {
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Failed {
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Incomplete {
  IncompleteReason reason = IncompleteReason::MaxOutputTokens;
  friend bool operator==(const Incomplete&, const Incomplete&) = default;
};
struct LimitReached {
  friend bool operator==(const LimitReached&, const LimitReached&) = default;
};
}  // namespace turn_status

// "completed", "cancelled", "failed", "limit_reached", or {"incomplete": reason}.
struct TurnStatus : std::variant<turn_status::Completed, turn_status::Cancelled, turn_status::Failed,
                                 turn_status::Incomplete, turn_status::LimitReached> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<TurnStatus>) {
  using namespace codec;
  using namespace turn_status;
  return externally_tagged<TurnStatus>("TurnStatus", unit<Completed>("completed"), unit<Cancelled>("cancelled"),
                                       unit<Failed>("failed"), newtype<Incomplete>("incomplete", &Incomplete::reason),
                                       unit<LimitReached>("limit_reached"));
}

struct ContextUsage {
  std::optional<std::uint64_t> used{};  // written as null when unknown
  std::uint64_t window = 0;
  friend bool operator==(const ContextUsage&, const ContextUsage&) = default;
};
constexpr auto describe(codec::tag_t<ContextUsage>) {
  using namespace codec;
  return record<ContextUsage>("ContextUsage", nullable("used", &ContextUsage::used),
                              required("window", &ContextUsage::window));
}

struct RoundStats {
  ToolStats tools{};
  TokenUsage usage{};
  std::optional<common::CostTotal> cost{};
  std::uint64_t duration_ms = 0;
  friend bool operator==(const RoundStats&, const RoundStats&) = default;
};
constexpr auto describe(codec::tag_t<RoundStats>) {
  using namespace codec;
  return record<RoundStats>("RoundStats", required("tools", &RoundStats::tools), required("usage", &RoundStats::usage),
                            omissible("cost", &RoundStats::cost), required("duration_ms", &RoundStats::duration_ms));
}

struct TurnStats {
  std::uint32_t rounds = 0;
  ToolStats tools{};
  TokenUsage usage{};
  std::optional<common::CostTotal> cost{};
  std::uint64_t duration_ms = 0;
  std::uint64_t interaction_wait_ms = 0;
  std::uint32_t interactions = 0;
  std::uint32_t compactions = 0;
  friend bool operator==(const TurnStats&, const TurnStats&) = default;
};
constexpr auto describe(codec::tag_t<TurnStats>) {
  using namespace codec;
  using S = TurnStats;
  return record<S>("TurnStats", required("rounds", &S::rounds), required("tools", &S::tools),
                   required("usage", &S::usage), omissible("cost", &S::cost), required("duration_ms", &S::duration_ms),
                   required("interaction_wait_ms", &S::interaction_wait_ms), required("interactions", &S::interactions),
                   required("compactions", &S::compactions));
}

namespace block_final {
struct Reasoning {
  std::string text;
  bool truncated = false;
  friend bool operator==(const Reasoning&, const Reasoning&) = default;
};
constexpr auto describe(codec::tag_t<Reasoning>) {
  using namespace codec;
  return record<Reasoning>("Reasoning", required("text", &Reasoning::text),
                           omissible("truncated", &Reasoning::truncated));
}
struct Text {
  std::string text;
  bool truncated = false;
  friend bool operator==(const Text&, const Text&) = default;
};
constexpr auto describe(codec::tag_t<Text>) {
  using namespace codec;
  return record<Text>("Text", required("text", &Text::text), omissible("truncated", &Text::truncated));
}
// One call of a finished tool-call block as the page and a remote client see it: its arguments as text.
struct UiToolCall {
  std::string call_id;
  std::string name;
  std::string args;
  friend bool operator==(const UiToolCall&, const UiToolCall&) = default;
};
constexpr auto describe(codec::tag_t<UiToolCall>) {
  using namespace codec;
  // An earlier release wrote the call's identifier as "id".
  return record<UiToolCall>("UiToolCall", required("call_id", &UiToolCall::call_id).also_read_as("id"),
                            required("name", &UiToolCall::name), required("args", &UiToolCall::args));
}
struct ToolCall {
  std::vector<UiToolCall> calls;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
constexpr auto describe(codec::tag_t<ToolCall>) {
  return codec::record<ToolCall>("ToolCall", codec::required("calls", &ToolCall::calls));
}
}  // namespace block_final

struct BlockFinal : std::variant<block_final::Reasoning, block_final::Text, block_final::ToolCall> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<BlockFinal>) {
  using namespace codec;
  using namespace block_final;
  return internally_tagged<BlockFinal>("BlockFinal", "type", variant<Reasoning>("reasoning"), variant<Text>("text"),
                                       variant<ToolCall>("tool_call"));
}

namespace steering_content {
struct User {
  std::string text;
  friend bool operator==(const User&, const User&) = default;
};
constexpr auto describe(codec::tag_t<User>) {
  return codec::record<User>("User", codec::required("text", &User::text));
}
// The same ten fields as the task-update message part, but `cwd` before `preview`.
struct TaskUpdate {
  std::string task_id;
  std::string state;
  std::optional<std::string> summary{};
  std::optional<common::SessionId> child_session_id{};
  std::optional<std::string> command{};
  std::optional<std::string> cwd{};
  std::optional<std::string> preview{};
  std::optional<std::string> agent{};
  std::optional<std::string> source{};
  std::optional<std::string> job_title{};
  friend bool operator==(const TaskUpdate&, const TaskUpdate&) = default;
};
constexpr auto describe(codec::tag_t<TaskUpdate>) {
  using namespace codec;
  using T = TaskUpdate;
  return record<T>("TaskUpdate", required("task_id", &T::task_id), required("state", &T::state),
                   omissible("summary", &T::summary), omissible("child_session_id", &T::child_session_id),
                   omissible("command", &T::command), omissible("cwd", &T::cwd), omissible("preview", &T::preview),
                   omissible("agent", &T::agent), omissible("source", &T::source),
                   omissible("job_title", &T::job_title));
}
}  // namespace steering_content

struct SteeringContent : std::variant<steering_content::User, steering_content::TaskUpdate> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<SteeringContent>) {
  using namespace codec;
  using namespace steering_content;
  return internally_tagged<SteeringContent>("SteeringContent", "kind", variant<User>("user"),
                                            variant<TaskUpdate>("task_update"));
}

// The twenty event bodies, in their declared order.
namespace payload {
struct TurnStart {
  ModelRef model;
  bool resumed = false;
};
struct TurnEnd {
  TurnStatus status{};
  std::optional<std::string> reason{};
  TurnStats stats{};
};
struct RoundStart {
  std::string round_id;
  std::uint32_t round_seq = 0;
  ModelRef model;
};
struct RoundEnd {
  std::string round_id;
  RoundOutcome outcome = RoundOutcome::FinalAnswer;
  RoundStats stats{};
};
struct BlockStart {
  std::string block_id;
  std::uint32_t index = 0;
  BlockKind kind = BlockKind::Text;
};
struct BlockDelta {
  std::string block_id;
  std::string delta;
};
struct BlockEnd {
  std::string block_id;
  BlockFinal block{};
};
struct ToolDetected {
  std::string block_id;
  std::uint32_t call_index = 0;
  std::string name;
};
struct ToolExecStart {
  std::string call_id;
  std::string name;
};
struct ToolOutputDelta {
  std::string call_id;
  OutputStream stream = OutputStream::Stdout;
  std::string chunk;
};
struct ToolExecEnd {
  std::string call_id;
  transcript::ToolStatus status = transcript::ToolStatus::Completed;
  std::vector<transcript::ToolDisplay> display{};
  std::string summary{};
  std::uint64_t duration_ms = 0;
};
struct Usage {
  std::string round_id;
  TokenUsage round{};
  TokenUsage turn{};
  TokenUsage session{};
  ContextUsage context{};
  std::optional<common::CostTotal> cost{};
};
struct CompactionStart {
  transcript::CompactionReason reason = transcript::CompactionReason::Threshold;
};
struct CompactionEnd {
  std::pair<std::uint32_t, std::uint32_t> replaces{};  // the first and the last turn the summary stands for
  std::string summary;
  std::optional<std::uint64_t> summary_tokens{};
};
struct MailboxConsumed {
  std::vector<std::string> submission_ids;
  MailboxVia via = MailboxVia::Steer;
};
struct SteeringInjected {
  std::string entry_id;
  std::string submission_id;
  std::optional<SteeringContent> content{};
};
struct InteractionRequired {
  std::string interaction_id;
  transcript::InteractionBody body;
};
struct InteractionResolved {
  std::string interaction_id;
  transcript::InteractionDecision decision;
};
struct Notice {
  NoticeLevel level = NoticeLevel::Info;
  std::string code;
  transcript::LocalizedMessage message;
};
struct Error {
  transcript::ApiError error;
};

constexpr auto describe(codec::tag_t<TurnStart>) {
  using namespace codec;
  return record<TurnStart>("TurnStart", required("model", &TurnStart::model),
                           omissible("resumed", &TurnStart::resumed));
}
constexpr auto describe(codec::tag_t<TurnEnd>) {
  using namespace codec;
  return record<TurnEnd>("TurnEnd", required("status", &TurnEnd::status), omissible("reason", &TurnEnd::reason),
                         required("stats", &TurnEnd::stats));
}
constexpr auto describe(codec::tag_t<RoundStart>) {
  using namespace codec;
  return record<RoundStart>("RoundStart", required("round_id", &RoundStart::round_id),
                            required("round_seq", &RoundStart::round_seq), required("model", &RoundStart::model));
}
constexpr auto describe(codec::tag_t<RoundEnd>) {
  using namespace codec;
  return record<RoundEnd>("RoundEnd", required("round_id", &RoundEnd::round_id),
                          required("outcome", &RoundEnd::outcome), required("stats", &RoundEnd::stats));
}
constexpr auto describe(codec::tag_t<BlockStart>) {
  using namespace codec;
  return record<BlockStart>("BlockStart", required("block_id", &BlockStart::block_id),
                            required("index", &BlockStart::index), required("kind", &BlockStart::kind));
}
constexpr auto describe(codec::tag_t<BlockDelta>) {
  using namespace codec;
  return record<BlockDelta>("BlockDelta", required("block_id", &BlockDelta::block_id),
                            required("delta", &BlockDelta::delta));
}
constexpr auto describe(codec::tag_t<BlockEnd>) {
  using namespace codec;
  return record<BlockEnd>("BlockEnd", required("block_id", &BlockEnd::block_id), required("block", &BlockEnd::block));
}
constexpr auto describe(codec::tag_t<ToolDetected>) {
  using namespace codec;
  return record<ToolDetected>("ToolDetected", required("block_id", &ToolDetected::block_id),
                              required("call_index", &ToolDetected::call_index), required("name", &ToolDetected::name));
}
constexpr auto describe(codec::tag_t<ToolExecStart>) {
  using namespace codec;
  return record<ToolExecStart>("ToolExecStart", required("call_id", &ToolExecStart::call_id),
                               required("name", &ToolExecStart::name));
}
constexpr auto describe(codec::tag_t<ToolOutputDelta>) {
  using namespace codec;
  return record<ToolOutputDelta>("ToolOutputDelta", required("call_id", &ToolOutputDelta::call_id),
                                 required("stream", &ToolOutputDelta::stream),
                                 required("chunk", &ToolOutputDelta::chunk));
}
constexpr auto describe(codec::tag_t<ToolExecEnd>) {
  using namespace codec;
  return record<ToolExecEnd>("ToolExecEnd", required("call_id", &ToolExecEnd::call_id),
                             required("status", &ToolExecEnd::status), omissible("display", &ToolExecEnd::display),
                             omissible("summary", &ToolExecEnd::summary),
                             omissible("duration_ms", &ToolExecEnd::duration_ms));
}
constexpr auto describe(codec::tag_t<Usage>) {
  using namespace codec;
  return record<Usage>("Usage", required("round_id", &Usage::round_id), required("round", &Usage::round),
                       required("turn", &Usage::turn), required("session", &Usage::session),
                       required("context", &Usage::context), omissible("cost", &Usage::cost));
}
constexpr auto describe(codec::tag_t<CompactionStart>) {
  return codec::record<CompactionStart>("CompactionStart", codec::required("reason", &CompactionStart::reason));
}
constexpr auto describe(codec::tag_t<CompactionEnd>) {
  using namespace codec;
  return record<CompactionEnd>("CompactionEnd", required("replaces", &CompactionEnd::replaces),
                               required("summary", &CompactionEnd::summary),
                               omissible("summary_tokens", &CompactionEnd::summary_tokens));
}
constexpr auto describe(codec::tag_t<MailboxConsumed>) {
  using namespace codec;
  return record<MailboxConsumed>("MailboxConsumed", required("submission_ids", &MailboxConsumed::submission_ids),
                                 required("via", &MailboxConsumed::via));
}
constexpr auto describe(codec::tag_t<SteeringInjected>) {
  using namespace codec;
  return record<SteeringInjected>("SteeringInjected", required("entry_id", &SteeringInjected::entry_id),
                                  required("submission_id", &SteeringInjected::submission_id),
                                  omissible("content", &SteeringInjected::content));
}
constexpr auto describe(codec::tag_t<InteractionRequired>) {
  using namespace codec;
  return record<InteractionRequired>("InteractionRequired",
                                     required("interaction_id", &InteractionRequired::interaction_id),
                                     required("body", &InteractionRequired::body));
}
constexpr auto describe(codec::tag_t<InteractionResolved>) {
  using namespace codec;
  return record<InteractionResolved>("InteractionResolved",
                                     required("interaction_id", &InteractionResolved::interaction_id),
                                     required("decision", &InteractionResolved::decision));
}
constexpr auto describe(codec::tag_t<Notice>) {
  using namespace codec;
  return record<Notice>("Notice", required("level", &Notice::level), required("code", &Notice::code),
                        required("message", &Notice::message));
}
constexpr auto describe(codec::tag_t<Error>) {
  return codec::record<Error>("Error", codec::required("error", &Error::error));
}
}  // namespace payload

struct StreamPayload
    : std::variant<payload::TurnStart, payload::TurnEnd, payload::RoundStart, payload::RoundEnd, payload::BlockStart,
                   payload::BlockDelta, payload::BlockEnd, payload::ToolDetected, payload::ToolExecStart,
                   payload::ToolOutputDelta, payload::ToolExecEnd, payload::Usage, payload::CompactionStart,
                   payload::CompactionEnd, payload::MailboxConsumed, payload::SteeringInjected,
                   payload::InteractionRequired, payload::InteractionResolved, payload::Notice, payload::Error> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<StreamPayload>) {
  using namespace codec;
  using namespace payload;
  return internally_tagged<StreamPayload>(
      "StreamPayload", "type", variant<TurnStart>("turn_start"), variant<TurnEnd>("turn_end"),
      variant<RoundStart>("round_start"), variant<RoundEnd>("round_end"), variant<BlockStart>("block_start"),
      variant<BlockDelta>("block_delta"), variant<BlockEnd>("block_end"), variant<ToolDetected>("tool_detected"),
      variant<ToolExecStart>("tool_exec_start"), variant<ToolOutputDelta>("tool_output_delta"),
      variant<ToolExecEnd>("tool_exec_end"), variant<Usage>("usage"), variant<CompactionStart>("compaction_start"),
      variant<CompactionEnd>("compaction_end"), variant<MailboxConsumed>("mailbox_consumed"),
      variant<SteeringInjected>("steering_injected"), variant<InteractionRequired>("interaction_required"),
      variant<InteractionResolved>("interaction_resolved"), variant<Notice>("notice"), variant<Error>("error"));
}

// One numbered event of a turn; no envelope member is ever left out.
struct StreamEvent {
  std::uint64_t seq = 0;
  std::string session_id;
  std::string turn_id;
  AgentRef agent{};
  StreamPayload payload{};
};
constexpr auto describe(codec::tag_t<StreamEvent>) {
  using namespace codec;
  return record<StreamEvent>("StreamEvent", required("seq", &StreamEvent::seq),
                             required("session_id", &StreamEvent::session_id),
                             required("turn_id", &StreamEvent::turn_id), required("agent", &StreamEvent::agent),
                             required("payload", &StreamEvent::payload));
}

// The tag of a payload ("turn_start", ...), for tests and logs.
std::string_view payload_type(const StreamPayload& payload);

}  // namespace vantro::agent

// Their codecs are compiled once, in src/stream_event_codecs.cpp.
VANTRO_CODEC_DECLARE(vantro::agent::TurnStatus);
VANTRO_CODEC_DECLARE(vantro::agent::ContextUsage);
VANTRO_CODEC_DECLARE(vantro::agent::TurnStats);
VANTRO_CODEC_DECLARE(vantro::agent::StreamPayload);
VANTRO_CODEC_DECLARE(vantro::agent::StreamEvent);
