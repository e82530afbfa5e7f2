#pragma once

#include <string>
#include <string_view>

namespace vantro::common {

// The first line of a text (without its line break), cut to 200 characters, with "…" appended when
// anything of the text was left out.
std::string first_line_clipped(std::string_view text);

}  // namespace vantro::common
