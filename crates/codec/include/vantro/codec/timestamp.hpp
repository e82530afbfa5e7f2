#pragma once
// Timestamp: an instant in UTC, written as RFC 3339 text ("2025-03-01T08:05:09.120Z": no fraction,
// or 3, 6 or 9 digits; always "Z"; a leap second as second 60; years outside 0000-9999 signed by
// format_rfc3339, while the JSON writer puts such a time at the nearest end of those years, which reads back).

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "vantro/codec/fwd.hpp"

namespace vantro::codec {

struct Timestamp {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, leap seconds not counted
  uint32_t nanos = 0;   // below 2e9; 1e9 and above mark a leap second

  static Timestamp from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t);
  std::chrono::sys_time<std::chrono::nanoseconds> to_sys() const;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

std::string format_rfc3339(const Timestamp& t);

// Accepts a date, "T", "t" or a space, a time with an optional fraction, optional whitespace, then
// "Z", "z", "UTC" in any case or a numeric offset, and trailing whitespace. On failure `error`
// holds one of the parser's texts ("input contains invalid characters", ...).
bool parse_rfc3339(std::string_view text, Timestamp& out, std::string& error);

template <>
struct Codec<Timestamp> {
  static constexpr std::string_view expecting = "an RFC 3339 formatted date and time string";
  static bool read(TextReader& r, Timestamp& v);
  static bool read(const BufferedValue& n, Timestamp& v, TreeContext& c);
  static bool read(const JsonDocument& n, Timestamp& v, TreeContext& c);
  static void write(JsonWriter& w, const Timestamp& v);
  static bool empty(const Timestamp&) { return false; }
};

// A system-clock instant in nanoseconds travels in the same text. It spans the years 1677 to 2262: an
// instant outside that span fails to read with "input is out of range"; a leap second reads as the
// second after it.
template <>
struct Codec<std::chrono::sys_time<std::chrono::nanoseconds>> {
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
  static constexpr std::string_view expecting = Codec<Timestamp>::expecting;
  static bool read(TextReader& r, Instant& v);
  static bool read(const BufferedValue& n, Instant& v, TreeContext& c);
  static bool read(const JsonDocument& n, Instant& v, TreeContext& c);
  static void write(JsonWriter& w, const Instant& v);
  static bool empty(const Instant&) { return false; }
};

}  // namespace vantro::codec
