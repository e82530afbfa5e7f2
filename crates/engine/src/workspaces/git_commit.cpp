// Committing every change of a workspace (or the given paths) on HEAD with libgit2. The repository and
// conflict checks come before the index is touched.
#include "vantro/common/utf8.hpp"
#include "workspaces/git_library.hpp"
#include "workspaces/git_ops.hpp"

namespace vantro::engine::workspaces {
namespace {

using transcript::ApiError;

ApiError step_failed(std::string_view what) { return ApiError::internal(std::string(what) + git_library_text()); }

// Status with untracked files, their folders walked; ignored files stay out.
Result<GitStatusList> full_status(git_repository* repo) {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, repo, &opts) != 0) return Fail(step_failed("读取 Git 状态失败："));
  return GitStatusList(raw);
}

}  // namespace

Result<std::string> commit_all_changes(const std::filesystem::path& root, std::string_view message) {
  const std::string text(common::trim_unicode_white_space(message));
  if (text.empty()) return Fail(ApiError::invalid_argument("git_commit_message_empty", "提交信息不能为空"));
  auto repo = discover_repository(root.string());
  if (!repo)
    return Fail(ApiError::invalid_argument("git_repository_invalid", "这不是 Git 仓库：" + git_library_text()));
  auto status = full_status(repo.get());
  if (!status) return Fail(std::move(status.error()));
  const std::size_t count = git_status_list_entrycount(status->get());
  if (count == 0) return Fail(ApiError::invalid_argument("git_nothing_to_commit", "工作区没有可提交的变更"));
  for (std::size_t i = 0; i < count; ++i)
    if (git_status_byindex(status->get(), i)->status & GIT_STATUS_CONFLICTED)
      return Fail(ApiError::conflict("git_conflicts_unresolved", "存在未解决的 Git 冲突，不能提交"));

  git_index* index_raw = nullptr;
  if (git_repository_index(&index_raw, repo.get()) != 0) return Fail(step_failed("打开 Git index 失败："));
  GitIndex index(index_raw);
  char everything[] = "*";
  char* specs[] = {everything};
  const git_strarray pathspec{specs, 1};
  if (git_index_add_all(index.get(), &pathspec, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr) != 0)
    return Fail(step_failed("暂存新增和修改文件失败："));
  if (git_index_update_all(index.get(), &pathspec, nullptr, nullptr) != 0)
    return Fail(step_failed("暂存删除文件失败："));
  if (git_index_write(index.get()) != 0) return Fail(step_failed("写入 Git index 失败："));
  git_oid tree_id{};
  if (git_index_write_tree(&tree_id, index.get()) != 0) return Fail(step_failed("创建 Git tree 失败："));
  git_tree* tree_raw = nullptr;
  if (git_tree_lookup(&tree_raw, repo.get(), &tree_id) != 0) return Fail(step_failed("读取 Git tree 失败："));
  GitTree tree(tree_raw);

  git_signature* sig_raw = nullptr;
  if (git_signature_default(&sig_raw, repo.get()) != 0)
    return Fail(ApiError::invalid_argument(
        "git_identity_missing", "缺少 Git 提交身份，请先配置 user.name 和 user.email：" + git_library_text()));
  GitSignature signature(sig_raw);

  GitCommit parent;
  git_reference* head_raw = nullptr;
  if (git_repository_head(&head_raw, repo.get()) == 0) {
    GitReference head(head_raw);
    git_commit* parent_raw = nullptr;
    if (const git_oid* target = git_reference_target(head.get());
        target != nullptr && git_commit_lookup(&parent_raw, repo.get(), target) == 0)
      parent.reset(parent_raw);
  }
  const git_commit* parents[] = {parent.get()};
  git_oid commit_id{};
  if (git_commit_create(&commit_id, repo.get(), "HEAD", signature.get(), signature.get(), nullptr, text.c_str(),
                        tree.get(), parent ? 1 : 0, parents) != 0)
    return Fail(step_failed("创建 Git commit 失败："));
  char buf[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(buf, sizeof buf, &commit_id);
  return std::string(buf);
}

}  // namespace vantro::engine::workspaces
