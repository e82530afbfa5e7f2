#pragma once
// Links and junctions inside the workspace, as the file system where the analysis runs shows them.
#include <optional>
#include <string>
#include <string_view>

#include "vantro/policy_core/program_effects.hpp"
#include "vantro/policy_core/windows/paths.hpp"

namespace vantro::policy_core::windows {

// What `path`, inside `workspace`, really names when a folder on the way to it, or the path itself, is a symbolic
// link or a junction: the first such link's target with the rest of the path after it. None when no piece that
// exists is a link; an empty text when the link's target cannot be read or placed. `text` is path's own text.
std::optional<std::string> through_workspace_link(const WinAbsPath& workspace, const WinAbsPath& path,
                                                  std::string_view text);

// A package runner's program among the project's own packages: node_modules\.bin of the current folder or one above
// it, up to the workspace, holds it (or its .cmd shim) and no link there leads out of the workspace.
bool windows_local_package(const PathRoots& roots, const AnalysisContext& ctx, std::string_view program);

// The context a program's effects are read in; a package runner's finds the project's own packages.
inline ProgramContext windows_program_context(const PathRoots& roots, const AnalysisContext& ctx,
                                              std::string_view program, bool stdin_fed) {
  ProgramContext context{stdin_fed, true, {}};
  if (program == "npx" || program == "pnpx" || program == "bunx" || program == "npm")
    context.local_package = [&roots, &ctx](std::string_view name) { return windows_local_package(roots, ctx, name); };
  return context;
}

// A command that walks the folders it reads (a recursive listing, an archiver, a recursive copy) goes through the
// links and junctions below them: each read of a workspace folder in `out` from `first` on adds a read of where
// every link below it leads outside the workspace, and a note when the folder holds too much to look through.
// A deletion's folder counts as read here. Not `recursive`: only the links the folder itself holds, as handed on
// one by one from a listing of it.
void note_links_below(const PathRoots& roots, const AnalysisContext& ctx, Operations& out, std::size_t first,
                      bool recursive = true);

// A listing's items changed one by one (written, removed, renamed) stand for every entry below the folder listed,
// the repository's folder and the files tools run later among them: each such entry found is added to `out` with
// `access`, so that it is judged on its own, and a note when the folder holds too much to look through.
void note_kept_entries_below(const ResolvedPath& listed, Access access, Operations& out);

}  // namespace vantro::policy_core::windows
