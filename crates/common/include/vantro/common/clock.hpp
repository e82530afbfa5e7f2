#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vantro::common {

// The one source of time. Code that judges windows, staleness or schedules takes a Clock so tests
// can move time by hand instead of sleeping.
class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Calendar time: may jump backwards when the system clock is set.
  virtual WallTime now() const = 0;
  // Never goes backwards: for timeouts and elapsed time.
  virtual SteadyTime steady_now() const = 0;

  // Milliseconds since the Unix epoch of now(); negative before 1970.
  std::int64_t unix_millis() const;
};

class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told. advance() moves both times; set_wall() moves only the calendar
// time, which is how a clock set back by the user looks.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime{std::chrono::milliseconds{1'700'000'000'000}});

  WallTime now() const override;
  SteadyTime steady_now() const override;

  void advance(std::chrono::nanoseconds by);
  void set_wall(WallTime to);

 private:
  mutable std::mutex mutex_;
  WallTime wall_;
  SteadyTime steady_;
};

// The calendar time held at one moment, the steady time running: for a store that stamps rows with now()
// when they are written later than what they record happened.
class WallTimeAt final : public Clock {
 public:
  explicit WallTimeAt(WallTime at) : at_(at) {}
  WallTime now() const override { return at_; }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }

 private:
  WallTime at_;
};

// The process-wide system clock, shared so callers can hold it like any other clock.
std::shared_ptr<const Clock> system_clock();

}  // namespace vantro::common
