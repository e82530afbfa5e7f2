#pragma once
// Git state of workspace entries for the file browser: one status query restricted to the given files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::engine::workspaces {

// Status flags (libgit2's bits, 5, 6 and 13 cleared) by path below the workspace root. The repository is
// the one that encloses the root; none, or a failing query, gives an empty map.
std::unordered_map<std::string, unsigned> git_status_map(const std::filesystem::path& canonical_root,
                                                         const std::vector<std::string>& paths);

// The change kind a file browser shows for status flags, by precedence: conflicted, untracked, added,
// deleted, renamed, modified; none for flags without a change.
std::optional<api::GitChangeKind> git_change_kind(unsigned flags);

}  // namespace vantro::engine::workspaces
