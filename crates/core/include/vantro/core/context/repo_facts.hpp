#pragma once
// What the system prompt says about the Git repository a directory lies in.

#include <filesystem>
#include <optional>
#include <string>

namespace vantro::core::context {

struct RepoFacts {
  std::optional<std::string> branch;  // when HEAD names a branch
  std::optional<std::string> head;    // the HEAD commit's identifier, when there is a commit
};

// None when the directory lies in no repository (or it cannot be opened).
std::optional<RepoFacts> git_repo_facts(const std::filesystem::path& dir);

}  // namespace vantro::core::context
