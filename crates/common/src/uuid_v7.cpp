#include "vantro/common/uuid_v7.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vantro/common/clock.hpp"

namespace vantro::common {
namespace {

constexpr std::uint64_t kCounterBits = 42;
constexpr std::uint64_t kCounterMax = (std::uint64_t{1} << kCounterBits) - 1;

}  // namespace

void os_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("vantro: the system random source failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

UuidV7Generator::UuidV7Generator(std::shared_ptr<const Clock> clock, RandomSource random)
    : clock_(std::move(clock)), random_(std::move(random)) {}

std::uint64_t UuidV7Generator::fresh_counter() {
  std::array<std::uint8_t, 8> r{};
  random_(r);
  std::uint64_t v = 0;
  for (auto b : r) v = (v << 8) | b;
  // Top bit clear leaves room for at least 2^41 increments within one millisecond.
  return v & (kCounterMax >> 1);
}

Uuid UuidV7Generator::next() {
  std::int64_t now_ms = clock_->unix_millis();
  if (now_ms < 0) now_ms = 0;

  std::uint64_t ms = 0;
  std::uint64_t counter = 0;
  {
    std::lock_guard lock(mutex_);
    if (now_ms > last_ms_) {
      last_ms_ = now_ms;
      counter_ = fresh_counter();
    } else if (++counter_ > kCounterMax) {
      ++last_ms_;
      counter_ = fresh_counter();
    }
    ms = static_cast<std::uint64_t>(last_ms_);
    counter = counter_;
  }

  std::array<std::uint8_t, 4> tail{};
  random_(tail);

  Uuid u;
  auto& b = u.bytes;
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<std::uint8_t>(0x70 | ((counter >> 38) & 0x0f));
  b[7] = static_cast<std::uint8_t>(counter >> 30);
  b[8] = static_cast<std::uint8_t>(0x80 | ((counter >> 24) & 0x3f));
  b[9] = static_cast<std::uint8_t>(counter >> 16);
  b[10] = static_cast<std::uint8_t>(counter >> 8);
  b[11] = static_cast<std::uint8_t>(counter);
  for (int i = 0; i < 4; ++i) b[12 + i] = tail[i];
  return u;
}

UuidV7Generator& process_uuid_generator() {
  static UuidV7Generator generator(system_clock());
  return generator;
}

}  // namespace vantro::common
