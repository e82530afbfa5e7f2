#include "vantro/common/uuid.hpp"

#include <array>
#include <cstdint>

#include "vantro/common/hex.hpp"

namespace vantro::common {
namespace {

// Every byte's hex digit value, or -1: entry rows carry several identifiers each, parsed as they are read.
constexpr std::array<std::int8_t, 256> kDigitValues = [] {
  std::array<std::int8_t, 256> values{};
  for (int c = 0; c < 256; ++c)
    values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(hex_digit_value(static_cast<char>(c)));
  return values;
}();

std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  static constexpr std::array<std::uint8_t, 16> kHyphenated = {0,  2,  4,  6,  9,  11, 14, 16,
                                                               19, 21, 24, 26, 28, 30, 32, 34};
  if (hyphenated && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) return std::nullopt;
  Uuid out;
  int bad = 0;
  for (std::size_t byte = 0; byte < 16; ++byte) {
    const std::size_t at = hyphenated ? kHyphenated[byte] : 2 * byte;
    const int hi = kDigitValues[static_cast<unsigned char>(text[at])];
    const int lo = kDigitValues[static_cast<unsigned char>(text[at + 1])];
    bad |= hi | lo;
    out.bytes[byte] = static_cast<std::uint8_t>((hi & 0xf) << 4 | (lo & 0xf));
  }
  if (bad < 0) return std::nullopt;
  return out;
}

}  // namespace

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    append_hex(out, bytes[i]);
  }
  return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_digits(text, false);
    case 36: return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      return parse_digits(text.substr(9), true);
    default: return std::nullopt;
  }
}

}  // namespace vantro::common
