#pragma once
// Single hex digits, both ways. The JSON and YAML readers and writers need them and codec sits below
// common, so they live here; common/hex.hpp re-exports them beside byte-string encoding and decoding.

namespace vantro::codec {

enum class HexCase { lower, upper };

// The digit of the low four bits of `nibble`: '0'-'9', then 'a'-'f' (or 'A'-'F'). Higher bits are
// ignored, so it never fails.
constexpr char hex_digit(unsigned nibble, HexCase letters = HexCase::lower) noexcept {
  constexpr char kLower[] = "0123456789abcdef";
  constexpr char kUpper[] = "0123456789ABCDEF";
  return (letters == HexCase::lower ? kLower : kUpper)[nibble & 0xF];
}

// The value (0-15) of an ASCII hex digit in either case, or -1 for any other byte (non-ASCII included).
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for '0'-'9', 'a'-'f' and 'A'-'F'.
constexpr bool is_hex_digit(char c) noexcept { return hex_digit_value(c) >= 0; }

}  // namespace vantro::codec
