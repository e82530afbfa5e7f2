// The cron dialect's messages and the due test in two zones, across a daylight-saving change.
#include "vantro/task/cron.hpp"

#include <gtest/gtest.h>

#include "vantro/store/timestamp.hpp"

namespace vantro::task {
namespace {

TEST(Cron, ParseMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"* * * *", "cron 必须包含 5 段：分钟 小时 日期 月份 星期"},
      {"60 * * * *", "分钟必须在 0..=59 之间"},
      {"* x * * *", "小时值无效：x"},
      {"* * * * 1,,2", "星期包含空值"},
      {"* * * * 7", "星期必须在 0..=6 之间"},
      {"30-10 * * * *", "分钟范围起点不能大于终点：30-10"},
      {"*/0 * * * *", "分钟步长不能为 0"},
      {"*/x * * * *", "分钟步长无效：*/x"},
      {"* * * JAN *", "月份值无效：JAN"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_cron(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
  auto five = parse_cron(" 5/15\t* * * * ");
  ASSERT_TRUE(five) << five.error();
  EXPECT_TRUE(five->fields[0].allows(5));
  EXPECT_FALSE(five->fields[0].allows(20));
  EXPECT_FALSE(parse_cron("*/15 * * * *")->fields[0].star);
}

std::optional<Instant> due(const char* expression, const char* zone, const char* utc) {
  auto at = store::parse_timestamp(utc);
  EXPECT_TRUE(at) << utc;
  auto out = schedule_due_at(Schedule{schedule::Cron{expression, zone}}, *at);
  EXPECT_TRUE(out) << expression;
  return out ? *out : std::nullopt;
}

TEST(Cron, DueInTheJobsZone) {
  struct Case {
    const char* expression;
    const char* zone;
    const char* utc;
    bool due;
  };
  const Case cases[] = {
      // 08:15:42 in Shanghai is due at 08:15:00.
      {"15 8 * * *", "Asia/Shanghai", "2025-03-04T00:15:42Z", true},
      {"15 8 * * *", "Asia/Shanghai", "2025-03-04T08:15:00Z", false},
      // Weekdays 9-17 every quarter hour: Saturday is not due.
      {"*/15 9-17 * * 1-5", "America/New_York", "2025-03-07T14:30:00Z", true},
      {"*/15 9-17 * * 1-5", "America/New_York", "2025-03-08T14:30:00Z", false},
      // Neither day field a star: the 13th or a Friday.
      {"0 0 13 * 5", "America/New_York", "2025-01-13T05:00:00Z", true},
      {"0 0 13 * 5", "America/New_York", "2025-01-17T05:00:00Z", true},
      {"0 0 13 * 5", "America/New_York", "2025-01-14T05:00:00Z", false},
      // Daylight saving starts 2025-03-09 in New York: 09:00 local is 13:00 UTC after, 14:00 before.
      {"0 9 * * *", "America/New_York", "2025-03-08T14:00:00Z", true},
      {"0 9 * * *", "America/New_York", "2025-03-09T13:00:00Z", true},
      {"0 9 * * *", "America/New_York", "2025-03-09T14:00:00Z", false},
      // Clocks go back at 02:00 on 2025-11-02: 01:30 happens at 05:30 and again at 06:30 UTC; it fires once.
      {"30 1 * * *", "America/New_York", "2025-11-02T05:30:00Z", true},
      {"30 1 * * *", "America/New_York", "2025-11-02T06:30:00Z", false},
      // Clocks go forward at 02:00 on 2025-03-09: 02:30 never happens and fires at 03:00 (07:00 UTC) instead.
      {"30 2 * * *", "America/New_York", "2025-03-09T07:00:00Z", true},
      {"30 2 * * *", "America/New_York", "2025-03-09T07:01:00Z", false},
      {"30 2 * * *", "America/New_York", "2025-03-10T06:30:00Z", true},
      // Shanghai keeps no daylight saving: nothing moves.
      {"30 2 * * *", "Asia/Shanghai", "2025-03-08T18:30:00Z", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " " + c.utc);
    EXPECT_EQ(due(c.expression, c.zone, c.utc).has_value(), c.due);
  }
  EXPECT_EQ(store::format_timestamp(*due("15 8 * * *", "Asia/Shanghai", "2025-03-04T00:15:42.5Z")),
            store::format_timestamp(*store::parse_timestamp("2025-03-04T00:15:00Z")));
  auto unknown = schedule_due_at(Schedule{schedule::Cron{"* * * * *", "asia/shanghai"}}, Instant{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown timezone asia/shanghai");
}

// A stored once time the scheduler cannot count in is never due, neither before nor after 2262.
TEST(Cron, AOnceTimePastTheNanosecondYearsIsNeverDue) {
  const Instant now = *store::parse_timestamp("2026-01-01T00:00:00Z");
  for (const std::int64_t seconds : {std::int64_t{23036572800}, std::int64_t{-23036572800}}) {
    auto out = schedule_due_at(Schedule{schedule::Once{codec::Timestamp{seconds, 0}}}, now);
    ASSERT_TRUE(out) << seconds;
    EXPECT_FALSE(out->has_value()) << seconds;
  }
  auto past = schedule_due_at(Schedule{schedule::Once{codec::Timestamp::from_sys(now - std::chrono::seconds(1))}}, now);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->has_value());
}

}  // namespace
}  // namespace vantro::task
