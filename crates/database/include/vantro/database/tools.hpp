#pragma once
// The db tool with no connection source: no run offers it until the engine replaces it with its own.

#include "vantro/tool_api/deferred_guidance.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::database {

tool_api::ToolList database_tools();

// The guidance of the db and connections tools, which the engine's own tools of those names give too.
tool_api::DeferredGuidance db_guidance();
tool_api::DeferredGuidance connections_guidance();

}  // namespace vantro::database
