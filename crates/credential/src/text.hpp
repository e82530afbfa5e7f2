#pragma once

#include <string>
#include <string_view>

namespace vantro::credential::detail {

bool is_valid_utf8(std::string_view text);
// Trims Unicode white space (in UTF-8) from both ends.
std::string_view trim_white(std::string_view text);
// Overwrites the characters before the string lets go of them.
void wipe(std::string& text);

}  // namespace vantro::credential::detail
