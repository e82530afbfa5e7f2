#pragma once

#include <string_view>

namespace vantro::store {

// The text without Unicode White_Space at either end, as the store trims names and titles.
std::string_view trim_white_space(std::string_view text);

}  // namespace vantro::store
