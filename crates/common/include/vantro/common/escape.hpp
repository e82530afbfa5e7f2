#pragma once

#include <string>
#include <string_view>

namespace vantro::common {

// The text between double quotes with '"', '\\' and control characters escaped (\n, \r, \t, \0,
// others as \u{hex}), so that input shown in an error can never break the line or fake output.
// Bytes that are not UTF-8 are shown as \x{hex}.
std::string quote_escaped(std::string_view text);

}  // namespace vantro::common
