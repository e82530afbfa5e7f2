#pragma once

#include <memory>

#include "vantro/tool_api/registry/tool_registry.hpp"

namespace vantro::tool_api {

// The load_tool of a registry: shares its loaded names and holds a copy of its deferred entries.
std::shared_ptr<const Tool> make_load_tool(std::shared_ptr<LoadedNames> loaded, DeferredEntries deferred);

}  // namespace vantro::tool_api
