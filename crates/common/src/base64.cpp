// Base64 encoders for both alphabets and the strict standard decoder.

#include "vantro/common/base64.hpp"

#include <array>
#include <cstdint>

namespace vantro::common {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Whole groups in a tight loop into a sized buffer, then the one or two bytes left.
std::string encode(const unsigned char* data, std::size_t size, std::string_view alphabet, bool pad) {
  const std::size_t whole = size / 3;
  const std::size_t rest = size % 3;
  std::string out(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '\0');
  char* w = out.data();
  const unsigned char* p = data;
  for (std::size_t g = 0; g < whole; ++g, p += 3, w += 4) {
    const std::uint32_t group = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    w[0] = alphabet[group >> 18];
    w[1] = alphabet[(group >> 12) & 63];
    w[2] = alphabet[(group >> 6) & 63];
    w[3] = alphabet[group & 63];
  }
  if (rest == 0) return out;
  const std::uint32_t group = std::uint32_t{p[0]} << 16 | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0);
  w[0] = alphabet[group >> 18];
  w[1] = alphabet[(group >> 12) & 63];
  if (rest == 2) w[2] = alphabet[(group >> 6) & 63];
  if (pad) {
    if (rest == 1) w[2] = '=';
    w[3] = '=';
  }
  return out;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The value of each byte in the standard alphabet, or -1.
constexpr std::array<std::int8_t, 256> kStandardValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kStandard.size(); ++i) {
    values[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

int standard_value(char c) { return kStandardValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes_of(bytes), bytes.size(), kStandard, true); }

std::string base64_encode(std::span<const unsigned char> bytes) {
  return encode(bytes.data(), bytes.size(), kStandard, true);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes_of(bytes), bytes.size(), kUrlSafe, false); }

std::string base64url_encode(std::span<const unsigned char> bytes) {
  return encode(bytes.data(), bytes.size(), kUrlSafe, false);
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  // Padding belongs to the last group only: "xx==" or "xxx="; anywhere else '=' is not in the alphabet.
  const std::size_t pad = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t groups = text.size() / 4;
  std::string out(groups * 3 - pad, '\0');
  const char* r = text.data();
  char* w = out.data();
  for (std::size_t g = 0; g < (pad == 0 ? groups : groups - 1); ++g, r += 4, w += 3) {
    const int a = standard_value(r[0]), b = standard_value(r[1]), c = standard_value(r[2]), d = standard_value(r[3]);
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    w[0] = static_cast<char>(group >> 16);
    w[1] = static_cast<char>(group >> 8);
    w[2] = static_cast<char>(group);
  }
  if (pad == 0) return out;
  const int a = standard_value(r[0]), b = standard_value(r[1]), c = pad == 1 ? standard_value(r[2]) : 0;
  if ((a | b | c) < 0) return std::nullopt;
  const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
  // Bits beyond the last byte must be zero, or two texts would decode to the same bytes.
  if ((group & (pad == 2 ? 0xFFFFu : 0xFFu)) != 0) return std::nullopt;
  w[0] = static_cast<char>(group >> 16);
  if (pad == 1) w[1] = static_cast<char>(group >> 8);
  return out;
}

}  // namespace vantro::common
