#pragma once
// The `time` tool: the real clock and exact calendar arithmetic for the model.

#include "vantro/tool_api/deferred_guidance.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::time_tools {

tool_api::ToolDefinition time_definition();
tool_api::DeferredGuidance time_guidance();

// The time tool, alone.
tool_api::ToolList time_tools();

}  // namespace vantro::time_tools
