#pragma once
// Reading and writing the time texts: RFC 3339 timestamps, "%Y-%m-%d" dates and offsets. The reasons of a
// failed read are the fixed texts of kReason*.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "civil.hpp"
#include "vantro/time_tools/calendar.hpp"

namespace vantro::time_tools {

inline constexpr std::string_view kOutOfRange = "input is out of range";
inline constexpr std::string_view kImpossible = "no possible date and time matching input";
inline constexpr std::string_view kNotEnough = "input is not enough for unique date and time";
inline constexpr std::string_view kInvalid = "input contains invalid characters";
inline constexpr std::string_view kTooShort = "premature end of input";
inline constexpr std::string_view kTrailing = "trailing input";

// The reason of a failure, or the timestamp.
std::expected<Timestamp, std::string_view> scan_rfc3339(std::string_view text);
// The reason of a failure, or days since 1970-01-01.
std::expected<std::int64_t, std::string_view> scan_plain_date(std::string_view text);

// "+08:00", "-04:00", "+00:00": whole minutes of the offset.
std::string offset_text(std::int32_t offset);
// The instant as RFC 3339 text in a fixed offset: a fraction only when non-zero (3, 6 or 9 digits).
std::string rfc3339_text(Instant instant, std::int32_t offset);
// "HH:MM:SS" of seconds into a day.
std::string clock_text(std::int64_t second_of_day);

}  // namespace vantro::time_tools
