#include "vantro/common/clock.hpp"

#include <gtest/gtest.h>

namespace vantro::common {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvanceMovesBothTimesAndSetWallMovesOnlyCalendar) {
  ManualClock clock{Clock::WallTime{5000ms}};
  const auto steady0 = clock.steady_now();
  EXPECT_EQ(clock.unix_millis(), 5000);

  clock.advance(1500ms);
  EXPECT_EQ(clock.unix_millis(), 6500);
  EXPECT_EQ(clock.steady_now() - steady0, 1500ms);

  clock.set_wall(Clock::WallTime{1000ms});
  EXPECT_EQ(clock.unix_millis(), 1000);
  EXPECT_EQ(clock.steady_now() - steady0, 1500ms);

  clock.advance(-200ms);
  EXPECT_EQ(clock.unix_millis(), 800);
  EXPECT_EQ(clock.steady_now() - steady0, 1500ms);
}

TEST(SystemClock, SharedInstanceIsStable) {
  EXPECT_EQ(system_clock().get(), system_clock().get());
  EXPECT_GT(system_clock()->unix_millis(), 1'600'000'000'000);
}

}  // namespace
}  // namespace vantro::common
