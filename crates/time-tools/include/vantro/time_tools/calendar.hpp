#pragma once
// Calendar arithmetic behind the `time` tool: zones, instants, differences, durations, date facts and
// business days over proleptic Gregorian years -262143..262142.
//
// Every computation is a pure function of its arguments, the system clock where named and the machine's
// zone rules. Results are JSON objects whose keys keep the documented order; a failure is a one-line
// English text meant for the model, never an exception.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/args/compute.hpp"

namespace vantro::time_tools {

using tool_api::compute::time::DurationInput;

// A point on the UTC timeline: whole seconds since 1970-01-01T00:00:00Z (floored) and the nanoseconds
// past them.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// An RFC 3339 text as read: its instant and its own fixed offset in seconds east of UTC.
struct Timestamp {
  Instant instant;
  std::int32_t offset = 0;
};

// The machine's local zone (no name) or one IANA zone, kept under the name it was chosen by.
struct ZoneChoice {
  std::optional<std::string> name;
};

// No name: the local zone. A name must match a zone or link of the system's database exactly
// (case-sensitive, untrimmed); otherwise "{name} is not a valid IANA timezone".
[[nodiscard]] std::expected<ZoneChoice, std::string> resolve_zone(const std::optional<std::string>& name);

// {"datetime","date","time","timezone","utc_offset","utc","unix_seconds"} of the instant in the zone.
codec::JsonDocument describe_instant(Instant instant, const ZoneChoice& zone);

// The difference from start to end: exact totals, calendar days and the calendar period of the local
// dates in the zone, and the absolute total split into days to seconds.
[[nodiscard]] std::expected<codec::JsonDocument, std::string> time_difference(std::string_view start,
                                                                              std::string_view end,
                                                                              const ZoneChoice& zone);

// {"input","duration","result"}: calendar months first (on the wall clock of the zone, or of the
// timestamp's own offset without one), then the exact part on the UTC timeline. Without calendar months
// the instant itself is moved, so an hour added inside a repeated hour is exactly one hour; with them, a
// repeated wall time keeps the timestamp's own offset when it is one of the two.
[[nodiscard]] std::expected<codec::JsonDocument, std::string> add_duration(std::string_view text,
                                                                           const DurationInput& duration,
                                                                           const ZoneChoice& zone);

// Facts of a date: `text` as YYYY-MM-DD, else an RFC 3339 instant's local date in the zone; no text is
// today in the zone by `now`.
[[nodiscard]] std::expected<codec::JsonDocument, std::string> date_facts(const std::optional<std::string>& text,
                                                                         const ZoneChoice& zone, Instant now);

// Monday-to-Friday days in [start, end), negated over (end, start] when end is earlier. Constant time.
[[nodiscard]] std::expected<codec::JsonDocument, std::string> count_business_days(std::string_view start,
                                                                                  std::string_view end);

// The date `amount` business days away (the start never counts; 0 gives the date itself). Constant time.
[[nodiscard]] std::expected<codec::JsonDocument, std::string> shift_business_days(std::string_view date,
                                                                                  std::int32_t amount);

// The seven components as integers, in declaration order.
codec::JsonDocument duration_to_json(const DurationInput& duration);

// "{text} is not a valid RFC 3339 timestamp: {reason}" on failure.
[[nodiscard]] std::expected<Timestamp, std::string> read_rfc3339(std::string_view text);
// Days since 1970-01-01 of a "%Y-%m-%d" text, or "{field} must be YYYY-MM-DD: {reason}".
[[nodiscard]] std::expected<std::int64_t, std::string> read_plain_date(std::string_view text, std::string_view field);

// The current system time.
Instant now_instant();

}  // namespace vantro::time_tools
