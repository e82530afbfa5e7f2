// Stored transcript rows to shown entries, kind by kind.

#include "transcript/render.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

#include "transcript/parts.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/timestamp.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/transcript/entry_builders.hpp"
#include "vantro/transcript/task_update_part.hpp"
#include "log_target.hpp"

namespace vantro::engine::transcript_view {
namespace {

using transcript::EntryKind;
namespace body = api::transcript_body;
using Body = std::optional<api::TranscriptBody>;

// The kind as the debug line names it.
std::string_view debug_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::User: return "User";
    case EntryKind::Thinking: return "Thinking";
    case EntryKind::AssistantText: return "AssistantText";
    case EntryKind::ToolCall: return "ToolCall";
    case EntryKind::ToolResult: return "ToolResult";
    case EntryKind::SkillLoad: return "SkillLoad";
    case EntryKind::SkillUnload: return "SkillUnload";
    case EntryKind::ToolLoad: return "ToolLoad";
    case EntryKind::InteractionRequest: return "InteractionRequest";
    case EntryKind::InteractionResponse: return "InteractionResponse";
    case EntryKind::Event: return "Event";
    case EntryKind::Compaction: return "Compaction";
    case EntryKind::Steering: return "Steering";
    case EntryKind::TaskUpdate: return "TaskUpdate";
  }
  return "Unknown";
}

template <class T>
std::optional<T> read(const codec::JsonDocument* value) {
  if (!value) return std::nullopt;
  auto out = codec::read_document<T>(*value);
  if (!out) return std::nullopt;
  return std::move(*out);
}

std::optional<std::string> string_member(const codec::JsonDocument& payload, std::string_view key) {
  const auto* value = payload.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// The content part a model-side row holds, when it is of variant V.
template <class V>
std::optional<V> content_of(const codec::JsonDocument& payload) {
  auto part = transcript::ContentPart::deserialize(payload);
  if (!part) return std::nullopt;
  auto* held = std::get_if<V>(&*part);
  if (!held) return std::nullopt;
  return std::move(*held);
}

Body user_like(const codec::JsonDocument& payload, bool steering) {
  auto part = user_part(payload);
  if (!part) return std::nullopt;
  std::vector<api::TranscriptPart> parts{std::move(*part)};
  if (steering) return body::Steering{std::move(parts)};
  return body::User{std::move(parts)};
}

Body tool_call(const codec::JsonDocument& payload) {
  auto part = content_of<transcript::ToolCallPart>(payload);
  if (!part) return std::nullopt;
  body::ToolCall out;
  out.calls.reserve(part->calls.size());
  for (auto& call : part->calls)
    out.calls.push_back({.call_id = std::move(call.id), .name = std::move(call.name), .args = std::move(call.args)});
  return out;
}

Body interaction_request(const codec::JsonDocument& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto id = string_member(payload, "interaction_id");
  auto request = read<transcript::InteractionBody>(payload.find("body"));
  if (!id || !request) return std::nullopt;
  return body::InteractionRequest{std::move(*id), std::move(*request)};
}

Body interaction_response(const codec::JsonDocument& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto id = string_member(payload, "interaction_id");
  auto decision = read<transcript::InteractionDecision>(payload.find("decision"));
  if (!id || !decision) return std::nullopt;
  return body::InteractionResponse{std::move(*id), std::move(*decision)};
}

Body notice(const codec::JsonDocument& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto level = read<agent::NoticeLevel>(payload.find("level"));
  auto code = string_member(payload, "code");
  auto message = read<transcript::LocalizedMessage>(payload.find("message"));
  if (!level || !code || !message) return std::nullopt;
  return body::Notice{*level, std::move(*code), std::move(*message)};
}

// A notice is written to the display column with a null payload.
Body stored_notice(const codec::JsonDocument& payload, const std::optional<std::string>& display) {
  // How a stopped turn ended, as the turn stored it: read by the page's turn ends (see turn_ends.hpp).
  if (transcript::is_turn_end(payload)) {
    const std::string status = string_member(payload, "status").value_or("interrupted");
    transcript::LocalizedMessage message =
        transcript::LocalizedMessage::make("notice.turn_end", "turn ended: " + status);
    message.args["status"] = codec::JsonDocument(status);
    return body::Notice{agent::NoticeLevel::Warn, "turn_end", std::move(message)};
  }
  if (!payload.is_null() || !display) return notice(payload);
  auto value = codec::parse_json(*display);
  if (!value) return std::nullopt;
  return notice(*value);
}

// A turn number of a stored summary. Numbers no turn can have (negative, beyond 32 bits) skip the row
// rather than show a wrapped range.
std::optional<std::uint32_t> turn_number(const codec::JsonDocument* value) {
  if (!value || !value->is_unsigned()) return std::nullopt;
  if (value->as_unsigned() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value->as_unsigned());
}

Body compaction(const codec::JsonDocument& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto from = turn_number(payload.find("from_turn"));
  auto to = turn_number(payload.find("to_turn"));
  if (!from || !to) return std::nullopt;
  body::Compaction out;
  out.replaces = {*from, *to};
  if (auto content = string_member(payload, "content")) out.summary = std::move(*content);
  if (auto reason = read<transcript::CompactionReason>(payload.find("reason"))) out.reason = *reason;
  if (const auto* tokens = payload.find("summary_tokens"); tokens && tokens->is_unsigned())
    out.summary_tokens = tokens->as_unsigned();
  return out;
}

Body task_update(const codec::JsonDocument& payload) {
  auto part = transcript::TaskUpdatePart::deserialize(payload);
  if (!part) return std::nullopt;
  return body::TaskUpdate{.task_id = std::move(part->task_id),
                          .state = std::move(part->state),
                          .summary = std::move(part->summary),
                          .preview = std::move(part->preview),
                          .child_session_id = part->child_session_id,
                          .command = std::move(part->command),
                          .cwd = std::move(part->cwd),
                          .agent = std::move(part->agent),
                          .source = std::move(part->source),
                          .job_title = std::move(part->job_title)};
}

}  // namespace

