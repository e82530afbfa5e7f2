#pragma once
// The pure half of compaction: which turns to summarise, the fixed instructions, and the request's
// messages with tool blocks written out as text.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantro/transcript/chat_message.hpp"
#include "vantro/transcript/summary.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::context {

// Both ends inclusive.
struct TurnRange {
  std::int64_t from_turn = 0;
  std::int64_t to_turn = 0;
  friend bool operator==(const TurnRange&, const TurnRange&) = default;
};

// The turns to summarise: from the turn after the last summary (else the earliest turn) up to the
// latest turn less `tail_turns`; none when that is empty or there is nothing but compaction entries.
// Compaction entries never count as the earliest or latest turn.
std::optional<TurnRange> select_compaction_range(std::span<const store::StoredEntry> entries,
                                                 std::span<const transcript::Summary> summaries,
                                                 std::uint32_t tail_turns);

// The last turn that the summaries cover without a gap from turn 1 (0 when none does). Summaries in
// the order effective_summaries gives them.
std::int64_t summarised_prefix(std::span<const transcript::Summary> summaries);

// The system text of the summary call (1,227 bytes).
extern const std::string_view kCompactionInstructions;

// The messages of a summary call: a request without tools may carry no tool blocks, so every tool call
// and tool result becomes a text part, and the user-side messages that then follow one another merge.
std::vector<transcript::ChatMessage> flatten_tool_blocks(std::vector<transcript::ChatMessage> messages);

// Whether an image part stands directly among the parts of some message (not inside a tool result).
bool holds_image(std::span<const transcript::ChatMessage> messages);

}  // namespace vantro::context
