// Building a round's provider request.
#include "vantro/agent/round_request.hpp"

#include "vantro/context/projection_state.hpp"

namespace vantro::agent {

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
  for (tool_api::ToolDefinition& definition : input.registry->definitions()) {
    request.tools.push_back(llm::ProviderTool{std::move(definition.name), std::move(definition.description),
                                              std::move(definition.input_schema)});
  }
  request.meta =
      llm::RequestMeta{run.session_id.to_string(), input.turn_id.to_string(), round.to_string(), options.purpose};
  request.cache = llm::CacheHint{true, true, llm::CacheMessages::LatestUser, std::nullopt, run.session_id.to_string()};
  for (const auto& [name, value] : options.model.default_params) request.params.emplace(name, value);
  request.thinking = options.thinking;
  return request;
}

}  // namespace vantro::agent
