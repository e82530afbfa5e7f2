#pragma once
// The db tool with no connection source: no run offers it until the engine replaces it with its own.

#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::database {

tool_api::ToolList database_tools();

}  // namespace vantro::database
