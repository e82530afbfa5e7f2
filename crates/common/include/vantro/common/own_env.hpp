#pragma once
// Variables this program set in its own environment for itself alone (a library's switch): its children do
// not get them (see child_env.hpp).

#include <span>
#include <string>

namespace vantro::common {

// Left out of every child environment from now on unless a caller sets one on purpose. Safe from any thread.
void add_own_env_names(std::span<const std::string> names);

}  // namespace vantro::common
