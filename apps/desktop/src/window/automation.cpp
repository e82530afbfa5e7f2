// Automation sessions for WebKitWebDriver: the program names itself and hands the driver its main view.
#include "automation.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <charconv>
#include <mutex>
#include <string>
#include <string_view>

namespace vantro::desktop {
namespace {

// The driver compares the version it is asked for with "major.minor.micro"; a missing part reads as 0.
WebKitApplicationInfo* application_info() {
  std::array<guint64, 3> parts{};
  std::string_view rest = VANTRO_DESKTOP_VERSION;
  for (auto& part : parts) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), part);
    if (error != std::errc{}) break;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.starts_with('.')) break;
    rest.remove_prefix(1);
  }
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vantro");
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
  return info;
}

struct Automation {
  std::function<GtkWidget*()> main_view;
  SurfaceLog log;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  GtkWidget* widget = automation->main_view();
  if (widget == nullptr || !WEBKIT_IS_WEB_VIEW(widget) ||
      !webkit_web_view_is_controlled_by_automation(WEBKIT_WEB_VIEW(widget))) {
    automation->log(true, "automation asked for a view the window cannot give");
    return nullptr;
  }
  return WEBKIT_WEB_VIEW(widget);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = application_info();
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  static_cast<Automation*>(data)->log(
      false, std::string("automation session started: ") + webkit_automation_session_get_id(session));
}

}  // namespace

void allow_automation(std::function<GtkWidget*()> main_view, SurfaceLog log) {
  // The context lives for the process, and so does the callback it calls.
  static Automation callback;
  static std::once_flag once;
  callback = Automation{std::move(main_view), std::move(log)};
  std::call_once(once, [] {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &callback);
  });
}

}  // namespace vantro::desktop
