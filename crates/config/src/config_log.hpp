#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vantro::config::detail {

// A warning under the target "vantro::config".
void warn(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string>> fields = {});

}  // namespace vantro::config::detail
