#pragma once
// The page served for every request on the widget: scheme: the widget runtime a sandboxed frame loads, with
// its own policy that allows inline code and nothing from the network.

#include <string_view>

namespace vantro::desktop {

std::string_view widget_page();
inline constexpr std::string_view kWidgetContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kWidgetCacheControl = "no-store";

}  // namespace vantro::desktop
