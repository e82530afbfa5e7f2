#include "worktree/worktree_git.hpp"

#include "path_containment.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <system_error>

#include "log_target.hpp"
#include "vantro/telemetry/logging.hpp"
#include "workspaces/git_library.hpp"
#include "worktree/tree_copy.hpp"

namespace vantro::engine::worktree {

namespace fs = std::filesystem;
using namespace workspaces;

namespace {

using GitWorktreeList = std::unique_ptr<git_strarray, decltype([](git_strarray* a) { git_strarray_dispose(a); })>;

GitRepo open_repository(const fs::path& path) {
  ensure_libgit2();
  git_repository* repo = nullptr;
  if (git_repository_open(&repo, path.c_str()) != 0) return nullptr;
  return GitRepo(repo);
}

std::optional<git_oid> head_commit(git_repository* repo) {
  git_object* peeled = nullptr;
  if (git_revparse_single(&peeled, repo, "HEAD^{commit}") != 0) return std::nullopt;
  GitObject owner(peeled);
  return *git_object_id(peeled);
}

}  // namespace

fs::path resolve_worktree_dir(const fs::path& root, std::string_view dir_template,
                              const std::optional<std::string>& home) {
  std::string text(dir_template);
  const std::string name = root.lexically_normal().filename().string();
  for (std::size_t at = text.find("{workspace}"); at != std::string::npos; at = text.find("{workspace}", at)) {
    text.replace(at, 11, name);
    at += name.size();
  }
  fs::path out = text;
  if (text.size() > 1 && text.starts_with("~/") && home) out = fs::path(*home) / text.substr(2);
  if (out.is_relative()) out = root / out;
  return out.lexically_normal();
}

std::optional<fs::path> main_checkout(const fs::path& path) {
  auto repo = discover_repository(path.string());
  if (!repo || git_repository_is_bare(repo.get())) return std::nullopt;
  fs::path common = git_repository_commondir(repo.get());
  if (!common.has_filename()) common = common.parent_path();
  if (!common.has_parent_path()) return std::nullopt;
  return common.parent_path();
}

std::expected<Created, std::string> create_session_worktree(const fs::path& repository, const fs::path& base,
                                                            const std::string& name, const std::string& branch,
                                                            const fs::path& folder) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found ||
      (ec && ec != std::errc::no_such_file_or_directory))
    return std::unexpected(fmt::format("{} 已经存在了，换个名字", folder.string()));
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(fmt::format("建不了 {}：{}", base.string(), ec.message()));
  auto repo = open_repository(repository);
  if (!repo) return std::unexpected(fmt::format("打不开仓库 {}：{}", repository.string(), git_library_text()));
  const auto head = head_commit(repo.get());
  if (!head) return std::unexpected("仓库还没有任何 commit，worktree 没有可以基于的基点");
  git_reference* existing = nullptr;
  if (git_branch_lookup(&existing, repo.get(), branch.c_str(), GIT_BRANCH_LOCAL) == 0) {
    GitReference owner(existing);
    return std::unexpected(fmt::format("分支 {} 已经存在了，换个名字", branch));
  }
  git_commit* commit = nullptr;
  if (git_commit_lookup(&commit, repo.get(), &*head) != 0)
    return std::unexpected(fmt::format("建不了分支 {}：{}", branch, git_library_text()));
  GitCommit commit_owner(commit);
  git_reference* created = nullptr;
  if (git_branch_create(&created, repo.get(), branch.c_str(), commit, 0) != 0)
    return std::unexpected(fmt::format("建不了分支 {}：{}", branch, git_library_text()));
  GitReference branch_ref(created);

  git_worktree_add_options options;

  git_worktree_add_options_init(&options, GIT_WORKTREE_ADD_OPTIONS_VERSION);
  options.ref = branch_ref.get();
  git_worktree* added = nullptr;
  if (git_worktree_add(&added, repo.get(), name.c_str(), folder.c_str(), &options) != 0) {
    std::string error = git_library_text();
    (void)git_reference_delete(branch_ref.get());
    fs::remove_all(folder, ec);
    return std::unexpected(fmt::format("建不了 worktree：{}", error));
  }
  GitWorktree worktree(added);
  Created out{fs::path(git_worktree_path(added)), {}};
  for (auto& note : carry_over_local_config(repository, out.path)) out.notes.push_back(std::move(note));
  for (auto& note : copy_worktreeinclude(repository, out.path)) out.notes.push_back(std::move(note));
  return out;
}

