#pragma once
// Loads the web view's module (vantro-webview.so beside the program): WebKit's libraries take longer to load
// and relocate than GTK takes to start, so they load on a thread of their own while the window starts, and the
// window waits for them only when it builds its view. The thread loads through GModule, which holds GLib's
// module lock around the dynamic loader: libsoup's start-up code (run under the loader's lock) asks for that
// lock too, and GTK's own module loading takes it before the loader's, so a plain dlopen here would deadlock
// against GTK; taken in GTK's order, the window thread at worst waits for the load.

#include <filesystem>
#include <string>
#include <thread>

#include "web_surface.hpp"

namespace vantro::desktop {

class WebLoader {
 public:
  explicit WebLoader(std::filesystem::path module) : path_(std::move(module)) {}
  ~WebLoader();
  WebLoader(const WebLoader&) = delete;
  WebLoader& operator=(const WebLoader&) = delete;

  // Starts the load on a thread of its own; call once, after the environment is settled (WebKit's libraries
  // read it as they load). While it loads, a thread the process starts waits for the load to end.
  void start();
  // The module's functions, loaded now (or waited for) on the first call; null when it cannot be (see
  // error()).
  const WebModule* get();
  // Why the load failed; empty while it has not.
  const std::string& error() const { return error_; }

 private:
  void load();

  std::filesystem::path path_;
  std::thread loading_;
  bool tried_ = false;
  const WebModule* module_ = nullptr;
  std::string error_;
};

// Where the program keeps the module: beside its own executable.
std::filesystem::path web_module_path();

}  // namespace vantro::desktop
