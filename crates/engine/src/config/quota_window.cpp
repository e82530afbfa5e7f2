// Rolling and calendar windows of quotas, the calendar ones in their IANA time zone.

#include "vantro/engine/quota_window.hpp"

#include <date/tz.h>

#include <algorithm>

namespace vantro::engine {
namespace {

using namespace std::chrono;
using LocalDays = date::local_days;

// A local midnight as an instant; an ambiguous one (clocks set back) is taken at its first occurrence, and
// one that does not exist (clocks set forward at midnight) at the first instant after the gap.
std::expected<store::Timestamp, std::string> instant_of(const date::time_zone& zone, LocalDays day) {
  const sys_seconds at = zone.to_sys(day, date::choose::earliest);
  // Timestamps count nanoseconds: a day after their last one has no instant.
  if (at > floor<seconds>(store::Timestamp::max()) || at < ceil<seconds>(store::Timestamp::min()))
    return std::unexpected(std::string("quota 日期超出支持范围"));
  return time_point_cast<nanoseconds>(at);
}

// The first day of the current period and of the next one.
std::pair<LocalDays, LocalDays> period_of(const config::CalendarWindow& w, LocalDays today) {
  switch (w.period) {
    case config::QuotaPeriod::Day: return {today, today + date::days{1}};
    case config::QuotaPeriod::Week: {
      const date::weekday first = w.week_start == config::WeekStart::Mon ? date::Monday : date::Sunday;
      const LocalDays start = today - (date::weekday{today} - first);
      return {start, start + date::days{7}};
    }
    case config::QuotaPeriod::Month: break;
  }
  const date::day anchor{static_cast<unsigned>(std::clamp<int>(w.anchor_day, 1, 28))};
  const date::year_month_day ymd{today};
  date::year_month month = ymd.year() / ymd.month();
  if (ymd.day() < anchor) month -= date::months{1};
  return {LocalDays{month / anchor}, LocalDays{(month + date::months{1}) / anchor}};
}

}  // namespace

std::expected<QuotaWindowBounds, std::string> quota_window_bounds(const config::QuotaWindow& window,
                                                                  store::Timestamp now) {
  if (const auto* rolling = std::get_if<config::RollingWindow>(&window)) {
    // Up to 2^32 hours fit in seconds but not in nanoseconds; nothing is recorded before the epoch.
    const auto span = duration_cast<seconds>(hours{rolling->hours});
    const auto since_epoch = floor<seconds>(now.time_since_epoch());
    const store::Timestamp start = span >= since_epoch ? store::Timestamp{} : now - span;
    return QuotaWindowBounds{start, now, std::nullopt, rolling->hours};
  }
  const auto& calendar = std::get<config::CalendarWindow>(window);
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(calendar.timezone);
  } catch (const std::exception&) {
    return std::unexpected("无效的 quota timezone: " + calendar.timezone);
  }
  const auto local = zone->to_local(now);
  const auto [first, next] = period_of(calendar, date::floor<date::days>(local));
  auto start = instant_of(*zone, first);
  if (!start) return std::unexpected(start.error());
  auto reset = instant_of(*zone, next);
  if (!reset) return std::unexpected(reset.error());
  return QuotaWindowBounds{*start, now, *reset, std::nullopt};
}

}  // namespace vantro::engine
