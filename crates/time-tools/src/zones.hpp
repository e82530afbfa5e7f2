#pragma once
// Zone offsets: the operating system's rules for the local zone, the system's IANA database for a
// named one. Wall times far outside the years the database describes take the offset at its edge.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vantro/time_tools/calendar.hpp"

namespace vantro::time_tools {

// True when the name is a zone or link of the database, matched exactly.
bool zone_exists(std::string_view name);

// Seconds east of UTC in effect at the instant.
std::int32_t offset_at(std::int64_t utc_seconds, const ZoneChoice& zone);

// How a wall time (seconds since 1970-01-01T00:00 on the local clock) maps into a named zone: one
// offset, two (a repeated hour: `first` is the earlier instant's), or none (a skipped hour).
struct WallResolution {
  enum class Kind { unique, ambiguous, skipped } kind = Kind::unique;
  std::int32_t first = 0;
  std::int32_t second = 0;
};
WallResolution resolve_wall(std::int64_t wall_seconds, std::string_view zone_name);

}  // namespace vantro::time_tools
