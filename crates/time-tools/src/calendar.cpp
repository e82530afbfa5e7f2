// The calendar computations of the time tool. Dates are signed day counts (civil.hpp), so every range
// check is plain integer arithmetic.

#include "vantro/time_tools/calendar.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>

#include "civil.hpp"
#include "text_forms.hpp"
#include "zones.hpp"

namespace vantro::time_tools {

using codec::JsonDocument;

namespace {

constexpr std::string_view kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

std::string zone_label(const ZoneChoice& zone) { return zone.name ? *zone.name : std::string("local"); }

std::int64_t local_day(Instant instant, const ZoneChoice& zone) {
  return floor_div(instant.seconds + offset_at(instant.seconds, zone), 86400);
}

bool instant_in_range(std::int64_t seconds) { return day_in_range(floor_div(seconds, 86400)); }

// Weekdays in the days [day 0 of a Monday week, n): whole weeks of five plus the part week.
std::int64_t weekdays_before(std::int64_t n) {
  // 1970-01-05 was a Monday: day 4.
  const std::int64_t k = n - 4;
  const std::int64_t weeks = floor_div(k, 7);
  const std::int64_t rest = k - weeks * 7;
  return weeks * 5 + (rest < 5 ? rest : 5);
}

// The day n with weekdays_before(n) == count that follows a weekday (n - 1 is that weekday).
std::int64_t day_after_weekday_number(std::int64_t count) {
  const std::int64_t q = floor_div(count, 5);
  const std::int64_t r = count - q * 5;
  return 4 + (r > 0 ? q * 7 + r : q * 7 - 2);
}

// The weekday n with weekdays_before(n) == count.
std::int64_t weekday_number(std::int64_t count) {
  const std::int64_t q = floor_div(count, 5);
  return 4 + q * 7 + (count - q * 5);
}

JsonDocument calendar_period(std::int64_t start_day, std::int64_t end_day) {
  const std::int64_t early = std::min(start_day, end_day);
  const std::int64_t late = std::max(start_day, end_day);
  const CivilDate a = civil_from_days(early);
  const CivilDate b = civil_from_days(late);
  std::int64_t months = (b.year * 12 + b.month) - (a.year * 12 + a.month);
  CivilDate moved = a;
  if (months > 0) {
    add_months(a, months, moved);
    if (days_from_civil(moved) > late) add_months(a, --months, moved);
  }
  return JsonDocument::object({{"sign", end_day < start_day ? -1 : 1},
                               {"years", static_cast<long long>(months / 12)},
                               {"months", static_cast<long long>(months % 12)},
                               {"days", static_cast<long long>(late - days_from_civil(moved))}});
}

bool checked_mul_add(std::int64_t& sum, std::int64_t value, std::int64_t unit) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(value, unit, &product)) return false;
  return !__builtin_add_overflow(sum, product, &sum);
}

// The offset a wall time gets back in a named zone, or nothing inside a skipped hour. A repeated wall
// time keeps `preferred` when it is one of its two offsets.
std::optional<std::int32_t> wall_offset(std::int64_t wall, const std::string& zone, std::int32_t preferred) {
  const WallResolution r = resolve_wall(wall, zone);
  switch (r.kind) {
    case WallResolution::Kind::unique: return r.first;
    case WallResolution::Kind::ambiguous: return r.second == preferred ? r.second : r.first;
    case WallResolution::Kind::skipped: return std::nullopt;
  }
  return std::nullopt;
}

std::string rfc3339_error(std::string_view text, std::string_view reason) {
  return std::string(text) + " is not a valid RFC 3339 timestamp: " + std::string(reason);
}

}  // namespace

Instant now_instant() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::int64_t seconds = floor_div(ns, 1000000000);
  return {seconds, static_cast<std::uint32_t>(ns - seconds * 1000000000)};
}

std::expected<ZoneChoice, std::string> resolve_zone(const std::optional<std::string>& name) {
  if (!name) return ZoneChoice{};
  if (!zone_exists(*name)) return std::unexpected(*name + " is not a valid IANA timezone");
  return ZoneChoice{*name};
}

std::expected<Timestamp, std::string> read_rfc3339(std::string_view text) {
  auto read = scan_rfc3339(text);
  if (!read) return std::unexpected(rfc3339_error(text, read.error()));
  return *read;
}

