#include "rendering.hpp"

#include <webkit2/webkit2.h>

#include <system_error>

namespace vantro::desktop {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

namespace {

bool gpu() {
  static const bool found = has_render_node();
  return found;
}

}  // namespace

void choose_gdk_rendering() {
  if (!gpu()) g_setenv("GDK_GL", "disable", FALSE);
}

void choose_rendering(WebKitWebView* view) {
  if (gpu()) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace vantro::desktop
