#pragma once
// What a session's transcript shows: the entries of a transcript page and their bodies, typed so that the
// front end can tell a user message from model text. Writers leave out members that hold their default
// (none, false), except a tool result's card list, which is always written; readers take an object or a
// positional array.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantro/agent/stream_event.hpp"
#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/transcript/summary.hpp"
#include "vantro/transcript/tool_display.hpp"

namespace vantro::engine::api {

namespace transcript_part {
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
constexpr auto describe(codec::tag_t<Text>) {
  return codec::record<Text>("Text", codec::required("text", &Text::text));
}

struct File {
  std::string path;
  std::optional<std::string> display_name{};
  std::optional<std::string> mime{};
  std::optional<std::uint64_t> bytes{};
  std::optional<std::string> preview{};
  bool degraded = false;
  friend bool operator==(const File&, const File&) = default;
};
constexpr auto describe(codec::tag_t<File>) {
  using namespace codec;
  return record<File>("File", required("path", &File::path), omissible("display_name", &File::display_name),
                      omissible("mime", &File::mime), omissible("bytes", &File::bytes),
                      omissible("preview", &File::preview), omissible("degraded", &File::degraded));
}

struct Attachment {
  std::string object_id;
  std::string display_name;
  std::string mime;
  std::uint64_t bytes = 0;
  std::optional<std::string> preview{};
  bool degraded = false;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};
constexpr auto describe(codec::tag_t<Attachment>) {
  using namespace codec;
  using A = Attachment;
  return record<A>("Attachment", required("object_id", &A::object_id), required("display_name", &A::display_name),
                   required("mime", &A::mime), required("bytes", &A::bytes), omissible("preview", &A::preview),
                   omissible("degraded", &A::degraded));
}
}  // namespace transcript_part

// One piece of a user or steering message as shown.
struct TranscriptPart : std::variant<transcript_part::Text, transcript_part::File, transcript_part::Attachment> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<TranscriptPart>) {
  using namespace codec;
  using namespace transcript_part;
  return internally_tagged<TranscriptPart>("TranscriptPart", "type", variant<Text>("text"), variant<File>("file"),
                                           variant<Attachment>("attachment"));
}

// One tool call of a model reply; `args` is the argument text exactly as the model produced it.
struct TranscriptToolCall {
  std::string call_id;
  std::string name;
  std::string args;
  friend bool operator==(const TranscriptToolCall&, const TranscriptToolCall&) = default;
};
constexpr auto describe(codec::tag_t<TranscriptToolCall>) {
  using namespace codec;
  using C = TranscriptToolCall;
  return record<C>("TranscriptToolCall", required("call_id", &C::call_id), required("name", &C::name),
                   required("args", &C::args));
}

