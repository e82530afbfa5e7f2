// Offsets through date/tz (built on the system's zoneinfo) and localtime_r. date's own year type ends at
// ±32767, so instants are clamped to the years it handles before asking it.

#include "zones.hpp"

#include <date/tz.h>

#include <algorithm>
#include <ctime>
#include <exception>

#include "civil.hpp"

namespace vantro::time_tools {
namespace {

// Years 1..9999 hold every rule the database has and keep date's conversions exact.
std::int64_t clamp_seconds(std::int64_t seconds) {
  static const std::int64_t lo = days_from_civil({1, 1, 2}) * 86400;
  static const std::int64_t hi = days_from_civil({9999, 12, 30}) * 86400;
  return std::clamp(seconds, lo, hi);
}

const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

bool zone_exists(std::string_view name) {
  // The database lists no empty name, and a path-like name must never reach the file system. The
  // zoneinfo folder's "localtime" is the machine's own zone file, not a name of the database.
  if (name.empty() || name.find("..") != std::string_view::npos || name.front() == '/' || name == "localtime")
    return false;
  return find_zone(name) != nullptr;
}

std::int32_t offset_at(std::int64_t utc_seconds, const ZoneChoice& zone) {
  const std::int64_t at = clamp_seconds(utc_seconds);
  if (!zone.name) {
    const auto t = static_cast<std::time_t>(at);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
  }
  const date::time_zone* tz = find_zone(*zone.name);
  if (tz == nullptr) return 0;
  const auto info = tz->get_info(date::sys_seconds{std::chrono::seconds{at}});
  return static_cast<std::int32_t>(info.offset.count());
}

WallResolution resolve_wall(std::int64_t wall_seconds, std::string_view zone_name) {
  const date::time_zone* tz = find_zone(zone_name);
  if (tz == nullptr) return {};
  const std::int64_t clamped = clamp_seconds(wall_seconds);
  if (clamped != wall_seconds) {
    const auto offset = offset_at(clamped, ZoneChoice{std::string(zone_name)});
    return {WallResolution::Kind::unique, offset, offset};
  }
  const auto info = tz->get_info(date::local_seconds{std::chrono::seconds{wall_seconds}});
  const auto first = static_cast<std::int32_t>(info.first.offset.count());
  const auto second = static_cast<std::int32_t>(info.second.offset.count());
  switch (info.result) {
    case date::local_info::unique: return {WallResolution::Kind::unique, first, first};
    case date::local_info::ambiguous: return {WallResolution::Kind::ambiguous, first, second};
    default: return {WallResolution::Kind::skipped, first, second};
  }
}

}  // namespace vantro::time_tools
