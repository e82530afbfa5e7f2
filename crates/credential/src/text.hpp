#pragma once

#include <string>
#include <string_view>

namespace vantro::credential::detail {

bool is_valid_utf8(std::string_view text);
// Overwrites the characters before the string lets go of them.
void wipe(std::string& text);

}  // namespace vantro::credential::detail
