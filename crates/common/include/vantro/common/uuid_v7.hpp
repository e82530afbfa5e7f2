#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "vantro/common/uuid.hpp"

namespace vantro::common {

class Clock;

// Fills the buffer with cryptographically random bytes. A failing source must not return.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// The operating system's random source; its failure ends the process.
void os_random_bytes(std::span<std::uint8_t> out);

// Version-7 UUIDs whose order follows the order of calls: a millisecond timestamp, then a 42-bit
// counter (fresh and random with its top bit clear when the millisecond moves on, incremented
// otherwise, so a clock set back keeps the last time), then random bits.
class UuidV7Generator {
 public:
  UuidV7Generator(std::shared_ptr<const Clock> clock, RandomSource random = os_random_bytes);

  Uuid next();

 private:
  std::uint64_t fresh_counter();

  std::shared_ptr<const Clock> clock_;
  RandomSource random_;
  std::mutex mutex_;
  std::int64_t last_ms_ = -1;
  std::uint64_t counter_ = 0;
};

// The one generator of the process, on the system clock, shared by every identifier type.
UuidV7Generator& process_uuid_generator();

}  // namespace vantro::common
