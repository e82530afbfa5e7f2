#pragma once

#include <chrono>
#include <functional>

namespace vantro::telemetry {

// Where log time comes from; tests pass their own to cross midnight without waiting.
using TimeSource = std::function<std::chrono::system_clock::time_point()>;

inline TimeSource system_time_source() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace vantro::telemetry
