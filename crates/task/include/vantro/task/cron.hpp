#pragma once
// Five-field cron expressions (minute, hour, day of month, month, day of week; numbers only) and the test
// whether a schedule is due at a minute of its time zone.

#include <array>
#include <bitset>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/task/records.hpp"

namespace vantro::task {

struct CronField {
  std::bitset<60> allowed;  // by value; only the field's own range is used
  bool star = false;        // the field's whole text is exactly "*"
  bool allows(unsigned value) const { return value < allowed.size() && allowed.test(value); }
};

struct CronSchedule {
  std::array<CronField, 5> fields;  // minute, hour, day of month, month, day of week (Sunday 0)
};

// The parsed expression, or the first failure as its Chinese message ("cron 必须包含 5 段：…",
// "分钟必须在 0..=59 之间", "小时值无效：x", …).
[[nodiscard]] std::expected<CronSchedule, std::string> parse_cron(std::string_view expression);

// Whether the cron schedule allows this local minute (day rule: with a star day field both day fields must
// match, else either one suffices).
bool cron_allows(const CronSchedule& cron, unsigned minute, unsigned hour, unsigned day, unsigned month,
                 unsigned weekday);

// When the schedule is due at `at`: a manual schedule never, a once schedule from its instant on, a cron
// schedule at the start of each allowed minute of its zone. A message for an unknown zone or a bad expression.
[[nodiscard]] std::expected<std::optional<Instant>, std::string> schedule_due_at(const Schedule& schedule, Instant at);

}  // namespace vantro::task
