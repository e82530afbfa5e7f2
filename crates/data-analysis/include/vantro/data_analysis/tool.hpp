#pragma once
// The data_analyze tool: its definition and guidance, and the tool family of this component.

#include "vantro/tool_api/deferred_guidance.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::data_analysis {

// The model-facing definition, built afresh on every call; keys keep their order.
tool_api::ToolDefinition data_analyze_definition();
tool_api::DeferredGuidance data_analyze_guidance();

// data_analyze, alone.
tool_api::ToolList data_analysis_tools();

}  // namespace vantro::data_analysis
