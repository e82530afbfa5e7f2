#pragma once
// Which entries a conversation list selects: everything but interactions, events and tool loads, keeping
// the events of a round and the stored ends of turns. Events of a round are the starts of its tool calls: the
// projection tells by them a call cut off while it ran from one never started. A turn's stored end tells it
// a turn that stopped before the model answered. Notices carry no round, and their data is null.

#include <string_view>
#include <utility>
#include <vector>

namespace vantro::store::detail {

inline constexpr std::string_view kConversation =
    " AND (kind NOT IN (:interaction_request, :interaction_response, :event, :tool_load)"
    " OR (kind = :event AND (round_id IS NOT NULL OR data LIKE :turn_end ESCAPE '\\')))";
inline const std::vector<std::pair<const char*, std::string_view>> kConversationParams = {
    {":interaction_request", "interaction_request"},
    {":interaction_response", "interaction_response"},
    {":event", "event"},
    {":tool_load", "tool_load"},
    {":turn_end", R"({"type":"turn\_end"%)"},
};

// The same as plain comparisons, for a walk over the whole session in seq order: there the NOT IN list has
// SQLite probe a temporary index for every row. With a seq range (the lists since an entry) the list form
// keeps the better plan.
inline constexpr std::string_view kConversationWalk =
    " AND kind <> :interaction_request AND kind <> :interaction_response AND kind <> :tool_load"
    " AND (kind <> :event OR round_id IS NOT NULL OR data LIKE :turn_end ESCAPE '\\')";

}  // namespace vantro::store::detail
