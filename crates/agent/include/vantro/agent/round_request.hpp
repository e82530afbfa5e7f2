#pragma once
// The provider request of a round, built from the session's projected transcript.

#include <expected>

#include "vantro/common/ids.hpp"
#include "vantro/agent/run.hpp"
#include "vantro/llm/request.hpp"

namespace vantro::agent {

// The projected history (summaries standing in for the turns they cover), the registry's tool
// definitions, the turn's system texts, purpose and thinking settings, the model's default parameters,
// and cache marks on tools, system and messages keyed by the session. Store failures and history that
// cannot be projected are returned.
[[nodiscard]] std::expected<llm::ChatRequest, LoopError> build_round_request(const RoundInput& input,
                                                                             const common::RoundId& round);

}  // namespace vantro::agent
