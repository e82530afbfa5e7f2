#pragma once
// Base64 (RFC 4648), the one implementation in the project. Two alphabets, each for what uses it:
// - standard ('+', '/', '=' padding): image payloads, stored blocks, HTTP Basic credentials;
// - URL-safe ('-', '_', no padding): OAuth PKCE verifiers, challenges and state values.
// Decoding is strict and standard-alphabet only; nothing in the project reads the URL-safe form back.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantro::common {

// The standard alphabet with '=' padding to a multiple of four characters, no line breaks. Never fails.
std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const unsigned char> bytes);

// The URL-safe alphabet ('-' and '_' for '+' and '/') without padding. Never fails.
std::string base64url_encode(std::string_view bytes);
std::string base64url_encode(std::span<const unsigned char> bytes);

// The bytes of a standard base64 text, or nullopt unless the text is canonical: a multiple of four
// characters; only the standard alphabet, with '=' only as the last one or two characters; the unused
// bits before the padding zero (so one byte string has one text). White space, line breaks and the
// URL-safe characters are refused. The empty text decodes to no bytes.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vantro::common
