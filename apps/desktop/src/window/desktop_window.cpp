// The GTK window around the web view: the bridge, the schemes, navigation rules, quit confirmation and the
// window operations the commands ask for.
#include "vantro/desktop/desktop_window.hpp"

#include <mutex>

#include "bridge_script.hpp"
#include "page_batch.hpp"
#include "commands/shell/drops.hpp"
#include "commands/stream/subscriptions.hpp"
#include "lib/worker_pool.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/command_table.hpp"
#include "vantro/desktop/desktop_prefs.hpp"
#include "vantro/telemetry/logging.hpp"
#include "web_surface.hpp"
#include "lib/log_target.hpp"

namespace vantro::desktop {

struct DesktopWindow::Link {
  std::mutex mutex;
  WebSurface* surface = nullptr;
  // Counts the documents the view committed: a reply or a channel message meant for one page never reaches
  // the next, whose request and channel numbers start again at 1.
  std::uint64_t page = 0;
  PageBatch batch;
  // When the last batch went to the page (monotonic microseconds).
  gint64 last_handover = 0;
};

namespace {

constexpr unsigned kWorkers = 4;
constexpr unsigned kLongWorkers = 4;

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
        if (job->link->surface != nullptr && job->link->page == job->page) job->link->surface->run_script(job->script);
        return G_SOURCE_REMOVE;
      },
      new Job{link, std::move(script), page}, [](gpointer data) { delete static_cast<Job*>(data); });
}

// About a frame: under a stream the page gets its messages at most this often, each time all at once.
constexpr gint64 kHandoverSpacing = 16000;

void release_link(gpointer data) { delete static_cast<std::shared_ptr<DesktopWindow::Link>*>(data); }

// Hands the page its next script. A long text's slices go a frame apart: sent together, the web process would
// run them all in one task, which is what slicing it avoids. A window without its page drops what waits.
gboolean hand_over(gpointer data) {
  const auto& owner = *static_cast<std::shared_ptr<DesktopWindow::Link>*>(data);
  auto& link = *owner;
  std::lock_guard lock(link.mutex);
  link.last_handover = g_get_monotonic_time();
  if (link.surface == nullptr) {
    link.batch.clear();
    return G_SOURCE_REMOVE;
  }
  const auto script = link.batch.next(link.page);
  if (!script) return G_SOURCE_REMOVE;
  link.surface->run_script(*script);
  if (!link.batch.empty()) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kHandoverSpacing / 1000), hand_over,
                       new std::shared_ptr<DesktopWindow::Link>(owner), release_link);
  }
  return G_SOURCE_REMOVE;
}

// Schedules a hand-over for what was just queued: at once (when the loop is next idle) if the last one
// is a frame ago or `now` (a reply, which a call waits for: the page's first calls answer together rather than
// a frame apart), else a frame after it.
void schedule_handover(const std::shared_ptr<DesktopWindow::Link>& link, bool now = false) {
  auto* owner = new std::shared_ptr<DesktopWindow::Link>(link);
  const GDestroyNotify release = release_link;
  const gint64 wait = link->last_handover + kHandoverSpacing - g_get_monotonic_time();
  if (now || wait <= 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, hand_over, owner, release);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((wait + 999) / 1000), hand_over, owner, release);
  }
}

std::uint64_t current_page(DesktopWindow::Link& link) {
  std::lock_guard lock(link.mutex);
  return link.page;
}

// The page's own background in each theme. The view shows it until the page has loaded: a clear one then
// shows as black where no window effects draw behind it, which is every frame before the page's first.
GdkRGBA page_background(Appearance appearance) {
  if (appearance == Appearance::dark) return {17 / 255.0, 17 / 255.0, 20 / 255.0, 1};
  return {246 / 255.0, 245 / 255.0, 243 / 255.0, 1};
}

constexpr GdkRGBA kClear{0, 0, 0, 0};

std::string random_token() {
  gchar* uuid = g_uuid_string_random();
  std::string token = uuid;
  g_free(uuid);
  return token;
}

}  // namespace

DesktopWindow::DesktopWindow(GtkApplication* app, std::shared_ptr<AppState> state, WindowOptions options)
    : state_(std::move(state)),
      options_(std::move(options)),
      token_(random_token()),
      link_(std::make_shared<Link>()),
      workers_(std::make_unique<WorkerPool>(kWorkers)),
      long_workers_(std::make_unique<WorkerPool>(kLongWorkers)) {
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, "vantro");
  gtk_window_set_default_size(window_, 1180, 760);
  // The page fits down to 640 px wide (the sidebar folds away) and 480 px high.
  gtk_widget_set_size_request(GTK_WIDGET(window_), 640, 480);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // GTK destroys a window whose close went ahead; the view goes with it. The surface itself stays until this
  // object goes: the view's own handler (a driver closing it) may be what destroyed the window.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<DesktopWindow*>(data);
                     std::lock_guard lock(self->link_->mutex);
                     self->link_->surface = nullptr;
                     self->window_ = nullptr;
                   }),
                   this);
  if (!options_.view_after_first_frame) build_view();
}

