#pragma once
// Builders of transcript entries ready for appending; none touches the store.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/transcript/entry_kind.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/objects/object_id.hpp"

namespace vantro::transcript {

struct InteractionBody;
struct InteractionDecision;

// The fields of an entry to append that the builders set; everything else stays absent.
struct EntryDraft {
  common::SessionId session_id{};
  common::TurnId turn_id{};
  std::int64_t turn_seq = 0;
  EntryKind kind = EntryKind::User;
  codec::JsonDocument data{};
  std::vector<EntryObjectRef> objects{};
};

// Where an input came from.
struct InputSource {
  enum class Kind { User, Steering, Model, Tool };
  Kind kind = Kind::User;
  std::string model{};  // for Model: the model that produced it
  // The debug form used in refusals: "User", "Tool", "Model(\"...\")".
  std::string debug_text() const;
};

// Stores one submitted part as an entry of its own.
[[nodiscard]] std::expected<EntryDraft, CoreError> input_part_to_stored_json(common::SessionId session,
                                                                             common::TurnId turn, std::int64_t turn_seq,
                                                                             const InputSource& source,
                                                                             const MessagePart& part);

[[nodiscard]] std::expected<EntryDraft, CoreError> skill_load_entry(common::SessionId session, common::TurnId turn,
                                                                    std::int64_t turn_seq, std::string name,
                                                                    std::string revision, std::string body_object,
                                                                    std::string path, SkillLoadedBy loaded_by,
                                                                    std::vector<std::string> unsupported);

EntryDraft notice_display(common::SessionId session, common::TurnId turn, std::int64_t turn_seq, bool warn,
                          std::string_view code, const LocalizedMessage& message);

// The event that a tool call is about to run, stored before it runs: a call that has it and no result was cut
// off while it ran. {"type": "tool_exec_start", "call_id", "name"}.
EntryDraft tool_start_event(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                            std::string_view call_id, std::string_view name);
// The call id of such an event's data; none for data of any other event.
std::optional<std::string> started_call_id(const codec::JsonDocument& data);

// The end of a turn that stopped before it was done ("failed", "cancelled", "interrupted"), stored so that a
// turn the model never answered is known as such: its input is not sent with a later turn's.
// {"type": "turn_end", "status"}.
EntryDraft turn_end_event(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                          std::string_view status);
// Whether an event's data is such an end.
bool is_turn_end(const codec::JsonDocument& data);

EntryDraft names_display(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                         const std::vector<std::string>& names);

// {"interaction_id", "body", "call_id"}; "call_id" only when the request was raised for a tool call.
EntryDraft interaction_request_data(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                                    std::string_view interaction_id, const InteractionBody& body,
                                    const std::optional<std::string>& call_id);

// {"interaction_id", "decision"}.
EntryDraft interaction_response_data(common::SessionId session, common::TurnId turn, std::int64_t turn_seq,
                                     std::string_view interaction_id, const InteractionDecision& decision);

// One "- command" line per still-running background task.
std::string running_tasks_text(const std::vector<std::string>& commands);

}  // namespace vantro::transcript
