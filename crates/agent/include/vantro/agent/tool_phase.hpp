#pragma once
// The tool phase of a round: the answer's calls one after another, each announced, run, stored and
// reported; once the turn is stopped the remaining calls get "not run" results instead.

#include <expected>
#include <span>

#include "vantro/common/ids.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/agent/run.hpp"

namespace vantro::agent {

// The stats of every call; a store failure fails the phase (entries written before it stay).
[[nodiscard]] std::expected<ToolStats, LoopError> run_tool_calls(const RoundInput& input, const common::RoundId& round,
                                                                 std::span<const transcript::ToolCall> calls);

}  // namespace vantro::agent
