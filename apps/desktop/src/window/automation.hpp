#pragma once
// WebDriver's way in: the program started with --automation lets WebKitWebDriver open an automation session
// on the default web context, and each browsing context the driver asks for is the main window's view.
// Without that flag the context refuses automation, as WebKitGTK does by default.

#include <functional>

#include "web_surface.hpp"

namespace vantro::desktop {

// Allows automation on the default web context; `main_view` answers the driver's request for a browsing
// context (a view built with is-controlled-by-automation, else null to refuse); `log` gets the sessions and
// refusals. Call once, on the GTK thread.
void allow_automation(std::function<GtkWidget*()> main_view, SurfaceLog log);

}  // namespace vantro::desktop
