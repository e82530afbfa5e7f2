#pragma once
// The one text form of instants in state.db. Filters compare these texts, so every writer goes through here.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::store {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2025-03-04 05:06:07.250+00:00": UTC, fraction of 0, 3, 6 or 9 digits as the value needs.
std::string format_timestamp(Timestamp t);
// Same form with "T" between date and time (the maintenance marks).
std::string format_rfc3339(Timestamp t);

// Accepts the stored form, "T" in place of the space, offsets "+HH:MM", "+HHMM", "+HH" or "Z", and a date
// and time without offset (taken as UTC). Nothing else.
std::optional<Timestamp> parse_timestamp(std::string_view text);
// RFC 3339: date, "T" (or space), time, optional fraction, and a required offset.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace vantro::store
