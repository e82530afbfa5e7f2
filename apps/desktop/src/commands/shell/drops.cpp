// Dropped files: from URIs to granted paths and the page's event.
#include "drops.hpp"

#include <glib.h>

#include "vantro/desktop/app_state.hpp"

namespace vantro::desktop {

std::vector<PickedFile> accept_dropped_uris(AppState& state, const std::vector<std::string>& uris) {
  std::vector<PickedFile> out;
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;
    out.push_back(picked_file_from_path(path));
    g_free(path);
    grant_path(state, out.back().path);
  }
  return out;
}

std::string files_dropped_script(const std::vector<PickedFile>& files) {
  std::string list = "[";
  for (const auto& file : files) list.append(list.size() > 1 ? "," : "").append(picked_file_json(file));
  return "window.dispatchEvent(new CustomEvent('vantro:files-dropped', {detail: " + list + "]}));";
}

}  // namespace vantro::desktop
