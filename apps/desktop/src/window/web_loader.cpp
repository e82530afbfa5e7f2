// Loading the web view's module; it stays loaded for the life of the process.
#include "web_loader.hpp"

#include <dlfcn.h>

#include <system_error>
#include <utility>

namespace vantro::desktop {

const WebModule* WebLoader::get() {
  if (std::exchange(tried_, true)) return module_;
  // A name without its folder would be looked for on LD_LIBRARY_PATH and the system's paths: only the
  // program's own module is loaded.
  if (!path_.is_absolute()) {
    error_ = "the module's place is not known (no absolute path): " + path_.string();
    return nullptr;
  }
  void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : "cannot load " + path_.string();
    return nullptr;
  }
  using Entry = const WebModule* (*)();
  auto* entry = reinterpret_cast<Entry>(::dlsym(handle, "vantro_web_module"));
  if (entry == nullptr) {
    error_ = path_.string() + " has no vantro_web_module";
    return nullptr;
  }
  module_ = entry();
  return module_;
}

std::filesystem::path web_module_path() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "vantro-webview.so";
  return program.parent_path() / "vantro-webview.so";
}

}  // namespace vantro::desktop
