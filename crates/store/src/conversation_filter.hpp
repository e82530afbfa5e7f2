#pragma once
// Which entries a conversation list selects: everything but interactions, events and tool loads, keeping
// the events of a round. Events of a round are the starts of its tool calls: the projection tells by them a
// call cut off while it ran from one never started. Notices carry no round.

#include <string_view>
#include <utility>
#include <vector>

namespace vantro::store::detail {

// Plain comparisons: a NOT IN list has SQLite probe a temporary index for every row.
inline constexpr std::string_view kConversation =
    " AND kind <> :interaction_request AND kind <> :interaction_response AND kind <> :tool_load"
    " AND (kind <> :event OR round_id IS NOT NULL)";
inline const std::vector<std::pair<const char*, std::string_view>> kConversationParams = {
    {":interaction_request", "interaction_request"},
    {":interaction_response", "interaction_response"},
    {":event", "event"},
    {":tool_load", "tool_load"},
};

}  // namespace vantro::store::detail
