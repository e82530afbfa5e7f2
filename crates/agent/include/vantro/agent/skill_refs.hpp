#pragma once
// Skill references in the input: a `skill` part becomes the engine's own record of it (a `skill_load`
// carrying the body as a stored object, written only when the session does not hold that revision and
// path, then a `skill_invocation`); a `skill_unload` is cleaned; engine-made skill state from outside
// is refused.

#include <expected>
#include <vector>

#include "vantro/agent/loop_error.hpp"
#include "vantro/agent/loop_store.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/agent/run.hpp"

namespace vantro::agent {

// One resolution pass: the skills the session holds, changed in place as the pass's parts load and
// unload them.
struct SkillLoadState {
  const AgentRun* run = nullptr;
  SkillState loaded;
};

// The replay of the session's stored skill loads and unloads; store and ContextCorrupt failures.
[[nodiscard]] std::expected<SkillLoadState, LoopError> load_skill_state(const AgentRun& run);

// The parts that take the part's place, in order. InvalidState for engine-made skill state, an empty
// name ("skill name is required"), a run without skills and a skill the source cannot load (its
// text); Objects when the body cannot be stored. Other parts come back unchanged.
[[nodiscard]] std::expected<std::vector<transcript::MessagePart>, LoopError> resolve_skill_refs(
    transcript::MessagePart part, SkillLoadState& state);

}  // namespace vantro::agent
