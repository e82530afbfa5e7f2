#pragma once
// The target of the desktop shell's log lines.
#include <string_view>

namespace vantro::desktop {

inline constexpr std::string_view kLogTarget = "vantro_desktop_lib";

}  // namespace vantro::desktop
