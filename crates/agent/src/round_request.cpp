// Building a round's provider request.
#include "vantro/agent/round_request.hpp"

#include "vantro/context/projection_state.hpp"

namespace vantro::agent {
namespace {

// The request's form of the offered tools, made once per offered list: a turn's rounds mostly offer the
// same tools, and their schemas are the larger part of a request.
llm::ToolList provider_tools(const tool_api::ToolRegistry& registry) {
  struct Made {
    std::weak_ptr<const std::vector<tool_api::ToolDefinition>> from;
    std::shared_ptr<const std::vector<llm::ProviderTool>> tools;
  };
  thread_local Made made;
  auto offered = registry.offered_definitions();
  const bool same = !made.from.expired() && !made.from.owner_before(offered) && !offered.owner_before(made.from);
  if (!same) {
    auto tools = std::make_shared<std::vector<llm::ProviderTool>>();
    tools->reserve(offered->size());
    for (const tool_api::ToolDefinition& d : *offered)
      tools->push_back(llm::ProviderTool{d.name, d.description, d.input_schema});
    made = Made{offered, std::move(tools)};
  }
  return llm::ToolList(made.tools);
}

}  // namespace

std::expected<llm::ChatRequest, LoopError> build_round_request(const RoundInput& input, const common::RoundId& round) {
  const AgentRun& run = *input.run;
  const TurnOptions& options = *input.options;
  const auto& ref = options.model.model_ref;
  auto projected = run.services->store.project_turn_revised(
      run.session_id,
      state::ProjectionInputs{transcript::Source{ref.provider_id, ref.model_id}, *run.services->objects});
  if (!projected) return std::unexpected(LoopError(std::move(projected.error())));

  llm::ChatRequest request;
  request.model = options.model.wire_model;
  for (const std::string& text : options.system) request.system.push_back(llm::SystemPart{text, false});
  request.messages = llm::MessageList(std::move(projected->messages), std::move(projected->revisions));
  request.tools = provider_tools(*input.registry);
  request.meta =
      llm::RequestMeta{run.session_id.to_string(), input.turn_id.to_string(), round.to_string(), options.purpose};
  request.cache = llm::CacheHint{true, true, llm::CacheMessages::LatestUser, std::nullopt, run.session_id.to_string()};
  for (const auto& [name, value] : options.model.default_params) request.params.emplace(name, value);
  request.thinking = options.thinking;
  return request;
}

}  // namespace vantro::agent
