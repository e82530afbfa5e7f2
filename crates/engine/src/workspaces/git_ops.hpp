#pragma once
// Git for the workspace service: the status summary, one file's diff, commit everything, fetch/pull/push,
// switch or create a branch (the `git` program, with a time limit and never prompting), the overview and a
// commit's detail (libgit2). Every routine opens its own repository handle.

#include <filesystem>
#include <string>
#include <string_view>

#include "vantro/engine/api/workspace_git_records.hpp"
#include "workspaces/paths.hpp"

namespace vantro::engine::workspaces {

// The short status; outside a repository `is_git` is false and the counts 0. Never fails.
api::WorkspaceGitInfo read_git_info(const std::filesystem::path& root);

// The diff of one path against HEAD. An untracked file is shown whole as a new file, read beneath the
// root: a link leading out of it shows nothing. A tracked file without changes has an empty diff.
[[nodiscard]] Result<api::WorkspaceGitDiff> git_diff_file(const std::filesystem::path& root, std::string_view path);

// Stages everything (ignored files stay out) and commits on HEAD with the repository's identity; gives
// the new commit's id.
[[nodiscard]] Result<std::string> commit_all_changes(const std::filesystem::path& root, std::string_view message);

// fetch --prune, pull --ff-only or push, ended after the time limit.
[[nodiscard]] Result<void> run_git_sync(const std::filesystem::path& root, api::WorkspaceGitSyncAction action);

// switch to, or create, a branch. Names and start points that begin with "-" or are not valid branch
// names are refused before git runs.
[[nodiscard]] Result<void> run_git_branch(const std::filesystem::path& root, const api::WorkspaceGitBranchReq& req);

// The branches, upstream distance, worktrees, changes and the newest `limit` commits.
[[nodiscard]] Result<api::WorkspaceGitOverview> build_git_overview(const std::filesystem::path& root,
                                                                   std::uint32_t limit);

// One commit with its files and line counts against its first parent.
[[nodiscard]] Result<api::WorkspaceGitCommitDetail> build_commit_detail(const std::filesystem::path& root,
                                                                        std::string_view sha);

}  // namespace vantro::engine::workspaces
