#pragma once
// Sub-agent profiles: for each sub-agent name, the model the router picks for "agent:<name>" and the
// turn's own system prompt followed by the sub-agent's instructions. A name without a usable model is
// dropped with a warning; the turn never fails for it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/agent/sub_agent.hpp"
#include "vantro/engine/error.hpp"

namespace vantro::engine {

class Router;

struct ProfileInputs {
  const Router& router;
  const std::optional<std::string>& model_ref;             // the turn's preferred model
  const std::vector<std::string>& system;                  // the turn's prompt sections
  const std::optional<std::vector<std::string>>& allowed;  // the turn's tool allow-list
};

// The section appended to the turn's prompt for the sub-agent `name`.
std::string sub_agent_section(std::string_view name);

// The router's error when no model can be chosen.
[[nodiscard]] std::expected<agent::AgentDefinition, EngineError> resolve_sub_agent_profile(std::string_view name,
                                                                                           const ProfileInputs& inputs);

// Every name that resolves, by name; the failures are logged ("sub-agent profile could not resolve a
// model: {error}", field `agent`).
std::map<std::string, agent::AgentDefinition> resolve_sub_agent_profiles(const std::vector<std::string>& names,
                                                                         const ProfileInputs& inputs);

}  // namespace vantro::engine
