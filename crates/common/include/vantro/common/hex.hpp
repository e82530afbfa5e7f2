#pragma once
// Hex text of bytes and back, the one implementation in the project. Lower-case letters are the default
// (digests, object ids, keys, UUIDs); upper case is for percent-encoding. The single-digit primitives
// come from codec, which needs them below common.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantro/codec/hex.hpp"

namespace vantro::common {

using codec::hex_digit;
using codec::hex_digit_value;
using codec::HexCase;
using codec::is_hex_digit;

// Appends the two digits of one byte, high half first. Never fails.
void append_hex(std::string& out, unsigned char byte, HexCase letters = HexCase::lower);

// Two digits per byte, high half first; the empty string for no bytes. Never fails.
std::string hex_encode(std::string_view bytes, HexCase letters = HexCase::lower);
std::string hex_encode(std::span<const unsigned char> bytes, HexCase letters = HexCase::lower);

// The bytes of a hex text, digits of either case (mixed too), or nullopt when the length is odd or any
// byte is not a hex digit (no "0x" prefix, separators or white space). The empty text gives no bytes.
[[nodiscard]] std::optional<std::string> hex_decode(std::string_view text);

}  // namespace vantro::common
