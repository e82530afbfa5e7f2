#pragma once
// Small owners of libgit2 handles and the library's last error text, for the workspace Git routines.

#include <git2.h>

#include <memory>
#include <string>

namespace vantro::engine::workspaces {

template <class T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

using GitRepo = GitPtr<git_repository, git_repository_free>;
using GitStatusList = GitPtr<git_status_list, git_status_list_free>;
using GitReference = GitPtr<git_reference, git_reference_free>;
using GitCommit = GitPtr<git_commit, git_commit_free>;
using GitTree = GitPtr<git_tree, git_tree_free>;
using GitIndex = GitPtr<git_index, git_index_free>;
using GitObject = GitPtr<git_object, git_object_free>;
using GitSignature = GitPtr<git_signature, git_signature_free>;
using GitDiff = GitPtr<git_diff, git_diff_free>;
using GitRevwalk = GitPtr<git_revwalk, git_revwalk_free>;
using GitBranchIterator = GitPtr<git_branch_iterator, git_branch_iterator_free>;
using GitWorktree = GitPtr<git_worktree, git_worktree_free>;
using GitPatch = GitPtr<git_patch, git_patch_free>;
using GitDiffStats = GitPtr<git_diff_stats, git_diff_stats_free>;
using GitConfig = GitPtr<git_config, git_config_free>;

// Sets the library up once for the program's life (its own count keeps it up).
void ensure_libgit2();

// The library's text for its last failure on this thread.
std::string git_library_text();

// The repository that encloses `root`, searching upward across file systems; none on failure (the
// library's text then says why).
GitRepo discover_repository(const std::string& root);

}  // namespace vantro::engine::workspaces
