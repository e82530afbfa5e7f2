#include "submodule_sources.hpp"

#include <algorithm>
#include <filesystem>

#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/program_effects.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

std::string_view trimmed_submodule_word(std::string_view s) {
  s = common::trim_end_chars(common::trim_start_chars(s, " \t"), " \t\r");
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Whether a .gitmodules text names a repository on this machine by path or file:// URL: cloning it copies
// someone's other work in. Remotes and urls relative to the project's own remote pass.
bool submodules_from_local_paths(std::string_view gitmodules) {
  for (std::size_t at = 0; at < gitmodules.size();) {
    const std::size_t end = std::min(gitmodules.find('\n', at), gitmodules.size());
    const std::string_view line = trimmed_submodule_word(gitmodules.substr(at, end - at));
    at = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimmed_submodule_word(line.substr(0, eq));
    if (!common::ascii_iequals(key, "url")) continue;
    const std::string_view url = trimmed_submodule_word(line.substr(eq + 1));
    if (names_remote(url, true, true) || url.starts_with("./") || url.starts_with("../")) continue;
    return true;
  }
  return false;
}

}  // namespace

bool submodule_file_reaches_local_paths(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return false;
  const auto text = read_text_up_to(path, 1 << 20);
  return !text || submodules_from_local_paths(*text);
}

bool submodule_action_fetches(std::string_view action) {
  return action == "update" || action == "init" || action == "sync";
}

}  // namespace vantro::policy_core
