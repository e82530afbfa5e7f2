#include "vantro/common/clock.hpp"

namespace vantro::common {

std::int64_t Clock::unix_millis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

ManualClock::ManualClock(WallTime start) : wall_(start), steady_(SteadyTime{std::chrono::hours{1}}) {}

Clock::WallTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::SteadyTime ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
  // The steady time never runs backwards, whatever a test asks of the calendar time.
  if (by.count() > 0) steady_ += std::chrono::duration_cast<SteadyTime::duration>(by);
}

void ManualClock::set_wall(WallTime to) {
  std::lock_guard lock(mutex_);
  wall_ = to;
}

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace vantro::common