std::vector<std::string> carry_over_local_config(const fs::path& main_root, const fs::path& worktree) {
  std::vector<std::string> copied;
  std::vector<std::string> failed;
  auto trees = open_trees(main_root, worktree);
  if (!trees) return {};
  for (const char* file : {".vantro/settings.yaml", ".vantro/policy.yaml", ".mcp.json", ".vantro/mcp.json"}) {
    auto source = open_source_beneath(trees->main.get(), file);
    if (!source || target_taken(trees->worktree.get(), file)) continue;
    if (auto done = copy_to_worktree(*trees, *source, file); !done)
      failed.push_back(fmt::format("{}（{}）", file, done.error().message()));
    else copied.emplace_back(file);
  }
  std::vector<std::string> notes;
  if (!copied.empty())
    notes.push_back(fmt::format("Carried over {} local file(s) that git does not track: {}.", copied.size(),
                                fmt::join(copied, ", ")));
  if (!failed.empty())
    notes.push_back(fmt::format("Could not copy: {}. The worktree may behave differently from the main directory.",
                                fmt::join(failed, ", ")));
  return notes;
}

std::optional<tool_api::PendingWork> worktree_summary(const fs::path& repository, const fs::path& worktree) {
  auto tree = open_repository(worktree);
  auto main = open_repository(repository);
  if (!tree || !main) return std::nullopt;
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
  git_status_list* list = nullptr;
  if (git_status_list_new(&list, tree.get(), &options) != 0) return std::nullopt;
  GitStatusList status(list);
  tool_api::PendingWork out;
  out.uncommitted_files = static_cast<std::uint32_t>(git_status_list_entrycount(list));
  const auto tree_head = head_commit(tree.get());
  const auto main_head = head_commit(main.get());
  if (!tree_head || !main_head) return std::nullopt;
  if (git_oid_equal(&*tree_head, &*main_head)) return out;
  // The worktree shares the main repository's objects, so its commits are reachable from either handle.
  git_oid base;
  if (git_merge_base(&base, main.get(), &*tree_head, &*main_head) != 0) return std::nullopt;
  git_revwalk* walk = nullptr;
  if (git_revwalk_new(&walk, main.get()) != 0) return std::nullopt;
  GitRevwalk walker(walk);
  if (git_revwalk_push(walk, &*tree_head) != 0 || git_revwalk_hide(walk, &base) != 0) return std::nullopt;
  git_oid next;
  std::uint32_t ahead = 0;
  while (git_revwalk_next(&next, walk) == 0) ++ahead;
  out.unmerged_commits = ahead;
  return out;
}

std::expected<void, std::string> remove_session_worktree(const fs::path& repository, const fs::path& worktree,
                                                         const fs::path& worktrees_dir,
                                                         const std::optional<std::string>& branch) {
  auto repo = open_repository(repository);
  if (!repo) return std::unexpected(fmt::format("打不开仓库 {}：{}", repository.string(), git_library_text()));
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(worktree, ec);
  const fs::path dir = fs::weakly_canonical(worktrees_dir, ec);
  // A folder that is not one of ours is never deleted, whatever led here.
  const auto refuse = [&] {
    return std::unexpected(fmt::format("{} 不是这个仓库登记的 session worktree，什么也没删", worktree.string()));
  };
  if (!lies_strictly_below(target, dir)) return refuse();
  git_strarray names{};
  if (git_worktree_list(&names, repo.get()) != 0)
    return std::unexpected(fmt::format("清理 worktree 登记失败：{}", git_library_text()));
  GitWorktreeList names_owner(&names);
  bool registered = false;
  for (std::size_t i = 0; i < names.count && !registered; ++i) {
    git_worktree* found = nullptr;
    if (git_worktree_lookup(&found, repo.get(), names.strings[i]) != 0) continue;
    GitWorktree owner(found);
    if (fs::weakly_canonical(git_worktree_path(found), ec) != target) continue;
    registered = true;
    git_worktree_prune_options options = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
    options.flags = GIT_WORKTREE_PRUNE_VALID | GIT_WORKTREE_PRUNE_WORKING_TREE;
    if (git_worktree_prune(found, &options) != 0)
      return std::unexpected(fmt::format("清理 worktree 登记失败：{}", git_library_text()));
  }
  if (!registered) return refuse();
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    fs::remove_all(target, ec);
    if (ec) return std::unexpected(fmt::format("删不掉 {}：{}", worktree.string(), ec.message()));
  }
  if (!branch) return {};
  git_reference* ref = nullptr;
  int failed = git_branch_lookup(&ref, repo.get(), branch->c_str(), GIT_BRANCH_LOCAL);
  GitReference ref_owner(ref);
  // The reference alone: the library's removal of the branch's configuration section leaks in its regular
  // expressions, and a branch made here has no such section.
  if (failed == 0) failed = git_reference_delete(ref);
  if (failed != 0)
    telemetry::log(telemetry::Level::warn, kEngineLogTarget,
                   fmt::format("worktree 分支 {} 没删掉：{}", *branch, git_library_text()));
  return {};
}

}  // namespace vantro::engine::worktree
