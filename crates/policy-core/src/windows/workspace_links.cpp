#include "workspace_links.hpp"

#include <filesystem>
#include <system_error>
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
    if (target.empty()) return std::string();
    // A relative target starts from the link's own folder; one rooted on the current drive is not placed.
    const WinPath place = normalize_windows_path(target);
    if (place.kind == WinPath::Kind::Relative)
      target = std::string(text.substr(0, end - path.components[k].size())) + target;
    else if (place.kind != WinPath::Kind::Absolute) return std::string();
    target += text.substr(end);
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

ProgramContext windows_program_context(const PathRoots& roots, const AnalysisContext& ctx, std::string_view program,
                                       bool stdin_fed) {
  ProgramContext context{stdin_fed, true, {}};
  if (program == "npx" || program == "pnpx" || program == "bunx" || program == "npm")
    context.local_package = [&roots, &ctx](std::string_view name) { return windows_local_package(roots, ctx, name); };
  return context;
}

}  // namespace vantro::policy_core::windows
