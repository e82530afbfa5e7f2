// The WebKitGTK view of the embedded front end: the schemes, the bridge's message handler, navigation rules
// and drops, reported to the window through its hooks.
#include <webkit2/webkit2.h>

#include <mutex>
#include <string_view>
#include <utility>

#include "automation.hpp"
#include "vantro/desktop/assets.hpp"
#include "web_surface.hpp"
#include "widget_page.hpp"

namespace vantro::desktop {
namespace {

constexpr const char* kMainPage = "vantro://app/index.html";

void finish(WebKitURISchemeRequest* request, std::string bytes, std::string_view mime,
            std::initializer_list<std::pair<const char*, std::string_view>> headers) {
  const auto size = static_cast<gint64>(bytes.size());
  // The stream owns the body as it is: no copy of the page's bytes on their way out.
  auto* body = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(fields, name, std::string(value).c_str());
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void serve_app(WebKitURISchemeRequest* request, gpointer) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  auto asset = find_asset(path != nullptr ? path : "/");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish(request, std::move(asset->bytes), asset->mime, {{"Content-Security-Policy", kMainPolicy}});
}

// Every request on the scheme gets the same page; the request itself is not read.
void serve_widget(WebKitURISchemeRequest* request, gpointer) {
  finish(request, std::string(widget_page()), kWidgetContentType, {{"Cache-Control", kWidgetCacheControl}});
}

// The vantro: and widget: schemes on the default web context, once per process.
void register_schemes() {
  static std::once_flag once;
  std::call_once(once, [] {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "vantro", serve_app, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "widget", serve_widget, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vantro");
    webkit_security_manager_register_uri_scheme_as_secure(security, "widget");
  });
}

class WebView final : public WebSurface {
 public:
  WebView(const SurfaceOptions& options, SurfaceHooks hooks);
  ~WebView() override;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() override { return GTK_WIDGET(view_); }
  void load_main_page() override { webkit_web_view_load_uri(view_, kMainPage); }
  void run_script(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  void set_background(const GdkRGBA& colour) override { webkit_web_view_set_background_color(view_, &colour); }

 private:
  void connect(bool automation);
  static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint info, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);

  SurfaceHooks hooks_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The URIs of the drag over the view, as the view last fetched them; passed on only when dropped.
  std::vector<std::string> dragged_uris_;
};

WebView::WebView(const SurfaceOptions& options, SurfaceHooks hooks) : hooks_(std::move(hooks)) {
  register_schemes();
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(options.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content_, "script-message-received::vantro", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, "vantro");

  WebKitSettings* settings = webkit_settings_new();
  if (options.software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, "settings", settings,
                                       "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(settings);
  connect(options.automation);
}

WebView::~WebView() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
  g_object_unref(content_);
}

void WebView::connect(bool automation) {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // Before the view's own handlers, which still give the page its drop.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  // A driver that ends its session closes the view; nobody is there to answer the quit confirmation.
  if (automation) {
    g_signal_connect(view_, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<WebView*>(self)->hooks_.closed(); }),
                     this);
  }
}

void WebView::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  static_cast<WebView*>(self)->hooks_.message(text != nullptr ? text : "");
  g_free(text);
}

void WebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& hooks = static_cast<WebView*>(self)->hooks_;
  if (event == WEBKIT_LOAD_COMMITTED) hooks.committed();
  if (event == WEBKIT_LOAD_FINISHED && hooks.loaded) hooks.loaded();
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
  const std::string_view uri = webkit_uri_request_get_uri(request);
  // The page and its widget frames stay on the program's own schemes; links leave through open_url.
  for (const std::string_view allowed : {"vantro:", "widget:", "about:", "data:", "blob:"}) {
    if (uri.starts_with(allowed)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebView::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self) {
  auto* surface = static_cast<WebView*>(self);
  surface->dragged_uris_.clear();
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  for (gchar** uri = uris; *uri != nullptr; ++uri) surface->dragged_uris_.emplace_back(*uri);
  g_strfreev(uris);
}

gboolean WebView::on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
  auto* surface = static_cast<WebView*>(self);
  surface->hooks_.dropped(std::exchange(surface->dragged_uris_, {}));
  return FALSE;
}

std::unique_ptr<WebSurface> make_web_view(const SurfaceOptions& options, SurfaceHooks hooks) {
  return std::make_unique<WebView>(options, std::move(hooks));
}

}  // namespace

const WebModule& linked_web_module() {
  static const WebModule module{make_web_view, allow_automation};
  return module;
}

}  // namespace vantro::desktop
