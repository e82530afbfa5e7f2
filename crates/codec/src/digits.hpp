#pragma once
// Reading a run of decimal digits eight bytes at a time: the run's length comes from a bit mask instead
// of a branch per digit, which numbers of mixed lengths would mispredict.

#include <cstdint>
#include <cstring>

namespace vantro::codec {

// The value of eight digits 0-9, one per byte, the first in the lowest byte.
inline uint64_t eight_digits(uint64_t x) {
  x = (x * 2561) >> 8;  // each byte pair: 10 * first + second
  x = ((x & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
  return ((x & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

// Takes the digits at `p` (up to `end`) into `sig` as sig * 10 + digit each would, wrapping modulo 2^64
// alike; returns where they stop.
[[gnu::always_inline]] inline const char* read_digits(const char* p, const char* end, uint64_t& sig) {
  constexpr uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    // Digits become 0-9; any other byte is above 9 and gets its high bit set by the addition or has it already.
    // A carry out of such a byte only reaches the bytes after it.
    const uint64_t x = v ^ 0x3030303030303030ULL;
    const uint64_t others = ((x + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
    if (others == 0) {
      sig = sig * 100000000 + eight_digits(x);
      p += 8;
      continue;
    }
    const int n = __builtin_ctzll(others) >> 3;
    // Shifted up, the bytes below the run are leading zeros.
    if (n != 0) sig = sig * kPow10[n] + eight_digits(x << (64 - 8 * n));
    return p + n;
  }
  while (p != end && *p >= '0' && *p <= '9') sig = sig * 10 + static_cast<uint64_t>(*p++ - '0');
  return p;
}

// Powers of ten a double holds exactly.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// sig * 10^exp10 when both factors are exact doubles: one correctly rounded multiplication or division
// then gives the nearest double, as the full conversion would.
inline bool exact_decimal(uint64_t sig, long exp10, double& v) {
  if (sig > (uint64_t{1} << 53) || exp10 < -22 || exp10 > 22) return false;
  const double d = static_cast<double>(sig);
  v = exp10 < 0 ? d / kExactPow10[-exp10] : d * kExactPow10[exp10];
  return true;
}

}  // namespace vantro::codec
