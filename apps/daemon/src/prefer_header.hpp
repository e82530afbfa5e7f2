#pragma once
// The "Prefer" request header (RFC 7240): a comma-separated list of preferences, each a token with an
// optional value after "=" and parameters after ";", values being tokens or quoted strings.

#include <string_view>

namespace vantro::daemon {

// Whether one "Prefer" value names `preference` (names compared without case). A comma inside a quoted
// value separates nothing, nor does a quote escaped there end it; an element left in an unclosed quote
// names nothing.
bool prefer_names(std::string_view value, std::string_view preference);

}  // namespace vantro::daemon
