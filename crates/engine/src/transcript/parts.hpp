#pragma once
// The pieces of a shown row that need more than one record read: a user message part, a tool result with
// its display column. Each returns none when the row cannot be shown.

#include <optional>
#include <string>

#include "vantro/engine/api/transcript_records.hpp"

namespace vantro::codec {
class JsonDocument;
}
namespace vantro::transcript {
struct ToolResultPart;
}

namespace vantro::engine::transcript_view {

// The stored payload of a user, steering or skill_unload row as one shown part.
[[nodiscard]] std::optional<api::TranscriptPart> user_part(const codec::JsonDocument& payload);

// A stored tool result shown with its display column; an unreadable display falls back to the error flag.
api::transcript_body::ToolResult tool_result_body(const transcript::ToolResultPart& result,
                                                  const std::optional<std::string>& display);

// The last component of a path as text (ill-formed UTF-8 replaced); none for a path without one ("/", "a/..").
std::optional<std::string> last_component(std::string_view path);

}  // namespace vantro::engine::transcript_view
