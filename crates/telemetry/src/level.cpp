#include "vantro/telemetry/level.hpp"

#include <array>

#include "vantro/common/ascii.hpp"

namespace vantro::telemetry {

namespace {
constexpr std::array<std::string_view, 6> kWords = {"off", "error", "warn", "info", "debug", "trace"};
constexpr std::array<std::string_view, 6> kNames = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
}  // namespace

std::string_view level_name(Level level) { return kNames[static_cast<std::size_t>(level)]; }

std::string_view max_level_word(MaxLevel level) { return kWords[static_cast<std::size_t>(level)]; }

std::optional<MaxLevel> parse_max_level(std::string_view word) {
  const std::string lower = common::ascii_lower(word);
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (lower == kWords[i]) return static_cast<MaxLevel>(i);
  }
  return std::nullopt;
}

}  // namespace vantro::telemetry
