#pragma once
// The workspace repository's own programs: hooks and a file monitor that git runs beside its subcommands.
#include <optional>
#include <string>
#include <vector>

#include "vantro/policy_core/operation.hpp"
#include "vantro/policy_core/windows/paths.hpp"

namespace vantro::policy_core::windows {

// Whether git run with the words `args` from the current folder of `ctx`, in a repository of the workspace, may start a
// program of that repository: its subcommand is not one that only reads history, and the repository's .git folder holds
// a hook that is not a sample, or its settings name a hooks folder, a file monitor or another file of settings (or
// cannot be read). Bash runs those confined; the Windows shells do not.
bool runs_repository_programs(const PathRoots& roots, const AnalysisContext& ctx,
                              const std::vector<std::optional<std::string>>& args);

// Whether git's words run a submodule action that clones from a .gitmodules an operation of `done` wrote, or
// from the repository's .gitmodules that names a local path (or cannot be read).
bool submodules_from_unjudged_sources(const PathRoots& roots, const AnalysisContext& ctx,
                                      const std::vector<std::optional<std::string>>& args, const Operations& done);

}  // namespace vantro::policy_core::windows
