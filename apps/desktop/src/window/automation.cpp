// Automation sessions for WebKitWebDriver: the program names itself and hands the driver its main view.
#include "automation.hpp"

#include <cstdio>
#include <string>

#include "lib/log_target.hpp"
#include "vantro/telemetry/logging.hpp"

#ifndef VANTRO_DESKTOP_VERSION
#define VANTRO_DESKTOP_VERSION "0.0.0"
#endif

namespace vantro::desktop {
namespace {

WebKitApplicationInfo* application_info() {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  // NOLINTNEXTLINE(cert-err34-c): a malformed version leaves the zeros, which the driver only compares
  (void)std::sscanf(VANTRO_DESKTOP_VERSION, "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vantro");
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  return info;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  WebKitWebView* view = (*static_cast<std::function<WebKitWebView*()>*>(data))();
  if (view == nullptr || !webkit_web_view_is_controlled_by_automation(view)) {
    telemetry::log(telemetry::Level::warn, kLogTarget, "automation asked for a view the window cannot give");
    return nullptr;
  }
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = application_info();
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  telemetry::log(telemetry::Level::info, kLogTarget,
                 std::string("automation session started: ") + webkit_automation_session_get_id(session));
}

}  // namespace

void allow_automation(std::function<WebKitWebView*()> main_view) {
  // The context lives for the process, and so does the callback it calls.
  static std::function<WebKitWebView*()> callback;
  callback = std::move(main_view);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &callback);
}

}  // namespace vantro::desktop
