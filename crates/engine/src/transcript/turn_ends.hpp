#pragma once
// The end of each finished turn of a transcript page, told as a "turn_end" notice after the turn's last row:
// the store keeps no end of its own, so it is read from what the turn left (its error notice, its answer,
// its usage rows and its end-of-turn snapshot).

#include <functional>
#include <optional>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/engine/api/transcript_records.hpp"

namespace vantro::store {
struct TurnTokens;
}

namespace vantro::engine::transcript_view {

struct TurnEndFacts {
  // The turn still running, which has no end yet.
  std::optional<common::TurnId> running;
  const std::vector<store::TurnTokens>* tokens = nullptr;
  // Whether the turn's end-of-turn snapshot was recorded; none when the turn took no snapshot at all.
  std::function<std::optional<bool>(const common::TurnId&)> settled;
};

// The page's entries, in order, with each ended turn's notice after its last row.
[[nodiscard]] std::vector<api::TranscriptEntry> with_turn_ends(std::vector<api::TranscriptEntry> items,
                                                               const TurnEndFacts& facts);

}  // namespace vantro::engine::transcript_view
