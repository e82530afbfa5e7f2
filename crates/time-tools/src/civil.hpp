#pragma once
// Proleptic Gregorian dates as signed day counts from 1970-01-01, valid far beyond the years that the
// zone library's own date types hold.

#include <cstdint>
#include <string>

namespace vantro::time_tools {

inline constexpr std::int64_t kMinYear = -262143;
inline constexpr std::int64_t kMaxYear = 262142;

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Division rounding toward negative infinity.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);
// Day 0 is a Thursday; Monday is 0 and Sunday 6.
unsigned weekday_from_monday(std::int64_t days);

inline bool year_in_range(std::int64_t year) { return year >= kMinYear && year <= kMaxYear; }
inline std::int64_t first_supported_day() { return days_from_civil({kMinYear, 1, 1}); }
inline std::int64_t last_supported_day() { return days_from_civil({kMaxYear, 12, 31}); }
inline bool day_in_range(std::int64_t days) { return days >= first_supported_day() && days <= last_supported_day(); }

// `months` calendar months later (earlier when negative), the day clamped to the target month's last day;
// nothing when the target year leaves the supported range.
bool add_months(const CivilDate& date, std::int64_t months, CivilDate& out);

// "YYYY-MM-DD"; years outside 0..9999 carry a sign and at least four digits.
std::string date_text(const CivilDate& date);

}  // namespace vantro::time_tools
