#pragma once
// Where Git keeps the user's global excludes file: core.excludesFile of ~/.gitconfig, else
// $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore.

#include <optional>
#include <string>

namespace vantro::code_grep::detail {

std::optional<std::string> global_excludes_path();

}  // namespace vantro::code_grep::detail
