#pragma once
// The Git side of session worktrees, through libgit2: where they are placed, creating one on a new branch
// with the local files Git does not carry, counting what is unsaved in one, and removing one. Every
// failure is a text for the model and the user. Blocking: callers run these off any latency-bound path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/tool_api/services.hpp"

namespace vantro::engine::worktree {

// The `worktree.dir` template: "{workspace}" becomes the root folder's name, a leading "~/" the home
// folder (when `home` is set), a relative result is taken from `root`; "." and ".." are folded lexically.
std::filesystem::path resolve_worktree_dir(const std::filesystem::path& root, std::string_view dir_template,
                                           const std::optional<std::string>& home);

// The main checkout of the repository around `path` (for a linked worktree: the checkout of its common
// Git folder); none without a repository or for a bare one.
std::optional<std::filesystem::path> main_checkout(const std::filesystem::path& path);

struct Created {
  std::filesystem::path path;
  std::vector<std::string> notes;
};

// A branch `branch` at HEAD and a worktree `name` for it at `folder` (under `base`, created when missing),
// then the local files carried over. Refuses an existing folder or branch and a repository without a
// commit; a failed add deletes the branch again.
[[nodiscard]] std::expected<Created, std::string> create_session_worktree(const std::filesystem::path& repository,
                                                                          const std::filesystem::path& base,
                                                                          const std::string& name,
                                                                          const std::string& branch,
                                                                          const std::filesystem::path& folder);

// The local configuration files Git does not track, copied when present in the main root as plain files
// and absent from the worktree; the notes say what was copied and what could not be.
std::vector<std::string> carry_over_local_config(const std::filesystem::path& main_root,
                                                 const std::filesystem::path& worktree);

// The files Git ignores that `.worktreeinclude` selects, within 500 files and 64 MiB; never overwrites,
// never copies or follows a symbolic link.
std::vector<std::string> copy_worktreeinclude(const std::filesystem::path& main_root,
                                              const std::filesystem::path& worktree);

// Runs before each .worktreeinclude file is copied, with its path, after the check that its place is
// free; for tests that swap a link into that gap. Empty by default.
void set_include_copy_hook(std::function<void(const std::string&)> hook);

// Status entries of the worktree (untracked included) and its commits not reachable from the main
// checkout's HEAD; none on any failure.
std::optional<tool_api::PendingWork> worktree_summary(const std::filesystem::path& repository,
                                                      const std::filesystem::path& worktree);

// Prunes the worktree registered at `worktree`, deletes what is left of its folder and, when given, its
// branch (a branch that cannot go is only logged). Deletes nothing unless `worktree` is a worktree the
// repository registered and lies inside `worktrees_dir`.
[[nodiscard]] std::expected<void, std::string> remove_session_worktree(const std::filesystem::path& repository,
                                                                       const std::filesystem::path& worktree,
                                                                       const std::filesystem::path& worktrees_dir,
                                                                       const std::optional<std::string>& branch);

}  // namespace vantro::engine::worktree
