#pragma once
// Lifetimes by the wall clock, which a restart keeps and a user or a time service may set back. A time
// ahead of the clock by more than a step of the time service means the clock went back since: the age is
// then unknown, and counting it as zero would keep the thing alive until the clock caught up again, a
// year for a clock set back a year. So it counts as run out.

#include <chrono>

namespace vantro::daemon {

inline constexpr std::chrono::minutes kClockSlack{5};

inline bool outlived(std::chrono::system_clock::time_point since, std::chrono::seconds lifetime,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  if (since > now + kClockSlack) return true;
  return now - since >= lifetime;
}

}  // namespace vantro::daemon
