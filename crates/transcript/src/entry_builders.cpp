#include "vantro/transcript/entry_builders.hpp"

#include <fmt/format.h>

#include "vantro/codec/codec.hpp"
#include "vantro/common/escape.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/objects/object_error.hpp"

namespace vantro::transcript {
namespace {

EntryDraft draft(common::SessionId session, common::TurnId turn, std::int64_t turn_seq, EntryKind kind,
                 codec::JsonDocument data) {
  return EntryDraft{session, turn, turn_seq, kind, std::move(data), {}};
}

}  // namespace

std::string InputSource::debug_text() const {
  switch (kind) {
    case Kind::User: return "User";
    case Kind::Steering: return "Steering";
    case Kind::Model: return "Model(" + common::quote_escaped(model) + ")";
    case Kind::Tool: return "Tool";
  }
  return "Tool";
}

std::expected<EntryDraft, CoreError> input_part_to_stored_json(common::SessionId session, common::TurnId turn,
                                                               std::int64_t turn_seq, const InputSource& source,
                                                               const MessagePart& part) {
  bool from_user = source.kind == InputSource::Kind::User;
  if (!from_user && source.kind != InputSource::Kind::Steering) {
    return std::unexpected(
        CoreError::invalid_state(fmt::format("{} cannot produce a submitted input part", source.debug_text())));
  }
  if (std::holds_alternative<message_part::Skill>(part) || std::holds_alternative<message_part::SkillLoad>(part) ||
      std::holds_alternative<message_part::Attachment>(part) ||
      std::holds_alternative<message_part::TaskUpdate>(part)) {
    return std::unexpected(CoreError::invalid_state(
        "task_update, attachment, skill references and skill loads must be normalized before persistence"));
  }
  EntryKind kind = std::holds_alternative<message_part::SkillUnload>(part) ? EntryKind::SkillUnload
                   : from_user                                             ? EntryKind::User
                                                                           : EntryKind::Steering;
  return draft(session, turn, turn_seq, kind, part.serialize());
}

std::expected<EntryDraft, CoreError> skill_load_entry(common::SessionId session, common::TurnId turn,
                                                      std::int64_t turn_seq, std::string name, std::string revision,
                                                      std::string body_object, std::string path,
                                                      SkillLoadedBy loaded_by, std::vector<std::string> unsupported) {
  auto body = objects::ObjectId::from_str(body_object);
  if (!body) return std::unexpected(CoreError::object(body.error().message()));
  MessagePart part = message_part::SkillLoad{std::move(name), std::move(revision), std::move(body_object),
                                             std::move(path), loaded_by,           std::move(unsupported)};
  EntryDraft entry = draft(session, turn, turn_seq, EntryKind::SkillLoad, part.serialize());
  entry.objects.push_back(EntryObjectRef{*body, ObjectRole::Skill, std::nullopt});
  return entry;
}

EntryDraft notice_display(common::SessionId session, common::TurnId turn, std::int64_t turn_seq, bool warn,
                          std::string_view code, const LocalizedMessage& message) {
  codec::JsonDocument data = codec::JsonDocument::object();
  data["level"] = codec::JsonDocument(warn ? "warn" : "info");
  data["code"] = codec::JsonDocument(code);
  data["message"] = codec::to_document(message);
  return draft(session, turn, turn_seq, EntryKind::Event, std::move(data));
}

EntryDraft tool_start_event(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                            std::string_view call_id, std::string_view name) {
  codec::JsonDocument data = codec::JsonDocument::object();
  data["type"] = codec::JsonDocument("tool_exec_start");
  data["call_id"] = codec::JsonDocument(call_id);
  data["name"] = codec::JsonDocument(name);
  return draft(session, turn, turn_seq, EntryKind::Event, std::move(data));
}

std::optional<std::string> started_call_id(const codec::JsonDocument& data) {
  if (!data.is_object()) return std::nullopt;
  const codec::JsonDocument* type = data.find("type");
  const codec::JsonDocument* id = data.find("call_id");
  if (!type || !type->is_string() || type->as_string() != "tool_exec_start" || !id || !id->is_string())
    return std::nullopt;
  return std::string(id->as_string());
}

EntryDraft turn_end_event(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                          std::string_view status) {
  codec::JsonDocument data = codec::JsonDocument::object();
  data["type"] = codec::JsonDocument("turn_end");
  data["status"] = codec::JsonDocument(status);
  return draft(session, turn, turn_seq, EntryKind::Event, std::move(data));
}

bool is_turn_end(const codec::JsonDocument& data) {
  if (!data.is_object()) return false;
  const codec::JsonDocument* type = data.find("type");
  return type && type->is_string() && type->as_string() == "turn_end";
}

EntryDraft names_display(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                         const std::vector<std::string>& names) {
  codec::JsonDocument data = codec::JsonDocument::object();
  data["names"] = codec::to_document(names);
  return draft(session, turn, turn_seq, EntryKind::ToolLoad, std::move(data));
}

EntryDraft interaction_request_data(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                                    std::string_view interaction_id, const InteractionBody& body,
                                    const std::optional<std::string>& call_id) {
  codec::JsonDocument data = codec::JsonDocument::object();
  data["interaction_id"] = codec::JsonDocument(interaction_id);
  data["body"] = body.serialize();
  if (call_id) data["call_id"] = codec::JsonDocument(*call_id);
  return draft(session, turn, turn_seq, EntryKind::InteractionRequest, std::move(data));
}

EntryDraft interaction_response_data(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                                     std::string_view interaction_id, const InteractionDecision& decision) {
  codec::JsonDocument data = codec::JsonDocument::object();
  data["interaction_id"] = codec::JsonDocument(interaction_id);
  data["decision"] = decision.serialize();
  return draft(session, turn, turn_seq, EntryKind::InteractionResponse, std::move(data));
}

std::string running_tasks_text(const std::vector<std::string>& commands) {
  std::string text;
  for (const std::string& command : commands) {
    if (!text.empty()) text += '\n';
    text += "- " + command;
  }
  return text;
}

}  // namespace vantro::transcript
