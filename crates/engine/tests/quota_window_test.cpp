// Quota windows: rolling spans, and calendar periods at local midnights of their time zone.

#include "vantro/engine/quota_window.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "vantro/testing/expected.hpp"

namespace vantro::engine {
namespace {

using namespace std::chrono;

// 2025-03-12 (a Wednesday) 10:30 UTC.
const store::Timestamp kNow = sys_days{year{2025} / March / 12} + hours{10} + minutes{30};

TEST(QuotaWindowTest, RollingWindowEndsNowWithoutReset) {
  auto bounds = quota_window_bounds(config::RollingWindow{24}, kNow);
  VANTRO_ASSERT_OK(bounds);
  EXPECT_EQ(bounds->end - bounds->start, hours{24});
  EXPECT_EQ(bounds->reset_at, std::nullopt);
  EXPECT_EQ(bounds->rolling_hours, 24u);
}

TEST(QuotaWindowTest, CalendarPeriodsStartAndResetAtLocalMidnights) {
  using config::QuotaPeriod;
  struct Case {
    const char* name;
    config::CalendarWindow window;
    sys_days start_utc_day;
    hours start_hour;
    sys_days reset_utc_day;
    hours reset_hour;
  } cases[] = {
      {"day utc",
       {QuotaPeriod::Day, "UTC"},
       sys_days{year{2025} / March / 12},
       hours{0},
       sys_days{year{2025} / March / 13},
       hours{0}},
      // Shanghai is 8 hours ahead: its midnight of the 12th is 16:00 UTC on the 11th.
      {"day shanghai",
       {QuotaPeriod::Day, "Asia/Shanghai"},
       sys_days{year{2025} / March / 11},
       hours{16},
       sys_days{year{2025} / March / 12},
       hours{16}},
      {"week monday",
       {QuotaPeriod::Week, "UTC", config::WeekStart::Mon},
       sys_days{year{2025} / March / 10},
       hours{0},
       sys_days{year{2025} / March / 17},
       hours{0}},
      {"week sunday",
       {QuotaPeriod::Week, "UTC", config::WeekStart::Sun},
       sys_days{year{2025} / March / 9},
       hours{0},
       sys_days{year{2025} / March / 16},
       hours{0}},
      {"month anchor 31 is 28",
       {QuotaPeriod::Month, "UTC", config::WeekStart::Mon, 31},
       sys_days{year{2025} / February / 28},
       hours{0},
       sys_days{year{2025} / March / 28},
       hours{0}},
      {"month anchor 0 is 1",
       {QuotaPeriod::Month, "UTC", config::WeekStart::Mon, 0},
       sys_days{year{2025} / March / 1},
       hours{0},
       sys_days{year{2025} / April / 1},
       hours{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bounds = quota_window_bounds(c.window, kNow);
    VANTRO_ASSERT_OK(bounds);
    EXPECT_EQ(bounds->start, c.start_utc_day + c.start_hour);
    EXPECT_EQ(bounds->end, kNow);
    EXPECT_EQ(bounds->reset_at, c.reset_utc_day + c.reset_hour);
    EXPECT_EQ(bounds->rolling_hours, std::nullopt);
  }
}

TEST(QuotaWindowTest, ZonesAndDatesWithoutAWindowFailWithTheirTexts) {
  using config::QuotaPeriod;
  const store::Timestamp last = store::Timestamp::max();
  struct Case {
    config::CalendarWindow window;
    store::Timestamp now;
    const char* text;
  } cases[] = {
      {{QuotaPeriod::Day, "Mars/Olympus"}, kNow, "无效的 quota timezone: Mars/Olympus"},
      {{QuotaPeriod::Month, "UTC"}, last, "quota 日期超出支持范围"},
  };
  for (const auto& c : cases) {
    auto bounds = quota_window_bounds(c.window, c.now);
    ASSERT_FALSE(bounds) << c.text;
    EXPECT_EQ(bounds.error(), c.text);
  }
}

// Santiago moved its clocks from 00:00 to 01:00 on 2024-09-08: that day's window starts when its 01:00 begins.
TEST(QuotaWindowTest, ADayWithoutAMidnightStartsAfterTheGap) {
  const store::Timestamp santiago = sys_days{year{2024} / September / 8} + hours{16};
  auto bounds = quota_window_bounds(config::CalendarWindow{config::QuotaPeriod::Day, "America/Santiago"}, santiago);
  VANTRO_ASSERT_OK(bounds);
  EXPECT_EQ(bounds->start, sys_days{year{2024} / September / 8} + hours{4});
  EXPECT_EQ(bounds->reset_at, sys_days{year{2024} / September / 9} + hours{3});
}

// The largest window the configuration accepts reaches back no further than the clock's origin.
TEST(QuotaWindowTest, TheLongestRollingWindowStaysInRange) {
  auto bounds = quota_window_bounds(config::RollingWindow{std::numeric_limits<std::uint32_t>::max()}, kNow);
  VANTRO_ASSERT_OK(bounds);
  EXPECT_EQ(bounds->start, store::Timestamp{});
  EXPECT_EQ(bounds->end, kNow);
}

}  // namespace
}  // namespace vantro::engine
