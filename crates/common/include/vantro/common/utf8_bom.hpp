#pragma once
// The byte order mark some editors put before UTF-8 text.
#include <string_view>

namespace vantro::common {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace vantro::common
