#pragma once

#include <string>
#include <string_view>

namespace vantro::telemetry {

// The text between double quotes with quote, backslash and control characters escaped
// (\n, \r, \t, \0, other non-printable characters as \u{hex}); invalid UTF-8 shows as U+FFFD.
std::string quote_literal(std::string_view text);

}  // namespace vantro::telemetry
