#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "vantro/telemetry/level.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::telemetry {

// "<UTC time stamp> <LEVEL> <target>: <message> name=value ...\n", always one line.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields);

}  // namespace vantro::telemetry
