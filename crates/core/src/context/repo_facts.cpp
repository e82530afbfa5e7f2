// Branch and HEAD of the repository around a directory, through libgit2.

#include "vantro/core/context/repo_facts.hpp"

#include <git2.h>

#include <memory>

namespace vantro::core::context {

std::optional<RepoFacts> git_repo_facts(const std::filesystem::path& dir) {
  static const int init = git_libgit2_init();
  (void)init;
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, dir.c_str(), 0, nullptr) != 0) return std::nullopt;
  std::unique_ptr<git_repository, void (*)(git_repository*)> repo(raw, git_repository_free);

  RepoFacts facts;
  git_reference* head_raw = nullptr;
  const int rc = git_repository_head(&head_raw, repo.get());
  // A branch without a commit yet reads as "no commits yet", not as that branch.
  if (rc != 0) return facts;
  std::unique_ptr<git_reference, void (*)(git_reference*)> head(head_raw, git_reference_free);
  if (git_reference_is_branch(head.get())) facts.branch = git_reference_shorthand(head.get());
  if (const git_oid* oid = git_reference_target(head.get())) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, oid);
    facts.head = hex;
  }
  return facts;
}

}  // namespace vantro::core::context
