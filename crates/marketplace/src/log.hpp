#pragma once
// The marketplace's own log lines.
#include <string>

#include "vantro/telemetry/logging.hpp"

namespace vantro::marketplace::detail {

inline void log_warning(std::string text) {
  telemetry::log(telemetry::Level::warn, "vantro::marketplace", std::move(text));
}

}  // namespace vantro::marketplace::detail
