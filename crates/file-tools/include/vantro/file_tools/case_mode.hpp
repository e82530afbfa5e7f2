#pragma once

#include <string_view>

#include "vantro/tool_api/args/search.hpp"

namespace vantro::file_tools {

// sensitive: true; insensitive: false; smart: true exactly when a character of the pattern is upper case
// (ASCII or any Unicode upper-case letter, also one inside an escape such as \W).
bool case_sensitive_for(tool_api::search::CaseMode mode, std::string_view pattern);

}  // namespace vantro::file_tools
