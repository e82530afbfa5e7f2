// Day-count arithmetic on the proleptic Gregorian calendar, in 400-year eras so that it stays exact
// over the whole supported range.

#include "civil.hpp"

#include <cstdio>

namespace vantro::time_tools {
std::int64_t days_from_civil(const CivilDate& date) {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

unsigned weekday_from_monday(std::int64_t days) {
  // 1970-01-01 was a Thursday (3 counted from Monday).
  const std::int64_t r = (days + 3) % 7;
  return static_cast<unsigned>(r < 0 ? r + 7 : r);
}

bool add_months(const CivilDate& date, std::int64_t months, CivilDate& out) {
  const std::int64_t index = date.year * 12 + (date.month - 1) + months;
  const std::int64_t year = floor_div(index, 12);
  if (!year_in_range(year)) return false;
  const auto month = static_cast<unsigned>(index - year * 12 + 1);
  const unsigned last = days_in_month(year, month);
  out = {year, month, date.day < last ? date.day : last};
  return true;
}

std::string date_text(const CivilDate& date) {
  char buf[48];
  if (date.year >= 0 && date.year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  } else {
    std::snprintf(buf, sizeof buf, "%+05lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  }
  return buf;
}

}  // namespace vantro::time_tools
