#pragma once
// Links and junctions inside the workspace, as the file system where the analysis runs shows them.
#include <optional>
#include <string>
#include <string_view>

#include "vantro/policy_core/windows/paths.hpp"

namespace vantro::policy_core::windows {

// What `path`, inside `workspace`, really names when a folder on the way to it, or the path itself, is a symbolic
// link or a junction: the first such link's target with the rest of the path after it. None when no piece that
// exists is a link; an empty text when the link's target cannot be read or placed. `text` is path's own text.
std::optional<std::string> through_workspace_link(const WinAbsPath& workspace, const WinAbsPath& path,
                                                  std::string_view text);

}  // namespace vantro::policy_core::windows
