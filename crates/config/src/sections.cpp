#include "vantro/config/sections.hpp"

#include <array>

namespace vantro::config {

std::string default_worktree_dir() { return "../{workspace}-worktrees"; }
std::string default_timezone() { return "UTC"; }
std::string default_currency() { return "USD"; }

std::string_view to_string(ShellPreference shell) {
  constexpr std::array<std::string_view, 6> names = {"auto", "git_bash", "ps7", "powershell", "cmd", "bash"};
  return names[static_cast<std::size_t>(shell)];
}

std::string_view to_string(RoleThinking thinking) { return thinking == RoleThinking::On ? "on" : "off"; }

}  // namespace vantro::config
