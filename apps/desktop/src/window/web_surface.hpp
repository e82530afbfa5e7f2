#pragma once
// The web view as the window sees it. WebKit and its libraries take long to load, so they live in a module of
// their own (vantro-webview.so beside the program), loaded while the engine starts beside (web_loader.hpp);
// the window reaches the view only through this interface. Everything here runs on the window thread.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantro::desktop {

struct SurfaceOptions {
  // The view is one a WebDriver session may drive.
  bool automation = false;
  // No GPU: the view draws on the CPU without GL (WebKit's hardware acceleration policy "never").
  bool software_rendering = false;
  // Put into the main page before its own scripts.
  std::string bridge_script;
};

// What the view reports back to the window.
struct SurfaceHooks {
  // A message the page posted to the "vantro" handler, as its JSON text.
  std::function<void(std::string)> message;
  // The view committed a new document.
  std::function<void()> committed;
  // The view finished loading its document, style sheets and scripts included.
  std::function<void()> loaded;
  // The URIs of a drag dropped on the view.
  std::function<void(std::vector<std::string>)> dropped;
  // A WebDriver session closed the view.
  std::function<void()> closed;
};

class WebSurface {
 public:
  virtual ~WebSurface() = default;
  // The view's widget; the window's container holds it, the surface keeps a reference of its own.
  virtual GtkWidget* widget() = 0;
  // Loads vantro://app/index.html.
  virtual void load_main_page() = 0;
  // Runs `script` in the main page, answering nothing.
  virtual void run_script(const std::string& script) = 0;
  // What shows where the page paints nothing (before its first frame, among others).
  virtual void set_background(const GdkRGBA& colour) = 0;
};

// A log line from the module: warn or info.
using SurfaceLog = std::function<void(bool warn, const std::string& text)>;

// The module's functions.
struct WebModule {
  // A new view on the default web context (with the vantro: and widget: schemes registered on first use).
  std::unique_ptr<WebSurface> (*make_surface)(const SurfaceOptions& options, SurfaceHooks hooks);
  // Lets WebKitWebDriver open automation sessions on the default web context; `main_view` answers its request
  // for a browsing context (a view made with `automation`, else null to refuse). Call once.
  void (*allow_automation)(std::function<GtkWidget*()> main_view, SurfaceLog log);
};

// The module's functions when it is linked in rather than loaded (the window tests).
const WebModule& linked_web_module();

}  // namespace vantro::desktop
