#pragma once

#include <string_view>

namespace vantro::config::detail {

// Removes leading and trailing white space (ASCII and the Unicode spaces a user may paste).
std::string_view trim(std::string_view text);

}  // namespace vantro::config::detail
