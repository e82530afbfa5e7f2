#include "git_excludes.hpp"

#include <cstdlib>
#include <string_view>

#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::code_grep::detail {
namespace {

std::string expand_home(std::string_view value, const char* home) {
  if (value.starts_with("~/") && home != nullptr) return std::string(home) + std::string(value.substr(1));
  return std::string(value);
}

// The value of core.excludesFile in a gitconfig text (the last one wins, as in Git).
std::optional<std::string> excludes_from_config(std::string_view text, const char* home) {
  std::optional<std::string> found;
  bool in_core = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = common::trim_unicode_white_space(text.substr(start, end - start));
    start = end + 1;
    if (line.starts_with('[')) {
      in_core = common::ascii_lower(line).starts_with("[core]");
      continue;
    }
    if (!in_core) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (common::ascii_lower(common::trim_unicode_white_space(line.substr(0, eq))) != "excludesfile") continue;
    std::string_view value = common::trim_unicode_white_space(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    found = expand_home(value, home);
  }
  return found;
}

}  // namespace

std::optional<std::string> global_excludes_path() {
  const char* home = std::getenv("HOME");
  if (home != nullptr) {
    auto config = common::read_file_if_exists(std::string(home) + "/.gitconfig");
    if (config && *config) {
      if (auto path = excludes_from_config(**config, home)) return path;
    }
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/git/ignore";
  }
  if (home != nullptr) return std::string(home) + "/.config/git/ignore";
  return std::nullopt;
}

}  // namespace vantro::code_grep::detail
