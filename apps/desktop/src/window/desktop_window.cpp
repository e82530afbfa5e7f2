// The GTK window around the web view: the bridge, the schemes, navigation rules, quit confirmation and the
// window operations the commands ask for.
#include "vantro/desktop/desktop_window.hpp"

#include <mutex>

#include "bridge_script.hpp"
#include "commands/shell/drops.hpp"
#include "commands/stream/subscriptions.hpp"
#include "lib/worker_pool.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/assets.hpp"
#include "vantro/desktop/command_table.hpp"
#include "vantro/desktop/desktop_prefs.hpp"
#include "vantro/telemetry/logging.hpp"
#include "widget_page.hpp"
#include "lib/log_target.hpp"

namespace vantro::desktop {

struct DesktopWindow::Link {
  std::mutex mutex;
  WebKitWebView* view = nullptr;
  // Counts the documents the view committed: a reply or a channel message meant for one page never reaches
  // the next, whose request and channel numbers start again at 1.
  std::uint64_t page = 0;
};

namespace {

constexpr unsigned kWorkers = 4;
constexpr const char* kMainPage = "vantro://app/index.html";

// Runs `script` in the main page on the window thread; nothing once the window is gone or shows another page
// than `page`.
void run_script(const std::shared_ptr<DesktopWindow::Link>& link, std::string script, std::uint64_t page) {
  struct Job {
    std::shared_ptr<DesktopWindow::Link> link;
    std::string script;
    std::uint64_t page;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        std::lock_guard lock(job->link->mutex);
        if (job->link->view != nullptr && job->link->page == job->page) {
          webkit_web_view_evaluate_javascript(job->link->view, job->script.data(),
                                              static_cast<gssize>(job->script.size()), nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      new Job{link, std::move(script), page}, [](gpointer data) { delete static_cast<Job*>(data); });
}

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

std::uint64_t current_page(DesktopWindow::Link& link) {
  std::lock_guard lock(link.mutex);
  return link.page;
}

std::string random_token() {
  gchar* uuid = g_uuid_string_random();
  std::string token = uuid;
  g_free(uuid);
  return token;
}

}  // namespace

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

DesktopWindow::DesktopWindow(GtkApplication* app, std::shared_ptr<AppState> state, WindowOptions options)
    : state_(std::move(state)),
      options_(std::move(options)),
      token_(random_token()),
      link_(std::make_shared<Link>()),
      workers_(std::make_unique<WorkerPool>(kWorkers)) {
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, "vantro");
  gtk_window_set_default_size(window_, 1180, 760);
  gtk_widget_set_size_request(GTK_WIDGET(window_), 760, 520);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // GTK destroys a window whose close went ahead; the view goes with it.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<DesktopWindow*>(data);
                     std::lock_guard lock(self->link_->mutex);
                     self->link_->view = nullptr;
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                   }),
                   this);
  if (!options_.view_after_first_frame) build_view();
}

WebKitWebView* DesktopWindow::ensure_view() {
  build_view();
  return view_;
}

void DesktopWindow::build_view() {
  if (view_ != nullptr || window_ == nullptr) return;
  if (options_.before_view) std::exchange(options_.before_view, nullptr)();
  register_schemes();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(token_);
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content, "script-message-received::vantro", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "vantro");

  WebKitSettings* settings = webkit_settings_new();
  if (options_.software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings,
                                       "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  connect_view();
  if (clear_background_) set_clear_background();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  {
    std::lock_guard lock(link_->mutex);
    link_->view = view_;
  }
  if (shown_) {
    webkit_web_view_load_uri(view_, kMainPage);
    gtk_widget_show(GTK_WIDGET(view_));
  }
}

void DesktopWindow::connect_view() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // Before the view's own handlers, which still give the page its drop.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  // A driver that ends its session closes the view; nobody is there to answer the quit confirmation.
  if (options_.automation) {
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* self = static_cast<DesktopWindow*>(data);
                       if (self->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window_));
                     }),
                     this);
  }
}

