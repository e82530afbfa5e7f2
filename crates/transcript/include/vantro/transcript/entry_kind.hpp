#pragma once
// The kind of a transcript entry and the objects an entry refers to, with their stored texts.

#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/describe.hpp"
#include "vantro/objects/object_id.hpp"

namespace vantro::transcript {

enum class EntryKind {
  User,
  Thinking,
  AssistantText,
  ToolCall,
  ToolResult,
  SkillLoad,
  SkillUnload,
  ToolLoad,
  InteractionRequest,
  InteractionResponse,
  Event,
  Compaction,
  Steering,
  TaskUpdate,
};
constexpr auto describe(codec::tag_t<EntryKind>) {
  return codec::unit_enum<EntryKind>("EntryKind", "user", "thinking", "assistant_text", "tool_call", "tool_result",
                                     "skill_load", "skill_unload", "tool_load", "interaction_request",
                                     "interaction_response", "event", "compaction", "steering", "task_update");
}

enum class ObjectRole { Payload, Attachment, Output, Diff, Skill };
constexpr auto describe(codec::tag_t<ObjectRole>) {
  return codec::unit_enum<ObjectRole>("ObjectRole", "payload", "attachment", "output", "diff", "skill");
}

// One object reference of an entry; it keeps the object from being collected.
struct EntryObjectRef {
  objects::ObjectId object_id;
  ObjectRole role = ObjectRole::Output;
  std::optional<std::string> ref_key{};
  friend bool operator==(const EntryObjectRef&, const EntryObjectRef&) = default;
};

// The stored text of a kind or role.
std::string_view as_str(EntryKind kind);
std::string_view as_str(ObjectRole role);
// The value a stored text names, or none for a text that names none.
std::optional<EntryKind> entry_kind_from_str(std::string_view text);
std::optional<ObjectRole> object_role_from_str(std::string_view text);

}  // namespace vantro::transcript
