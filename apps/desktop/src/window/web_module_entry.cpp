// The entry point of vantro-webview.so: the program looks this name up once the module is loaded.
#include "web_surface.hpp"

extern "C" __attribute__((visibility("default"))) const vantro::desktop::WebModule* vantro_web_module() {
  return &vantro::desktop::linked_web_module();
}