Body render_body(EntryKind kind, const codec::JsonDocument& payload, const std::optional<std::string>& display) {
  switch (kind) {
    case EntryKind::User:
    case EntryKind::SkillUnload: return user_like(payload, false);
    case EntryKind::Steering: return user_like(payload, true);
    case EntryKind::Thinking: {
      auto part = content_of<transcript::ReasoningPart>(payload);
      if (!part) return std::nullopt;
      return body::Reasoning{std::move(part->text), part->truncated};
    }
    case EntryKind::AssistantText: {
      auto part = content_of<transcript::TextPart>(payload);
      if (!part) return std::nullopt;
      return body::Text{std::move(part->text), part->truncated};
    }
    case EntryKind::ToolCall: return tool_call(payload);
    case EntryKind::ToolResult: {
      auto part = content_of<transcript::ToolResultPart>(payload);
      if (!part) return std::nullopt;
      return tool_result_body(*part, display);
    }
    case EntryKind::InteractionRequest: return interaction_request(payload);
    case EntryKind::InteractionResponse: return interaction_response(payload);
    case EntryKind::Event: return stored_notice(payload, display);
    case EntryKind::Compaction: return compaction(payload);
    case EntryKind::TaskUpdate: return task_update(payload);
    // Skill and tool loads are context for the model, not conversation.
    case EntryKind::SkillLoad:
    case EntryKind::ToolLoad: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<api::TranscriptEntry> render_entry(const PayloadLoader& load, const store::StoredEntry& row) {
  auto payload = load(row);
  if (!payload) return std::nullopt;
  auto shown = render_body(row.kind, *payload, row.display);
  if (!shown) {
    if (telemetry::log_enabled(telemetry::Level::debug, kEngineLogTarget))
      telemetry::log(telemetry::Level::debug, kEngineLogTarget, "这一行渲染不出来，跳过",
                     {{"entry", row.entry_id.to_string()}, {"kind", std::string(debug_name(row.kind))}});
    return std::nullopt;
  }
  return api::TranscriptEntry{.entry_id = row.entry_id.to_string(),
                              .turn_id = row.turn_id,
                              .turn_seq = static_cast<std::uint32_t>(row.turn_seq),
                              .round_id = row.round_id,
                              .round_seq = row.round_seq,
                              .at = codec::Timestamp::from_sys(row.created_at),
                              .agent = std::nullopt,
                              .body = std::move(*shown)};
}

}  // namespace vantro::engine::transcript_view