std::expected<std::int64_t, std::string> read_plain_date(std::string_view text, std::string_view field) {
  auto read = scan_plain_date(text);
  if (!read) return std::unexpected(std::string(field) + " must be YYYY-MM-DD: " + std::string(read.error()));
  return *read;
}

JsonDocument describe_instant(Instant instant, const ZoneChoice& zone) {
  const std::int32_t offset = offset_at(instant.seconds, zone);
  const std::int64_t local = instant.seconds + offset;
  const std::int64_t day = floor_div(local, 86400);
  return JsonDocument::object({{"datetime", rfc3339_text(instant, offset)},
                               {"date", date_text(civil_from_days(day))},
                               {"time", clock_text(local - day * 86400)},
                               {"timezone", zone_label(zone)},
                               {"utc_offset", offset_text(offset)},
                               {"utc", rfc3339_text(instant, 0)},
                               {"unix_seconds", static_cast<long long>(instant.seconds)}});
}

std::expected<JsonDocument, std::string> time_difference(std::string_view start_text, std::string_view end_text,
                                                         const ZoneChoice& zone) {
  auto start = read_rfc3339(start_text);
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = read_rfc3339(end_text);
  if (!end) return std::unexpected(std::move(end.error()));
  // Whole seconds of end minus start, truncated toward zero.
  std::int64_t total = end->instant.seconds - start->instant.seconds;
  const std::int64_t nano_diff =
      static_cast<std::int64_t>(end->instant.nanos) - static_cast<std::int64_t>(start->instant.nanos);
  if (total > 0 && nano_diff < 0) total -= 1;
  if (total < 0 && nano_diff > 0) total += 1;
  const std::int64_t start_day = local_day(start->instant, zone);
  const std::int64_t end_day = local_day(end->instant, zone);
  const std::int64_t abs_total = total < 0 ? -total : total;
  const auto d = static_cast<double>(total);
  return JsonDocument::object(
      {{"start", rfc3339_text(start->instant, start->offset)},
       {"end", rfc3339_text(end->instant, end->offset)},
       {"sign", total > 0 ? 1 : (total < 0 ? -1 : 0)},
       {"total_seconds", static_cast<long long>(total)},
       {"total_minutes", d / 60.0},
       {"total_hours", d / 3600.0},
       {"total_days", d / 86400.0},
       {"calendar_days", static_cast<long long>(end_day - start_day)},
       {"calendar_timezone", zone_label(zone)},
       {"calendar_period", calendar_period(start_day, end_day)},
       {"decomposed_absolute", JsonDocument::object({{"days", static_cast<long long>(abs_total / 86400)},
                                                     {"hours", static_cast<long long>(abs_total % 86400 / 3600)},
                                                     {"minutes", static_cast<long long>(abs_total % 3600 / 60)},
                                                     {"seconds", static_cast<long long>(abs_total % 60)}})}});
}

std::expected<JsonDocument, std::string> add_duration(std::string_view text, const DurationInput& duration,
                                                      const ZoneChoice& zone) {
  const DurationInput& d = duration;
  if (d.years == 0 && d.months == 0 && d.weeks == 0 && d.days == 0 && d.hours == 0 && d.minutes == 0 && d.seconds == 0)
    return std::unexpected(std::string("duration must contain at least one non-zero component"));
  auto ts = read_rfc3339(text);
  if (!ts) return std::unexpected(std::move(ts.error()));
  std::int32_t months = 0;
  if (__builtin_mul_overflow(d.years, 12, &months) || __builtin_add_overflow(months, d.months, &months))
    return std::unexpected(std::string("years/months overflow"));
  std::int64_t exact = 0;
  if (!checked_mul_add(exact, d.weeks, 604800) || !checked_mul_add(exact, d.days, 86400) ||
      !checked_mul_add(exact, d.hours, 3600) || !checked_mul_add(exact, d.minutes, 60) ||
      !checked_mul_add(exact, d.seconds, 1))
    return std::unexpected(std::string("duration components overflow"));

  Instant moved = ts->instant;
  // Without calendar months the instant is already exact: a wall-clock round trip would snap a repeated
  // hour to its earlier offset and lose the hour being added.
  if (months != 0) {
    const std::int32_t offset = zone.name ? offset_at(moved.seconds, zone) : ts->offset;
    const std::int64_t wall = moved.seconds + offset;
    const std::int64_t day = floor_div(wall, 86400);
    CivilDate target;
    if (!add_months(civil_from_days(day), months, target))
      return std::unexpected(std::string("calendar years/months produce an unsupported date"));
    const std::int64_t new_wall = days_from_civil(target) * 86400 + (wall - day * 86400);
    std::int32_t back = ts->offset;
    if (zone.name) {
      auto resolved = wall_offset(new_wall, *zone.name, offset);
      if (!resolved)
        return std::unexpected(std::string("calendar addition landed in a local time skipped by daylight saving time"));
      back = *resolved;
    }
    moved.seconds = new_wall - back;
  }
  if (__builtin_add_overflow(moved.seconds, exact, &moved.seconds) || !instant_in_range(moved.seconds))
    return std::unexpected(std::string("result is outside the supported date range"));
  return JsonDocument::object(
      {{"input", std::string(text)}, {"duration", duration_to_json(d)}, {"result", describe_instant(moved, zone)}});
}

