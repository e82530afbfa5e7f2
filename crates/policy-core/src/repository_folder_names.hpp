#pragma once
// What a repository's folder holds as it is at judgement (repository_folder_names.cpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

// The paths below `git_folder` relative to the folder that holds it (".git/hooks/pre-commit"), the folder itself
// first, links not followed. None when it cannot be read whole or holds more than `most` entries.
std::optional<std::vector<std::string>> repository_folder_paths(const std::string& git_folder, std::size_t most);

}  // namespace vantro::policy_core
