// Loading the web view's module; it stays loaded for the life of the process.
#include "web_loader.hpp"

#include <gmodule.h>

#include <system_error>
#include <utility>

namespace vantro::desktop {

WebLoader::~WebLoader() {
  if (loading_.joinable()) loading_.join();
}

void WebLoader::start() {
  if (tried_ || loading_.joinable()) return;
  loading_ = std::thread([this] { load(); });
}

const WebModule* WebLoader::get() {
  if (loading_.joinable()) loading_.join();
  if (!tried_) load();
  return module_;
}

void WebLoader::load() {
  tried_ = true;
  // A name without its folder would be looked for on LD_LIBRARY_PATH and the system's paths: only the
  // program's own module is loaded.
  if (!path_.is_absolute()) {
    error_ = "the module's place is not known (no absolute path): " + path_.string();
    return;
  }
  GModule* handle = g_module_open(path_.c_str(), G_MODULE_BIND_LOCAL);
  if (handle == nullptr) {
    const gchar* why = g_module_error();
    error_ = why != nullptr ? why : "cannot load " + path_.string();
    return;
  }
  g_module_make_resident(handle);
  using Entry = const WebModule* (*)();
  gpointer entry = nullptr;
  if (!g_module_symbol(handle, "vantro_web_module", &entry) || entry == nullptr) {
    error_ = path_.string() + " has no vantro_web_module";
    return;
  }
  module_ = reinterpret_cast<Entry>(entry)();
}

std::filesystem::path web_module_path() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "vantro-webview.so";
  return program.parent_path() / "vantro-webview.so";
}

}  // namespace vantro::desktop