std::expected<JsonDocument, std::string> date_facts(const std::optional<std::string>& text, const ZoneChoice& zone,
                                                    Instant now) {
  std::int64_t day = 0;
  if (!text) {
    day = local_day(now, zone);
  } else if (auto plain = scan_plain_date(*text)) {
    day = *plain;
  } else {
    auto ts = read_rfc3339(*text);
    if (!ts) return std::unexpected(std::move(ts.error()));
    day = local_day(ts->instant, zone);
  }
  const CivilDate date = civil_from_days(day);
  if (date.year == kMaxYear && date.month == 12)
    return std::unexpected(std::string("date is outside the supported range"));
  const unsigned weekday = weekday_from_monday(day);
  // The ISO week-year is the year of this week's Thursday.
  const std::int64_t thursday = day - weekday + 3;
  const std::int64_t week_year = civil_from_days(thursday).year;
  const std::int64_t week = (thursday - days_from_civil({week_year, 1, 1})) / 7 + 1;
  return JsonDocument::object({{"date", date_text(date)},
                               {"weekday", kWeekdays[weekday]},
                               {"weekday_number_monday", weekday + 1},
                               {"day_of_year", static_cast<long long>(day - days_from_civil({date.year, 1, 1}) + 1)},
                               {"iso_week", static_cast<long long>(week)},
                               {"iso_week_year", static_cast<long long>(week_year)},
                               {"days_in_month", days_in_month(date.year, date.month)},
                               {"is_leap_year", is_leap_year(date.year)}});
}

std::expected<JsonDocument, std::string> count_business_days(std::string_view start_text, std::string_view end_text) {
  auto start = read_plain_date(start_text, "start");
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = read_plain_date(end_text, "end");
  if (!end) return std::unexpected(std::move(end.error()));
  std::int64_t count = 0;
  if (*end > *start) count = weekdays_before(*end) - weekdays_before(*start);
  // Backwards the count covers (end, start], negated.
  if (*end < *start) count = -(weekdays_before(*start + 1) - weekdays_before(*end + 1));
  return JsonDocument::object({{"start", date_text(civil_from_days(*start))},
                               {"end", date_text(civil_from_days(*end))},
                               {"interval", "[start, end)"},
                               {"business_days", static_cast<long long>(count)},
                               {"weekends_excluded", true},
                               {"holidays_excluded", false}});
}

std::expected<JsonDocument, std::string> shift_business_days(std::string_view date_text_in, std::int32_t amount) {
  auto start = read_plain_date(date_text_in, "datetime");
  if (!start) return std::unexpected(std::move(start.error()));
  std::int64_t result = *start;
  if (amount > 0) result = day_after_weekday_number(weekdays_before(*start + 1) + amount) - 1;
  if (amount < 0) result = weekday_number(weekdays_before(*start) + amount);
  if (!day_in_range(result)) return std::unexpected(std::string("result is outside the supported date range"));
  return JsonDocument::object({{"date", date_text(civil_from_days(*start))},
                               {"business_days_added", amount},
                               {"result", date_text(civil_from_days(result))},
                               {"weekends_excluded", true},
                               {"holidays_excluded", false}});
}

JsonDocument duration_to_json(const DurationInput& d) {
  return JsonDocument::object({{"years", d.years},
                               {"months", d.months},
                               {"weeks", static_cast<long long>(d.weeks)},
                               {"days", static_cast<long long>(d.days)},
                               {"hours", static_cast<long long>(d.hours)},
                               {"minutes", static_cast<long long>(d.minutes)},
                               {"seconds", static_cast<long long>(d.seconds)}});
}

}  // namespace vantro::time_tools
