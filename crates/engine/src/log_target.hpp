#pragma once
// The log target of the engine's own lines.
#include <string_view>

namespace vantro::engine {

inline constexpr std::string_view kEngineLogTarget = "vantro::engine";

}  // namespace vantro::engine
