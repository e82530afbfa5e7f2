#include "working_folder_values.hpp"

#include <utility>

#include "vantro/policy_core/posix_paths.hpp"

namespace vantro::policy_core {
namespace {

bool path_climbs_back(std::string_view path) {
  for (std::size_t at = path.find(".."); at != std::string_view::npos; at = path.find("..", at + 1))
    if (path[at - 1] == '/' && (at + 2 == path.size() || path[at + 2] == '/')) return true;
  return false;
}

std::optional<std::string> relative_below_folder(std::string_view path, std::string_view cwd) {
  if (!path.starts_with('/') || path_climbs_back(path)) return std::nullopt;
  const std::string normal = normalize_path_lexically(path);
  const std::string_view n = normal;
  if (n == cwd) return ".";
  if (cwd != "/" && n.starts_with(cwd) && n.size() > cwd.size() + 1 && n[cwd.size()] == '/')
    return std::string(n.substr(cwd.size() + 1));
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::size_t, std::string>> make_relative_to_working_folder(std::vector<std::string>& args,
                                                                                 std::string_view cwd) {
  std::vector<std::pair<std::size_t, std::string>> replaced;
  if (cwd.empty() || cwd.front() != '/') return replaced;
  for (std::size_t k = 1; k < args.size(); ++k) {
    std::string& w = args[k];
    const std::size_t eq = w.starts_with('-') ? w.find('=') : std::string::npos;
    const std::size_t from = eq == std::string::npos ? 0 : eq + 1;
    if (from >= w.size() || w[from] != '/') continue;
    auto relative = relative_below_folder(std::string_view(w).substr(from), cwd);
    if (!relative) continue;
    std::string written = w.substr(0, from) + *relative;
    replaced.emplace_back(k, std::exchange(w, std::move(written)));
  }
  return replaced;
}

}  // namespace vantro::policy_core