DesktopWindow::~DesktopWindow() {
  if (pending_view_ != 0) g_source_remove(pending_view_);
  unsubscribe_all(*state_);
  {
    std::lock_guard lock(link_->mutex);
    link_->view = nullptr;
  }
  workers_.reset();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void DesktopWindow::show() {
  shown_ = true;
  if (view_ != nullptr) {
    webkit_web_view_load_uri(view_, kMainPage);
  } else if (first_frame_ == 0) {
    // Once the first frame is on screen, an idle pass builds the view: its web context initialises GL, which
    // blocks the window thread for a while.
    first_frame_ = g_signal_connect_after(window_, "draw", G_CALLBACK(on_first_frame), this);
  }
  gtk_widget_show_all(GTK_WIDGET(window_));
}

gboolean DesktopWindow::on_first_frame(GtkWidget*, cairo_t*, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  g_signal_handler_disconnect(self->window_, std::exchange(self->first_frame_, 0));
  self->pending_view_ = g_idle_add(
      [](gpointer window) -> gboolean {
        auto* owner = static_cast<DesktopWindow*>(window);
        owner->pending_view_ = 0;
        owner->build_view();
        return G_SOURCE_REMOVE;
      },
      self);
  return FALSE;
}

void DesktopWindow::present() {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void DesktopWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  static_cast<DesktopWindow*>(self)->handle_message(text != nullptr ? text : "");
  g_free(text);
}

void DesktopWindow::handle_message(const std::string& text) {
  auto message = codec::parse_json(text);
  if (!message || !message->is_object()) return;
  const auto* token = message->find("token");
  const auto* id = message->find("id");
  const auto* command = message->find("command");
  // Only the main page knows the token; a widget frame's messages are dropped.
  if (token == nullptr || !token->is_string() || token->as_string() != token_) return;
  if (id == nullptr || !id->is_unsigned() || command == nullptr || !command->is_string()) return;
  const auto* args = message->find("args");
  Invocation call;
  call.command = std::string(command->as_string());
  call.payload = args != nullptr ? *args : codec::JsonDocument::object();
  call.answer = [link = link_, id = id->as_unsigned(), page = current_page(*link_)](bool ok, std::string reply) {
    run_script(link,
               "window.vantro.__settle(" + std::to_string(id) + (ok ? ",true," : ",false,") + json_string(reply) + ")",
               page);
  };
  invoke(state_, *this, std::move(call));
}

gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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

gboolean DesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  if (!self->options_.confirm_quit || self->quit_confirmed_.load()) return FALSE;
  if (self->confirm_quit()) {
    self->quit_confirmed_.store(true);
    return FALSE;
  }
  return TRUE;
}

bool DesktopWindow::confirm_quit() {
  const bool english = load_prefs().locale == "en-US";
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_YES_NO, "%s",
                             english ? "Are you sure you want to quit vantro?" : "确定要退出 vantro 吗？");
  gtk_window_set_title(GTK_WINDOW(dialog), english ? "Quit vantro?" : "退出 vantro？");
  dialog_ = dialog;
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  dialog_ = nullptr;
  gtk_widget_destroy(dialog);
  return answer == GTK_RESPONSE_YES;
}

void DesktopWindow::spawn(std::function<void()> work) { workers_->post(std::move(work)); }

void DesktopWindow::push(std::uint64_t channel, std::string text) {
  run_script(link_, "window.vantro.__push(" + std::to_string(channel) + "," + json_string(text) + ")",
             current_page(*link_));
}

void DesktopWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<DesktopWindow*>(data);
  {
    std::lock_guard lock(self->link_->mutex);
    ++self->link_->page;
  }
  // The old page's subscriptions had channels only it knew.
  unsubscribe_all(*self->state_);
}

std::expected<void, std::string> DesktopWindow::start_dragging() {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::unexpected(std::string("no pointer device"));
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  return {};
}

std::expected<void, std::string> DesktopWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
  return {};
}

void DesktopWindow::set_clear_background() {
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
}

std::expected<void, std::string> DesktopWindow::apply_appearance(Appearance appearance) {
  clear_background_ = true;
  if (view_ != nullptr) set_clear_background();
  // The dark title bar follows GTK's dark preference; "system" leaves GTK's own theme choice in place.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", appearance == Appearance::dark,
               nullptr);
  telemetry::log(telemetry::Level::debug, kLogTarget, "window effects are not available on this platform");
  return {};
}

std::expected<void, std::string> DesktopWindow::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(text);
}

void DesktopWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                 gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  window->dragged_uris_.clear();
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  for (gchar** uri = uris; *uri != nullptr; ++uri) window->dragged_uris_.emplace_back(*uri);
  g_strfreev(uris);
}

gboolean DesktopWindow::on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  auto files = accept_dropped_uris(*window->state_, std::exchange(window->dragged_uris_, {}));
  if (!files.empty()) {
    run_script(window->link_, files_dropped_script(files), current_page(*window->link_));
  }
  return FALSE;
}

std::expected<void, std::string> DesktopWindow::show_file(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::unexpected("not an absolute path: " + path.string());
  const std::string file_uri = uri;
  g_free(uri);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); bus != nullptr) {
    const gchar* items[] = {file_uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  gchar* folder = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
  const std::string folder_uri = folder != nullptr ? folder : "";
  g_free(folder);
  return open_uri(folder_uri);
}

void DesktopWindow::pick(const PickFilesRequest& request,
                         std::function<void(std::vector<std::filesystem::path>)> done) {
  const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, window_, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
  if (!request.directory) {
    for (const auto& filter : request.filters) {
      if (filter.extensions.empty()) continue;
      GtkFileFilter* added = gtk_file_filter_new();
      gtk_file_filter_set_name(added, filter.name.c_str());
      for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(added, ("*." + extension).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), added);
    }
  }
  auto* callback = new std::function<void(std::vector<std::filesystem::path>)>(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::vector<std::filesystem::path>)>> answer(
                         static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data));
                     std::vector<std::filesystem::path> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* item = files; item != nullptr; item = item->next) {
                         paths.emplace_back(static_cast<const char*>(item->data));
                       }
                       g_slist_free_full(files, g_free);
                     }
                     (*answer)(std::move(paths));
                     g_object_unref(dialog);
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace vantro::desktop
