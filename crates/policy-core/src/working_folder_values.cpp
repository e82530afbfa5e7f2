#include "working_folder_values.hpp"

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

std::optional<std::vector<std::string>> relative_to_working_folder(std::span<const std::string> args,
                                                                   std::string_view cwd) {
  if (cwd.empty() || cwd.front() != '/') return std::nullopt;
  std::optional<std::vector<std::string>> out;
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& w = args[k];
    const std::size_t eq = w.starts_with('-') ? w.find('=') : std::string::npos;
    const std::size_t from = eq == std::string::npos ? 0 : eq + 1;
    if (from >= w.size() || w[from] != '/') continue;
    const auto relative = relative_below_folder(std::string_view(w).substr(from), cwd);
    if (!relative) continue;
    if (!out) out.emplace(args.begin(), args.end());
    (*out)[k] = w.substr(0, from) + *relative;
  }
  return out;
}

}  // namespace vantro::policy_core
