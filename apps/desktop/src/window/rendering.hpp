#pragma once
// How the web view renders on this machine.

#include <filesystem>

typedef struct _WebKitWebView WebKitWebView;

namespace vantro::desktop {

// True when `dri` (normally /dev/dri) holds a render node, the sign of a GPU that Mesa can drive.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Without a GPU, GL runs on Mesa's software rasteriser, slower to start and tens of MiB heavier than plain
// software painting: GDK then opens no GL (the window draws with cairo) and the view paints without GL.
// The first is an environment setting that GTK reads at its start, so it is made before any thread exists;
// a GDK_GL the user set is kept.
void choose_gdk_rendering();
void choose_rendering(WebKitWebView* view);

}  // namespace vantro::desktop
