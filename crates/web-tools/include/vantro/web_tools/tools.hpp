#pragma once
// The web tool family: web_fetch, and web_search configured from the environment (the engine replaces it
// with one configured from its settings and credentials).

#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::web_tools {

tool_api::ToolList web_tools();

}  // namespace vantro::web_tools
