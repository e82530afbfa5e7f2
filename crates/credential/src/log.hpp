#pragma once

#include <string_view>

#include "vantro/telemetry/logging.hpp"

namespace vantro::credential::detail {

inline constexpr std::string_view kLogTarget = "vantro::credential";

// Notices of the credential layer; they never carry a secret.
inline void log(telemetry::Level level, std::string_view message) { telemetry::log(level, kLogTarget, message); }

}  // namespace vantro::credential::detail
