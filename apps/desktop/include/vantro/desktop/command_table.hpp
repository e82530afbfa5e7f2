#pragma once
// The command table: the 111 names the page may invoke, 92 engine commands generated from the engine's
// operation table and 19 local ones. `invoke` answers a known name through its handler (engine commands
// and the slow local ones on the shell's workers) and an unknown one with "Command <name> not found".

#include <array>
#include <memory>
#include <string_view>

#include "vantro/desktop/invocation.hpp"

namespace vantro::desktop {

struct AppState;
class Shell;

inline constexpr std::array<std::string_view, 19> kLocalCommands{"desktop_app_info",
                                                                 "desktop_platform",
                                                                 "desktop_backend_info",
                                                                 "desktop_prefs",
                                                                 "save_desktop_prefs",
                                                                 "desktop_window_theme",
                                                                 "window_start_dragging",
                                                                 "window_toggle_maximize",
                                                                 "open_url",
                                                                 "subscribe_turns",
                                                                 "subscribe_notices",
                                                                 "unsubscribe",
                                                                 "pick_files",
                                                                 "pick_attachments",
                                                                 "prepare_attachments",
                                                                 "save_pasted_file",
                                                                 "save_pasted_attachment",
                                                                 "desktop_update_check",
                                                                 "desktop_update_install"};

// Returns false (after answering "Command <name> not found") when the name is none of the 111.
bool invoke(const std::shared_ptr<AppState>& state, Shell& shell, Invocation invocation);

// The number of names the table knows; 111.
std::size_t command_count();
bool is_command(std::string_view name);

}  // namespace vantro::desktop
