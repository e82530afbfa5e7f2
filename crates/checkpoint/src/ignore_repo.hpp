#pragma once
// The repository that answers a walker's ignore question. The shadow repository's own exclude file is
// shared by every walker of the workspace and rewritten by each that opens, so a walker reading it would
// follow the rules of whichever opened last: each set of rules gets a small bare repository of its own
// beside it, named by their digest, whose exclude file holds them and never changes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vantro/checkpoint/error.hpp"
#include "vantro/checkpoint/rules.hpp"

struct git_repository;

namespace vantro::checkpoint::detail {

// The exclude file of a set of rules: the walkers' and the ignore repositories' text.
std::string exclude_text(const SnapshotRules& rules);

// Opens (made on first need) the repository for the exclude file text `exclude`, its working folder
// set to `folder`. The caller frees `*out`.
std::expected<void, CheckpointError> open_ignore_repo(const std::filesystem::path& shadow, const std::string& folder,
                                                      std::string_view exclude, git_repository** out);

// `*repo` opened afresh, its working folder set to `folder`: libgit2 keeps a configuration file it read
// while the file's time, size and inode stay the same, as a rewrite in place that sets the time back
// leaves them. On failure `*repo` stays as it was.
std::expected<void, CheckpointError> reopen_ignore_repo(const std::string& folder, git_repository** repo);

}  // namespace vantro::checkpoint::detail
