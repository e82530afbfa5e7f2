#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::common {

// A 128-bit UUID as its 16 bytes in network order.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

  // The 36-character hyphenated form with lower-case digits: the only form ever written.
  std::string to_string() const;

  // Accepts exactly the four standard text forms, selected by length: 32 bare digits, the
  // 36-character hyphenated form, that form in braces (38), or "urn:uuid:" and that form (45).
  // Digits may be of either case; nothing is trimmed.
  static std::optional<Uuid> parse(std::string_view text);
};

}  // namespace vantro::common

template <>
struct std::hash<vantro::common::Uuid> {
  std::size_t operator()(const vantro::common::Uuid& u) const noexcept {
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};
