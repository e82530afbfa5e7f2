#pragma once
// Whether python finds a top-level module of this name in its own library (or its environment's installers)
// before a project's own packages.
#include <string_view>

namespace vantro::policy_core {

bool python_standard_module(std::string_view top);

}  // namespace vantro::policy_core
