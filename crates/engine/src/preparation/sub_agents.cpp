#include "preparation/sub_agents.hpp"

#include <fmt/format.h>

#include "log_target.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine {

std::string sub_agent_section(std::string_view name) {
  return fmt::format(
      "You are the `{}` background sub-agent. Complete the delegated task independently. Work only inside the "
      "supplied workspace, do not ask the user questions, and return a concise conclusion with important files, "
      "commands, or blockers.",
      name);
}

std::expected<agent::AgentDefinition, EngineError> resolve_sub_agent_profile(std::string_view name,
                                                                             const ProfileInputs& inputs) {
  auto routed = inputs.router.select_model(common::Purpose::agent_named(std::string(name)), inputs.model_ref);
  if (!routed) return std::unexpected(std::move(routed.error()));
  agent::AgentDefinition out;
  out.model = std::move(routed->model);
  out.provider = std::move(routed->client);
  out.thinking = routed->thinking;
  out.system = inputs.system;
  out.system.push_back(sub_agent_section(name));
  out.tools = inputs.allowed;
  return out;
}

std::map<std::string, agent::AgentDefinition> resolve_sub_agent_profiles(const std::vector<std::string>& names,
                                                                         const ProfileInputs& inputs) {
  std::map<std::string, agent::AgentDefinition> out;
  for (const auto& name : names) {
    auto profile = resolve_sub_agent_profile(name, inputs);
    if (!profile) {
      telemetry::log(telemetry::Level::warn, kEngineLogTarget,
                     "sub-agent profile could not resolve a model: " + profile.error().message(), {{"agent", name}});
      continue;
    }
    out.insert_or_assign(name, std::move(*profile));
  }
  return out;
}

}  // namespace vantro::engine
