#pragma once
// The service behind `tool_list`: one summary per tool of the engine's tool set, built afresh from the
// tools on every call, so availability is each tool's answer at that moment. Lists every tool, also those
// a run would leave out; never fails.

#include <memory>
#include <vector>

#include "vantro/engine/services.hpp"
#include "vantro/tool_api/registry/tool_set.hpp"

namespace vantro::engine {

class ToolCatalog final : public ToolCatalogApi {
 public:
  // The catalogue keeps its own copy of the map; it never changes afterwards.
  explicit ToolCatalog(tool_api::ToolSet::Map tools) : tools_(std::move(tools)) {}

  // In ascending name order.
  [[nodiscard]] Reply<std::vector<api::ToolInfo>> tool_list() override;

 private:
  const tool_api::ToolSet::Map tools_;
};

// The first line of a description (without a carriage return before its line feed), at most 200
// characters, never cutting one.
std::string first_description_line(std::string_view description);

}  // namespace vantro::engine
