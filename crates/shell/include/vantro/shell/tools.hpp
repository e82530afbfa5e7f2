#pragma once
// The shell tool bound to the default backend; the engine replaces it with one bound to the configured backend.

#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::shell {

tool_api::ToolList shell_tools();

}  // namespace vantro::shell
