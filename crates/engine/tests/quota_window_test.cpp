// Quota windows: rolling spans, and calendar periods at local midnights of their time zone.

#include "vantro/engine/quota_window.hpp"

#include <gtest/gtest.h>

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
      {"day utc", {QuotaPeriod::Day, "UTC"}, sys_days{year{2025} / March / 12}, hours{0},
       sys_days{year{2025} / March / 13}, hours{0}},
      // Shanghai is 8 hours ahead: its midnight of the 12th is 16:00 UTC on the 11th.
      {"day shanghai", {QuotaPeriod::Day, "Asia/Shanghai"}, sys_days{year{2025} / March / 11}, hours{16},
       sys_days{year{2025} / March / 12}, hours{16}},
      {"week monday", {QuotaPeriod::Week, "UTC", config::WeekStart::Mon}, sys_days{year{2025} / March / 10},
       hours{0}, sys_days{year{2025} / March / 17}, hours{0}},
      {"week sunday", {QuotaPeriod::Week, "UTC", config::WeekStart::Sun}, sys_days{year{2025} / March / 9},
       hours{0}, sys_days{year{2025} / March / 16}, hours{0}},
      {"month anchor 31 is 28", {QuotaPeriod::Month, "UTC", config::WeekStart::Mon, 31},
       sys_days{year{2025} / February / 28}, hours{0}, sys_days{year{2025} / March / 28}, hours{0}},
      {"month anchor 0 is 1", {QuotaPeriod::Month, "UTC", config::WeekStart::Mon, 0},
       sys_days{year{2025} / March / 1}, hours{0}, sys_days{year{2025} / April / 1}, hours{0}},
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

TEST(QuotaWindowTest, UnknownZoneFails) {
  auto bounds = quota_window_bounds(config::CalendarWindow{config::QuotaPeriod::Day, "Mars/Olympus"}, kNow);
  ASSERT_FALSE(bounds);
  EXPECT_NE(bounds.error().find("Mars/Olympus"), std::string::npos);
}

}  // namespace
}  // namespace vantro::engine
