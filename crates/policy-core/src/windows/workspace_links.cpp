#include "workspace_links.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <variant>
#include <vector>

#include "vantro/common/runs_later.hpp"
#include "vantro/policy_core/text.hpp"
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantro::policy_core::windows {
namespace {

enum class PieceKind { missing, plain, link };

// What is at `at` as the file system shows it, and a link's target text.
PieceKind windows_piece(const char* at, std::string& target) {
#if defined(_WIN32)
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(at, ec);
  if (ec || !fs::exists(st)) return PieceKind::missing;
  if (st.type() != fs::file_type::symlink && st.type() != fs::file_type::junction) return PieceKind::plain;
  target = fs::read_symlink(at, ec).string();
  if (ec) target.clear();
  return PieceKind::link;
#else
  struct stat st;
  if (::lstat(at, &st) != 0) return PieceKind::missing;
  if (!S_ISLNK(st.st_mode)) return PieceKind::plain;
  char buffer[4096];
  const ssize_t n = ::readlink(at, buffer, sizeof buffer);
  target.assign(buffer, n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : 0);
  return PieceKind::link;
#endif
}

// Whether `at` is a folder there, looked at without building a path.
bool windows_folder(const char* at) {
#if defined(_WIN32)
  std::error_code ec;
  return std::filesystem::is_directory(at, ec);
#else
  struct stat st;
  return ::stat(at, &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// A link's target as a Windows path: a relative one starts from the link's own folder (`folder`, ending in its
// backslash); one rooted on the current drive, or none read, is not placed and gives an empty text.
std::string placed_target(std::string target, std::string_view folder) {
  if (target.empty()) return target;
  const WinPath place = normalize_windows_path(target);
  if (place.kind == WinPath::Kind::Relative) return std::string(folder) + target;
  return place.kind == WinPath::Kind::Absolute ? target : std::string();
}

}  // namespace

std::optional<std::string> through_workspace_link(const WinAbsPath& workspace, const WinAbsPath& path,
                                                  std::string_view text) {
  // The root's own text ("C:\", "\\host\share\") and then the pieces, one backslash apart.
  std::size_t end = text.size();
  for (const auto& c : path.components) end -= c.size() + 1;
  ++end;
  for (std::size_t k = 0; k < workspace.components.size(); ++k) end += path.components[k].size() + 1;
  // One copy, cut short at each piece in turn.
  std::string at(text);
  for (std::size_t k = workspace.components.size(); k < path.components.size(); ++k) {
    end += path.components[k].size();
    const char after = at[end];
    at[end] = '\0';
    std::string target;
    const PieceKind piece = windows_piece(at.c_str(), target);
    at[end] = after;
    if (piece == PieceKind::missing) return std::nullopt;  // nothing below a missing piece can be a link
    if (piece == PieceKind::plain) {
      ++end;
      continue;
    }
    target = placed_target(std::move(target), text.substr(0, end - path.components[k].size()));
    if (!target.empty()) target += text.substr(end);
    return target;
  }
  return std::nullopt;
}

bool windows_local_package(const PathRoots& roots, const AnalysisContext& ctx, std::string_view program) {
  if (!roots.workspace || !ctx.cwd || program.empty() || program.find_first_of("\\/:") != std::string_view::npos)
    return false;
  WinAbsPath dir = *ctx.cwd;
  while (dir.starts_with(*roots.workspace)) {
    std::string bin = dir.to_text();
    bin += bin.ends_with('\\') ? "node_modules\\.bin\\" : "\\node_modules\\.bin\\";
    bin += program;
    for (std::string_view ending : {".cmd", ""}) {
      const std::string file = bin + std::string(ending);
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) continue;
      return classify_path(roots, file, ctx, false).zone == Zone::workspace;
    }
    if (dir.components.size() <= roots.workspace->components.size()) break;
    dir.components.pop_back();
  }
  return false;
}

void note_links_below(const PathRoots& roots, const AnalysisContext& ctx, Operations& out, std::size_t first,
                      bool recursive) {
  namespace fs = std::filesystem;
  constexpr std::size_t kMaxWalked = 20000;
  std::vector<std::string> folders;
  for (std::size_t k = first; k < out.size(); ++k) {
    const auto* p = std::get_if<PathAccess>(&out[k]);
    if (!p || (p->access != Access::read && p->access != Access::delete_) || p->target.zone != Zone::workspace ||
        !p->target.resolved)
      continue;
    // "lib\*.cs" walks lib.
    std::string folder = *p->target.resolved;
    if (const std::size_t cut = folder.rfind('\\');
        cut != std::string::npos && folder.find_first_of("*?", cut) != std::string::npos)
      folder.resize(cut);
    if (windows_folder(folder.c_str())) folders.push_back(std::move(folder));
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    std::size_t seen = 0;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!recursive) it.disable_recursion_pending();
      if (++seen > kMaxWalked) {
        out.emplace_back(Opaque{"walks a folder too large to look through for links", folder});
        break;
      }
      std::string target;
      if (windows_piece(it->path().string().c_str(), target) != PieceKind::link) continue;
      // The folder the link lies in, as Windows writes it: the walked folder's text, then the pieces below it.
      std::error_code below;
      std::string in = folder + "\\";
      for (const auto& piece : fs::relative(it->path().parent_path(), folder, below))
        if (piece != ".") in += piece.string() + "\\";
      const std::string placed = placed_target(std::move(target), in);
      ResolvedPath reached = placed.empty() ? classify_unresolved_path(in + it->path().filename().string())
                                            : classify_path(roots, placed, ctx, false);
      if (reached.zone != Zone::workspace) out.emplace_back(PathAccess{std::move(reached), Access::read});
    }
    // A walk cut short left what lies past it unseen.
    if (ec) out.emplace_back(Opaque{"could not look through a folder for links", folder});
  }
}

void note_kept_entries_below(const ResolvedPath& listed, Access access, Operations& out) {
  namespace fs = std::filesystem;
  constexpr std::size_t kMaxWalked = 20000;
  if (listed.zone != Zone::workspace || !listed.resolved) return;
  std::string folder = *listed.resolved;
  if (const std::size_t cut = folder.rfind('\\');
      cut != std::string::npos && folder.find_first_of("*?", cut) != std::string::npos)
    folder.resize(cut);
  if (!windows_folder(folder.c_str())) return;
  std::error_code ec;
  std::size_t seen = 0;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (++seen > kMaxWalked) {
      out.emplace_back(Opaque{"changes the items of a folder too large to look through", folder});
      return;
    }
    std::error_code below;
    std::string text = folder;
    for (const auto& piece : fs::relative(it->path(), folder, below)) text += "\\" + piece.string();
    std::string slashed = text;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (!in_git_folder(text) && !common::is_runs_later_path(slashed)) continue;
    out.emplace_back(PathAccess{ResolvedPath{text, text, Zone::workspace}, access});
    it.disable_recursion_pending();
  }
  if (ec) out.emplace_back(Opaque{"could not look through a folder for the entries it holds", folder});
}

}  // namespace vantro::policy_core::windows
