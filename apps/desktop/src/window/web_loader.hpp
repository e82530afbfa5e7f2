#pragma once
// Loads the web view's module (vantro-webview.so beside the program) on first need: the program starts its
// engine and GTK without WebKit's libraries, and loads them when the window is built, before it shows, so that
// the web process and the page's load start as early as they can. It loads on the window thread: a loading
// thread would deadlock against GTK, whose module loading holds GLib's module lock while it waits for the
// dynamic loader, which libsoup's start-up code (run under the loader's lock) then asks GLib's module lock of
// in turn.

#include <filesystem>
#include <string>

#include "web_surface.hpp"

namespace vantro::desktop {

class WebLoader {
 public:
  explicit WebLoader(std::filesystem::path module) : path_(std::move(module)) {}

  // The module's functions, loaded now on the first call; null when it cannot be (see error()).
  const WebModule* get();
  // Why the load failed; empty while it has not.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path path_;
  bool tried_ = false;
  const WebModule* module_ = nullptr;
  std::string error_;
};

// Where the program keeps the module: beside its own executable.
std::filesystem::path web_module_path();

}  // namespace vantro::desktop
