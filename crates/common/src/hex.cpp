// Hex encoding and decoding of byte strings.

#include "vantro/common/hex.hpp"

namespace vantro::common {
namespace {

std::string encode(const unsigned char* data, std::size_t size, HexCase letters) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) append_hex(out, data[i], letters);
  return out;
}

}  // namespace

void append_hex(std::string& out, unsigned char byte, HexCase letters) {
  out.push_back(hex_digit(byte >> 4, letters));
  out.push_back(hex_digit(byte, letters));
}

std::string hex_encode(std::string_view bytes, HexCase letters) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), letters);
}

std::string hex_encode(std::span<const unsigned char> bytes, HexCase letters) {
  return encode(bytes.data(), bytes.size(), letters);
}

std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

}  // namespace vantro::common
