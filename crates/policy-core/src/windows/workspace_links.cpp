#include "workspace_links.hpp"

#include <filesystem>
#include <system_error>

namespace vantro::policy_core::windows {
namespace {

bool is_windows_link(const std::filesystem::file_status& st) {
#if defined(_MSC_VER)
  if (st.type() == std::filesystem::file_type::junction) return true;
#endif
  return st.type() == std::filesystem::file_type::symlink;
}

}  // namespace

std::optional<std::string> through_workspace_link(const WinAbsPath& workspace, const WinAbsPath& path) {
  namespace fs = std::filesystem;
  std::string at = workspace.to_text();
  for (std::size_t k = workspace.components.size(); k < path.components.size(); ++k) {
    if (!at.ends_with('\\')) at += '\\';
    const std::size_t folder_end = at.size();
    at += path.components[k];
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(at, ec);
    // Nothing below a missing piece can be a link.
    if (ec || !fs::exists(st)) return std::nullopt;
    if (!is_windows_link(st)) continue;
    std::string target = fs::read_symlink(at, ec).string();
    if (ec || target.empty()) return std::string();
    // A relative target starts from the link's own folder; one rooted on the current drive is not placed.
    const WinPath place = normalize_windows_path(target);
    if (place.kind == WinPath::Kind::Relative) target = at.substr(0, folder_end) + target;
    else if (place.kind != WinPath::Kind::Absolute) return std::string();
    for (++k; k < path.components.size(); ++k) target += "\\" + path.components[k];
    return target;
  }
  return std::nullopt;
}

}  // namespace vantro::policy_core::windows
