#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantro::telemetry {

// The level of one event, from most to least severe.
enum class Level : std::uint8_t { error = 1, warn, info, debug, trace };

// The most verbose level a filter lets through; `off` lets nothing through.
enum class MaxLevel : std::uint8_t { off = 0, error, warn, info, debug, trace };

// Upper-case name as written in log lines ("ERROR", "WARN", ...).
std::string_view level_name(Level level);

// Lower-case word of a threshold ("off", "error", ..., "trace").
std::string_view max_level_word(MaxLevel level);

// Reads one of the six words, ignoring ASCII case.
std::optional<MaxLevel> parse_max_level(std::string_view word);

constexpr bool admits(MaxLevel max, Level level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(max);
}

}  // namespace vantro::telemetry
