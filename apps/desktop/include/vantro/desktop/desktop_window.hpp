#pragma once
// The main window: a GTK window holding a WebKitGTK view of the embedded front end (made by the web view's
// module, see src/window/web_surface.hpp), the bridge between the page and the command table, the quit
// confirmation and the window's own operations. Everything GTK runs on the window thread; answers and channel
// messages from workers are carried there.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantro/desktop/shell.hpp"

namespace vantro::desktop {

struct AppState;
struct WebModule;
class WebSurface;
class WorkerPool;

struct WindowOptions {
  // Asks before the main window closes; tests answer it through confirm_dialog().
  bool confirm_quit = true;
  // The view is one a WebDriver session may drive (the program was started with --automation).
  bool automation = false;
  // The window shows first, and the view is built once the window has drawn its first frame.
  bool view_after_first_frame = false;
  // Runs once, just before the view (and with the first view, WebKit's web context) is made.
  std::function<void()> before_view = {};
  // No GPU here: the view draws on the CPU without GL (WebKit's hardware acceleration policy "never").
  bool software_rendering = false;
  // The web view's module, waited for when the view is built; null when it could not be had (the window then
  // stays empty, and the reason is logged by whoever loaded it).
  std::function<const WebModule*()> web = {};
  // For a window made before the engine is reached (a null state): gives the state, waiting for it, when the
  // page first calls a command; the view and its page are built and loaded without it.
  std::function<std::shared_ptr<AppState>()> await_state = {};
  // Whether await_state would answer without waiting. When it would not, the page's calls wait for
  // engine_ready() instead of holding up the window thread (a stalled daemon, a slow start).
  std::function<bool()> state_ready = {};
};

class DesktopWindow final : public Shell {
 public:
  // Builds the window (not shown yet) for `app`, serving the embedded front end; call on the window thread.
  // `state` may be null when `options.await_state` gives it later.
  DesktopWindow(GtkApplication* app, std::shared_ptr<AppState> state, WindowOptions options = {});
  ~DesktopWindow() override;
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Loads vantro://app/index.html and shows the window.
  void show();
  // Brings the window back to the front (a second start of the program).
  void present();

  GtkWindow* window() const { return window_; }
  // The web view's widget (a WebKitWebView); null until the view is built (see
  // WindowOptions::view_after_first_frame).
  GtkWidget* view() const;
  // The view, built now if it was not yet.
  GtkWidget* ensure_view();
  // The engine's state can now be had without waiting: runs the page's calls that waited for it.
  void engine_ready();
  // The quit confirmation while it is open, else null.
  GtkWidget* confirm_dialog() const { return dialog_; }
  bool quit_confirmed() const { return quit_confirmed_.load(); }
  // A quit that needs no asking (a signal): counts as confirmed, and an open confirmation is answered Yes.
  void quit_without_asking();

  void spawn(std::function<void()> work) override;
  void spawn_long(std::function<void()> work) override;
  void push(std::uint64_t channel, std::string text) override;
  std::expected<void, std::string> start_dragging() override;
  std::expected<void, std::string> toggle_maximize() override;
  std::expected<void, std::string> apply_appearance(Appearance appearance) override;
  std::expected<void, std::string> open_uri(const std::string& uri) override;
  // Through the desktop's file manager service (selecting the file), else by opening its folder.
  std::expected<void, std::string> show_file(const std::filesystem::path& path) override;
  void pick(const PickFilesRequest& request, std::function<void(std::vector<std::filesystem::path>)> done) override;

  // Asks the user to confirm quitting, in English only for the locale "en-US"; true on Yes.
  bool confirm_quit();

  struct Link;  // the view as workers may reach it: cleared when the window goes

 private:
  void build_view();
  // Takes the engine's state from await_state when it is there (or, with `wait`, waits for it); true once held.
  bool take_state(bool wait);
  static gboolean on_first_frame(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  void handle_message(const std::string& text);
  void on_committed();
  void on_loaded();
  void on_dropped(std::vector<std::string> uris);

  std::shared_ptr<AppState> state_;
  WindowOptions options_;
  std::string token_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<WebSurface> surface_;
  GtkWidget* dialog_ = nullptr;
  std::atomic<bool> quit_confirmed_{false};
  bool shown_ = false;
  // The page's calls made before the engine's state was there, with the page they came from.
  std::vector<std::pair<std::string, std::uint64_t>> early_calls_;
  // The view's background goes clear (as apply_appearance asks) only once its page has loaded.
  bool clear_background_ = false;
  bool page_loaded_ = false;
  Appearance appearance_ = Appearance::system;
  gulong first_frame_ = 0;
  guint pending_view_ = 0;
  std::shared_ptr<Link> link_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<WorkerPool> long_workers_;  // long calls wait for each other, never the short ones for them
};

}  // namespace vantro::desktop
