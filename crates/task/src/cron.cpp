// The numeric cron dialect and the due test in an IANA time zone.
#include "vantro/task/cron.hpp"

#include <date/tz.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "vantro/common/overloaded.hpp"

namespace vantro::task {
namespace {

struct Limits {
  std::string_view name;
  unsigned lo;
  unsigned hi;
};
constexpr std::array<Limits, 5> kLimits{
    {{"分钟", 0, 59}, {"小时", 0, 23}, {"日期", 1, 31}, {"月份", 1, 12}, {"星期", 0, 6}}};

// An unsigned decimal with an optional leading "+" that fits 32 bits.
std::optional<std::uint32_t> number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto pos = text.find(at);
    parts.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    text.remove_prefix(pos + 1);
  }
}

std::expected<std::uint32_t, std::string> bounded(std::string_view text, const Limits& l) {
  auto value = number(text);
  if (!value) return std::unexpected(std::string(l.name) + "值无效：" + std::string(text));
  if (*value < l.lo || *value > l.hi)
    return std::unexpected(std::string(l.name) + "必须在 " + std::to_string(l.lo) + "..=" + std::to_string(l.hi) +
                           " 之间");
  return *value;
}

std::expected<void, std::string> add_element(std::string_view element, const Limits& l, CronField& field) {
  if (element.empty()) return std::unexpected(std::string(l.name) + "包含空值");
  std::string_view base = element;
  std::uint32_t step = 1;
  if (const auto slash = element.find('/'); slash != std::string_view::npos) {
    base = element.substr(0, slash);
    auto parsed = number(element.substr(slash + 1));
    if (!parsed) return std::unexpected(std::string(l.name) + "步长无效：" + std::string(element));
    if (*parsed == 0) return std::unexpected(std::string(l.name) + "步长不能为 0");
    step = *parsed;
  }
  std::uint32_t start = l.lo;
  std::uint32_t end = l.hi;
  if (base != "*") {
    const auto dash = base.find('-');
    auto first = bounded(base.substr(0, dash), l);
    if (!first) return std::unexpected(std::move(first.error()));
    start = end = *first;
    if (dash != std::string_view::npos) {
      auto last = bounded(base.substr(dash + 1), l);
      if (!last) return std::unexpected(std::move(last.error()));
      end = *last;
      if (start > end) return std::unexpected(std::string(l.name) + "范围起点不能大于终点：" + std::string(element));
    }
  }
  for (std::uint64_t v = start; v <= end; v += step) field.allowed.set(v);
  return {};
}

using LocalMinute = date::local_time<std::chrono::minutes>;

bool allows_local(const CronSchedule& cron, LocalMinute local) {
  const auto days = std::chrono::floor<date::days>(local);
  const date::year_month_day ymd{days};
  const date::hh_mm_ss clock{local - days};
  return cron_allows(cron, static_cast<unsigned>(clock.minutes().count()), static_cast<unsigned>(clock.hours().count()),
                     static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                     date::weekday{days}.c_encoding());
}

// A local minute that happens twice (clocks set back) is due only the first time; the minutes that do not
// happen (clocks set forward) are due at the first minute after the gap, once for all of them.
bool due_in_zone(const CronSchedule& cron, const date::time_zone& zone, date::sys_time<std::chrono::minutes> at) {
  const LocalMinute local = std::chrono::floor<std::chrono::minutes>(zone.to_local(at));
  const date::local_info here = zone.get_info(local);
  if (here.result == date::local_info::ambiguous && zone.get_info(at).offset == here.second.offset) return false;
  if (allows_local(cron, local)) return true;
  constexpr int kLongestGap = 24 * 60;
  for (int back = 1; back <= kLongestGap; ++back) {
    const LocalMinute skipped = local - std::chrono::minutes(back);
    if (zone.get_info(skipped).result != date::local_info::nonexistent) return false;
    if (allows_local(cron, skipped)) return true;
  }
  return false;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::expected<CronSchedule, std::string> parse_cron(std::string_view expression) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < expression.size()) {
    while (i < expression.size() && is_space(expression[i])) ++i;
    const std::size_t from = i;
    while (i < expression.size() && !is_space(expression[i])) ++i;
    if (i > from) parts.push_back(expression.substr(from, i - from));
  }
  if (parts.size() != 5) return std::unexpected("cron 必须包含 5 段：分钟 小时 日期 月份 星期");
  CronSchedule out;
  for (std::size_t f = 0; f < 5; ++f) {
    for (std::string_view element : split(parts[f], ',')) {
      if (auto added = add_element(element, kLimits[f], out.fields[f]); !added)
        return std::unexpected(std::move(added.error()));
    }
    out.fields[f].star = parts[f] == "*";
  }
  return out;
}

bool cron_allows(const CronSchedule& cron, unsigned minute, unsigned hour, unsigned day, unsigned month,
                 unsigned weekday) {
  const auto& f = cron.fields;
  if (!f[0].allows(minute) || !f[1].allows(hour) || !f[3].allows(month)) return false;
  const bool dom = f[2].allows(day);
  const bool dow = f[4].allows(weekday);
  if (f[2].star || f[4].star) return dom && dow;
  return dom || dow;
}

namespace {

// A once time past the years a nanosecond count holds, which an earlier build could store, is never due.
std::optional<Instant> once_instant(const codec::Timestamp& at) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 2;
  if (at.seconds > kLimit || at.seconds < -kLimit) return std::nullopt;
  return at.to_sys();
}

}  // namespace

std::expected<std::optional<Instant>, std::string> schedule_due_at(const Schedule& schedule, Instant at) {
  return std::visit(
      common::Overloaded{
          [](const schedule::Manual&) -> std::expected<std::optional<Instant>, std::string> { return std::nullopt; },
          [&](const schedule::Once& once) -> std::expected<std::optional<Instant>, std::string> {
            const std::optional<Instant> when = once_instant(once.at);
            if (when && at >= *when) return *when;
            return std::nullopt;
          },
          [&](const schedule::Cron& cron) -> std::expected<std::optional<Instant>, std::string> {
            const date::time_zone* zone = nullptr;
            try {
              zone = date::locate_zone(cron.timezone);
            } catch (const std::exception&) {
              return std::unexpected("unknown timezone " + cron.timezone);
            }
            auto parsed = parse_cron(cron.expression);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            const auto minute_start = std::chrono::floor<std::chrono::minutes>(at);
            if (!due_in_zone(*parsed, *zone, minute_start)) return std::nullopt;
            return Instant(minute_start);
          },
      },
      schedule);
}

}  // namespace vantro::task
