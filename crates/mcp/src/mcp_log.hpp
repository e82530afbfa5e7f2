#pragma once
// The MCP client's own log lines.
#include <string>

#include "vantro/telemetry/logging.hpp"

namespace vantro::mcp::detail {

inline void log_warning(std::string text) { telemetry::log(telemetry::Level::warn, "vantro::mcp", text); }
inline void log_debug(std::string text) { telemetry::log(telemetry::Level::debug, "vantro::mcp", text); }

}  // namespace vantro::mcp::detail
