#pragma once
// The log target of every line the agent loop writes.
#include <string_view>

namespace vantro::agent {

inline constexpr std::string_view kLogTarget = "vantro::agent";

}  // namespace vantro::agent