namespace transcript_body {
struct User {
  std::vector<TranscriptPart> parts;
  friend bool operator==(const User&, const User&) = default;
};
constexpr auto describe(codec::tag_t<User>) {
  return codec::record<User>("User", codec::required("parts", &User::parts));
}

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

struct ToolCall {
  std::vector<TranscriptToolCall> calls;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
constexpr auto describe(codec::tag_t<ToolCall>) {
  return codec::record<ToolCall>("ToolCall", codec::required("calls", &ToolCall::calls));
}

struct ToolResult {
  std::string call_id;
  std::string name;
  transcript::ToolStatus status = transcript::ToolStatus::Completed;
  std::string summary;
  std::vector<transcript::ToolDisplay> display{};
  std::uint64_t duration_ms = 0;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};
constexpr auto describe(codec::tag_t<ToolResult>) {
  using namespace codec;
  using R = ToolResult;
  return record<R>("ToolResult", required("call_id", &R::call_id), required("name", &R::name),
                   required("status", &R::status), required("summary", &R::summary), omissible("display", &R::display),
                   omissible("duration_ms", &R::duration_ms));
}

struct InteractionRequest {
  std::string interaction_id;
  transcript::InteractionBody body;
  friend bool operator==(const InteractionRequest&, const InteractionRequest&) = default;
};
constexpr auto describe(codec::tag_t<InteractionRequest>) {
  using namespace codec;
  using R = InteractionRequest;
  return record<R>("InteractionRequest", required("interaction_id", &R::interaction_id), required("body", &R::body));
}

struct InteractionResponse {
  std::string interaction_id;
  transcript::InteractionDecision decision;
  friend bool operator==(const InteractionResponse&, const InteractionResponse&) = default;
};
constexpr auto describe(codec::tag_t<InteractionResponse>) {
  using namespace codec;
  using R = InteractionResponse;
  return record<R>("InteractionResponse", required("interaction_id", &R::interaction_id),
                   required("decision", &R::decision));
}

struct Notice {
  agent::NoticeLevel level = agent::NoticeLevel::Info;
  std::string code;
  transcript::LocalizedMessage message;
  friend bool operator==(const Notice&, const Notice&) = default;
};
constexpr auto describe(codec::tag_t<Notice>) {
  using namespace codec;
  return record<Notice>("Notice", required("level", &Notice::level), required("code", &Notice::code),
                        required("message", &Notice::message));
}

// The members of a background-task update, in the order of this body's array form (it differs from the
// stored part's order).
struct TaskUpdate {
  std::string task_id;
  std::string state;
  std::optional<std::string> summary{};
  std::optional<std::string> preview{};
  std::optional<common::SessionId> child_session_id{};
  std::optional<std::string> command{};
  std::optional<std::string> cwd{};
  std::optional<std::string> agent{};
  std::optional<std::string> source{};
  std::optional<std::string> job_title{};
  friend bool operator==(const TaskUpdate&, const TaskUpdate&) = default;
};
constexpr auto describe(codec::tag_t<TaskUpdate>) {
  using namespace codec;
  using T = TaskUpdate;
  return record<T>("TaskUpdate", required("task_id", &T::task_id), required("state", &T::state),
                   omissible("summary", &T::summary), omissible("preview", &T::preview),
                   omissible("child_session_id", &T::child_session_id), omissible("command", &T::command),
                   omissible("cwd", &T::cwd), omissible("agent", &T::agent), omissible("source", &T::source),
                   omissible("job_title", &T::job_title));
}

// `replaces` holds the first and the last turn number that the summary stands for.
struct Compaction {
  std::pair<std::uint32_t, std::uint32_t> replaces{};
  std::string summary;
  transcript::CompactionReason reason = transcript::CompactionReason::Threshold;
  std::optional<std::uint64_t> summary_tokens{};
  friend bool operator==(const Compaction&, const Compaction&) = default;
};
constexpr auto describe(codec::tag_t<Compaction>) {
  using namespace codec;
  using C = Compaction;
  return record<C>("Compaction", required("replaces", &C::replaces), required("summary", &C::summary),
                   required("reason", &C::reason), omissible("summary_tokens", &C::summary_tokens));
}

struct Steering {
  std::vector<TranscriptPart> parts;
  friend bool operator==(const Steering&, const Steering&) = default;
};
constexpr auto describe(codec::tag_t<Steering>) {
  return codec::record<Steering>("Steering", codec::required("parts", &Steering::parts));
}
}  // namespace transcript_body

struct TranscriptBody
    : std::variant<transcript_body::User, transcript_body::Reasoning, transcript_body::Text, transcript_body::ToolCall,
                   transcript_body::ToolResult, transcript_body::InteractionRequest,
                   transcript_body::InteractionResponse, transcript_body::Notice, transcript_body::TaskUpdate,
                   transcript_body::Compaction, transcript_body::Steering> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<TranscriptBody>) {
  using namespace codec;
  using namespace transcript_body;
  return internally_tagged<TranscriptBody>(
      "TranscriptBody", "type", variant<User>("user"), variant<Reasoning>("reasoning"), variant<Text>("text"),
      variant<ToolCall>("tool_call"), variant<ToolResult>("tool_result"),
      variant<InteractionRequest>("interaction_request"), variant<InteractionResponse>("interaction_response"),
      variant<Notice>("notice"), variant<TaskUpdate>("task_update"), variant<Compaction>("compaction"),
      variant<Steering>("steering"));
}

// One shown row of a session's transcript; `agent` is never set by the engine's own rendering.
struct TranscriptEntry {
  std::string entry_id{};
  common::TurnId turn_id{};
  std::uint32_t turn_seq = 0;
  std::optional<common::RoundId> round_id{};
  std::optional<std::uint32_t> round_seq{};
  codec::Timestamp at{};
  std::optional<std::string> agent{};
  TranscriptBody body{transcript_body::User{}};
  friend bool operator==(const TranscriptEntry&, const TranscriptEntry&) = default;
};
constexpr auto describe(codec::tag_t<TranscriptEntry>) {
  using namespace codec;
  using E = TranscriptEntry;
  return record<E>("TranscriptEntry", required("entry_id", &E::entry_id), required("turn_id", &E::turn_id),
                   required("turn_seq", &E::turn_seq), omissible("round_id", &E::round_id),
                   omissible("round_seq", &E::round_seq), required("at", &E::at), omissible("agent", &E::agent),
                   required("body", &E::body));
}

// The kinds of shown entry by name (a task update is never a search hit, so it has none).
enum class TranscriptEntryKind {
  user,
  reasoning,
  text,
  tool_call,
  tool_result,
  interaction_request,
  interaction_response,
  notice,
  compaction,
  steering
};
constexpr auto describe(codec::tag_t<TranscriptEntryKind>) {
  return codec::unit_enum<TranscriptEntryKind>("TranscriptEntryKind", "user", "reasoning", "text", "tool_call",
                                               "tool_result", "interaction_request", "interaction_response", "notice",
                                               "compaction", "steering");
}

struct TranscriptPage {
  std::vector<TranscriptEntry> items{};
  std::uint64_t total = 0;
  friend bool operator==(const TranscriptPage&, const TranscriptPage&) = default;
};
constexpr auto describe(codec::tag_t<TranscriptPage>) {
  using namespace codec;
  return record<TranscriptPage>("Page", required("items", &TranscriptPage::items),
                                required("total", &TranscriptPage::total));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::TranscriptPart);
VANTRO_CODEC_DECLARE(vantro::engine::api::TranscriptToolCall);
VANTRO_CODEC_DECLARE(vantro::engine::api::TranscriptBody);
VANTRO_CODEC_DECLARE(vantro::engine::api::TranscriptEntry);
VANTRO_CODEC_DECLARE(vantro::engine::api::TranscriptPage);
