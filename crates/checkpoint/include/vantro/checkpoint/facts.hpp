#pragma once
// Facts about the user's own Git repository around a path. None of these fails: no repository, a
// bare one or a libgit2 error gives the empty answer. Each call discovers and opens the repository
// afresh (upwards, across file systems) and closes it before returning.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantro::checkpoint {

struct RepoFacts {
  std::optional<std::string> branch{};  // short name of HEAD's branch; none when detached or unborn
  std::optional<std::string> head{};    // HEAD's commit id, 40 hexadecimal digits
  std::optional<std::filesystem::path> git_dir{};
  bool found = false;
  bool linked_worktree = false;  // the git folder differs from the common one
};

struct StatusCounts {
  std::uint32_t staged = 0;
  std::uint32_t unstaged = 0;
  std::uint32_t untracked = 0;
  friend bool operator==(const StatusCounts&, const StatusCounts&) = default;
};

RepoFacts git_repo_facts(const std::filesystem::path& path);
// The branch, else "detached:" and the first 12 digits of HEAD, else none.
std::optional<std::string> user_branch_label(const RepoFacts& facts);
// Untracked folders count once; ignored and unmodified entries not at all.
StatusCounts git_status_counts(const std::filesystem::path& path);
// The folder that holds the git folder; none for a bare repository.
std::optional<std::filesystem::path> git_toplevel(const std::filesystem::path& path);
std::optional<std::string> git_workdir(const std::filesystem::path& path);

}  // namespace vantro::checkpoint
