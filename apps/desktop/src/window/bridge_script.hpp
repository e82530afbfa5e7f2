#pragma once
// The script put into the main page before its own: window.vantro.invoke and window.vantro.Channel over the
// "vantro" message handler. `token` is the window's secret: a message without it (from a widget frame) is
// refused.

#include <string>

namespace vantro::desktop {

std::string bridge_script(const std::string& token);

}  // namespace vantro::desktop
