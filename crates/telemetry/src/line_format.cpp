#include "line_format.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "vantro/common/escape.hpp"

namespace vantro::telemetry {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date, without the C library's time zone state.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Keeps a line one line: line breaks and other control characters are escaped.
void append_one_line(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 && c != '\t') {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '"' || c == '=' || c == '\\') return true;
  }
  return false;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::int64_t days = micros / 86'400'000'000;
  std::int64_t rest = micros % 86'400'000'000;
  if (rest < 0) {
    rest += 86'400'000'000;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  const std::int64_t secs = rest / 1'000'000;

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} ", year, month, day, secs / 3600,
                                secs / 60 % 60, secs % 60, rest % 1'000'000, level_name(level));
  append_one_line(out, target);
  out += ": ";
  append_one_line(out, message);
  for (const Field& field : fields) {
    out += ' ';
    append_one_line(out, field.name);
    out += '=';
    if (needs_quotes(field.value)) {
      out += common::quote_escaped(field.value);
    } else {
      out += field.value;
    }
  }
  out += '\n';
  return out;
}

}  // namespace vantro::telemetry