GtkWidget* DesktopWindow::view() const { return surface_ && window_ != nullptr ? surface_->widget() : nullptr; }

GtkWidget* DesktopWindow::ensure_view() {
  build_view();
  return view();
}

bool DesktopWindow::take_state(bool wait) {
  if (!state_ && options_.await_state && (wait || !options_.state_ready || options_.state_ready())) {
    state_ = std::exchange(options_.await_state, nullptr)();
  }
  return state_ != nullptr;
}

void DesktopWindow::engine_ready() {
  if (!take_state(false)) return;
  // What the page asked while the engine started, in its order; a page since replaced gets no answers.
  for (auto& [text, page] : std::exchange(early_calls_, {})) {
    if (page == current_page(*link_)) handle_message(text);
  }
}

void DesktopWindow::build_view() {
  if (surface_ || window_ == nullptr) return;
  const WebModule* web = options_.web ? options_.web() : nullptr;
  if (web == nullptr) return;
  if (options_.before_view) std::exchange(options_.before_view, nullptr)();
  SurfaceHooks hooks{.message = [this](std::string text) { handle_message(text); },
                     .committed = [this] { on_committed(); },
                     .loaded = [this] { on_loaded(); },
                     .dropped = [this](std::vector<std::string> uris) { on_dropped(std::move(uris)); },
                     .closed =
                         [this] {
                           if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
                         }};
  surface_ = web->make_surface(SurfaceOptions{options_.automation, options_.software_rendering, bridge_script(token_)},
                               std::move(hooks));
  surface_->set_background(page_background(appearance_));
  gtk_container_add(GTK_CONTAINER(window_), surface_->widget());
  {
    std::lock_guard lock(link_->mutex);
    link_->surface = surface_.get();
  }
  if (shown_) {
    surface_->load_main_page();
    gtk_widget_show(surface_->widget());
  }
}

DesktopWindow::~DesktopWindow() {
  if (pending_view_ != 0) g_source_remove(pending_view_);
  if (state_) unsubscribe_all(*state_);
  {
    std::lock_guard lock(link_->mutex);
    link_->surface = nullptr;
  }
  long_workers_.reset();
  workers_.reset();
  surface_.reset();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void DesktopWindow::show() {
  shown_ = true;
  if (view() != nullptr) {
    surface_->load_main_page();
  } else if (first_frame_ == 0) {
    // Once the first frame is on screen, an idle pass builds the view: loading the web view's module and
    // setting up its web context block the window thread for a while.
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
  if (window_ == nullptr) return;  // closed, the program is on its way out
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void DesktopWindow::handle_message(const std::string& text) {
  // The page may load before the engine is up: its calls wait for it without holding up the window thread.
  if (!take_state(false)) {
    early_calls_.emplace_back(text, current_page(*link_));
    return;
  }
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
    PageText prepared(std::move(reply));
    std::lock_guard lock(link->mutex);
    if (link->batch.add_reply(page, id, ok, std::move(prepared))) schedule_handover(link, true);
  };
  invoke(state_, *this, std::move(call));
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

void DesktopWindow::quit_without_asking() {
  quit_confirmed_.store(true);
  if (dialog_ != nullptr) gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_YES);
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
void DesktopWindow::spawn_long(std::function<void()> work) { long_workers_->post(std::move(work)); }

void DesktopWindow::push(std::uint64_t channel, std::string text) {
  PageText prepared(std::move(text));
  std::lock_guard lock(link_->mutex);
  if (link_->batch.add_push(link_->page, channel, std::move(prepared))) schedule_handover(link_);
}

void DesktopWindow::on_loaded() {
  page_loaded_ = true;
  if (clear_background_ && surface_) surface_->set_background(kClear);
}

void DesktopWindow::on_committed() {
  {
    std::lock_guard lock(link_->mutex);
    ++link_->page;
  }
  // The old page's subscriptions had channels only it knew.
  if (state_) unsubscribe_all(*state_);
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

std::expected<void, std::string> DesktopWindow::apply_appearance(Appearance appearance) {
  clear_background_ = true;
  appearance_ = appearance;
  if (view() != nullptr) surface_->set_background(page_loaded_ ? kClear : page_background(appearance));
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

void DesktopWindow::on_dropped(std::vector<std::string> uris) {
  if (!take_state(true)) return;
  auto files = accept_dropped_uris(*state_, std::move(uris));
  if (!files.empty()) run_script(link_, files_dropped_script(files), current_page(*link_));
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
