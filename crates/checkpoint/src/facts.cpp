#include "vantro/checkpoint/facts.hpp"

#include <git2.h>

#include "vantro/common/utf8.hpp"

namespace vantro::checkpoint {
namespace fs = std::filesystem;
namespace {

struct OpenRepo {
  git_repository* repo = nullptr;
  explicit OpenRepo(const fs::path& path) {
    static const int once = git_libgit2_init();
    (void)once;
    if (git_repository_open_ext(&repo, path.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) != 0) repo = nullptr;
  }
  OpenRepo(const OpenRepo&) = delete;
  OpenRepo& operator=(const OpenRepo&) = delete;
  ~OpenRepo() {
    if (repo) git_repository_free(repo);
  }
};

bool same_components(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  auto skip_empty = [](fs::path::iterator& it, const fs::path& p) {
    while (it != p.end() && it->empty()) ++it;
  };
  for (;;) {
    skip_empty(ia, a);
    skip_empty(ib, b);
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (*ia != *ib) return false;
    ++ia, ++ib;
  }
}

}  // namespace

RepoFacts git_repo_facts(const fs::path& path) {
  OpenRepo r(path);
  RepoFacts facts;
  if (!r.repo) return facts;
  git_reference* head = nullptr;
  if (git_repository_head(&head, r.repo) == 0) {
    if (git_reference_is_branch(head)) {
      std::string name = git_reference_shorthand(head);
      if (!common::first_invalid_utf8(name)) facts.branch = std::move(name);
    }
    if (const git_oid* oid = git_reference_target(head)) {
      char buf[GIT_OID_HEXSZ + 1];
      git_oid_tostr(buf, sizeof buf, oid);
      facts.head = std::string(buf);
    }
    git_reference_free(head);
  }
  const std::string git_dir = git_repository_path(r.repo);
  const std::string common = git_repository_commondir(r.repo);
  facts.git_dir = fs::path(git_dir);
  facts.linked_worktree = git_dir != common && !same_components(git_dir, common);
  facts.found = true;
  return facts;
}

std::optional<std::string> user_branch_label(const RepoFacts& facts) {
  if (facts.branch) return facts.branch;
  if (facts.head) return "detached:" + facts.head->substr(0, 12);
  return std::nullopt;
}

StatusCounts git_status_counts(const fs::path& path) {
  OpenRepo r(path);
  StatusCounts counts;
  if (!r.repo || git_repository_is_bare(r.repo)) return counts;
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
  git_status_list* list = nullptr;
  if (git_status_list_new(&list, r.repo, &opts) != 0) return counts;
  const std::size_t n = git_status_list_entrycount(list);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned flags = git_status_byindex(list, i)->status;
    if (flags & 0x1fu) ++counts.staged;
    if (flags & 0xf00u) ++counts.unstaged;
    if (flags & 0x80u) ++counts.untracked;
  }
  git_status_list_free(list);
  return counts;
}

std::optional<fs::path> git_toplevel(const fs::path& path) {
  OpenRepo r(path);
  if (!r.repo || git_repository_is_bare(r.repo)) return std::nullopt;
  fs::path git_dir = fs::path(git_repository_path(r.repo));
  // libgit2 ends the git folder with a separator.
  if (!git_dir.has_filename()) git_dir = git_dir.parent_path();
  if (!git_dir.has_parent_path()) return std::nullopt;
  return git_dir.parent_path();
}

std::optional<std::string> git_workdir(const fs::path& path) {
  OpenRepo r(path);
  if (!r.repo) return std::nullopt;
  const char* wd = git_repository_workdir(r.repo);
  if (!wd) return std::nullopt;
  return std::string(wd);
}

}  // namespace vantro::checkpoint
