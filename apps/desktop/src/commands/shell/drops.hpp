#pragma once
// Files dropped on the window: the local files of a text/uri-list drop are granted for attachments as
// picked files are, and the page learns of them through a DOM event.

#include <string>
#include <vector>

#include "vantro/desktop/attachments.hpp"

namespace vantro::desktop {

struct AppState;

// The dropped files in order; URIs that name no local file (http:, malformed) are left out.
std::vector<PickedFile> accept_dropped_uris(AppState& state, const std::vector<std::string>& uris);

// The script that dispatches "vantro:files-dropped" on the page's window, with the PickedFile list as detail.
std::string files_dropped_script(const std::vector<PickedFile>& files);

}  // namespace vantro::desktop
