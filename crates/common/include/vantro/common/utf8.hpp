#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::common {

// Decodes the scalar value starting at text[i]. Returns its length in bytes, or 0 when the bytes
// there are not well-formed UTF-8 (overlong forms and surrogates included).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp);

// Index of the first byte that is not part of well-formed UTF-8, or nullopt when all of it is.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vantro::common
