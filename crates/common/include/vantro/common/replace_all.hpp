#pragma once

#include <string>
#include <string_view>

namespace vantro::common {

// The text with every occurrence of `from` replaced by `to`, found left to right and never inside a
// replacement already made; an empty `from` leaves the text as it is.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vantro::common
