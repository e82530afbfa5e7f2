// The workspace service: rows, summaries, resolution, chat workspaces, and the frame of the file
// operations (a registered workspace's root, then the routine).
#include "vantro/engine/workspace_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "vantro/common/paths.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/session.hpp"
#include "vantro/store/sqlite.hpp"
#include "workspaces/chat_dir.hpp"
#include "workspaces/file_ops.hpp"
#include "workspaces/git_ops.hpp"
#include "workspaces/summary.hpp"
#include "path_containment.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using transcript::ApiError;
using Unexpected = std::unexpected<ApiError>;

// Commit, sync and branch reply with the overview of this many commits.
constexpr std::uint32_t kOverviewAfterAction = 40;

template <class T>
Reply<T> from_store(std::expected<T, store::StoreError> result) {
  if (!result) return Unexpected(api_error_from(EngineError::store(std::move(result.error()))));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

Unexpected engine_failure(EngineError error) { return Unexpected(api_error_from(std::move(error))); }

// Runs a file routine; anything thrown inside (memory exhausted, a library's exception) becomes the
// operation's internal error with its prefix instead of leaving the service.
template <class F>
auto guarded(std::string_view prefix, F&& routine) -> decltype(routine()) {
  try {
    return routine();
  } catch (const std::exception& e) {
    return Unexpected(ApiError::internal(std::string(prefix) + e.what()));
  }
}

// Every session of the workspace, archived and sub-agent ones included.
std::expected<std::int64_t, store::StoreError> all_session_count(const state::StateDb& db,
                                                                 const common::WorkspaceId& id) {
  return db.with(
      [&](store::sqlite::Connection& conn, const common::Clock&) -> std::expected<std::int64_t, store::StoreError> {
        auto stmt = conn.prepare_cached("SELECT COUNT(*) FROM session WHERE workspace_id = :id");
        if (!stmt) return std::unexpected(store::StoreError::sqlite(std::move(stmt.error())));
        if (auto b = (*stmt)->bind(":id", id.to_string()); !b)
          return std::unexpected(store::StoreError::sqlite(std::move(b.error())));
        auto row = (*stmt)->step();
        if (!row) return std::unexpected(store::StoreError::sqlite(std::move(row.error())));
        auto count = (*stmt)->int64(0);
        if (!count) return std::unexpected(store::StoreError::sqlite(std::move(count.error())));
        return *count;
      });
}

// A root is kept as it was spelled when it was registered, so by now ".." or a link on its way may lead
// out of the managed folder: only an entry that really lies inside it goes, a link as the link.
std::expected<void, std::string> remove_managed_root(const fs::path& root, const fs::path& managed) {
  std::error_code ec;
  const fs::path name = root.filename();
  const fs::path real = name.empty() || name == "." || name == ".." ? fs::canonical(root, ec)
                                                                    : fs::canonical(root.parent_path(), ec) / name;
  if (ec) return {};
  const fs::path base = fs::canonical(managed, ec);
  if (ec || !lies_strictly_below(real, base)) return {};
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) return {};
  fs::remove_all(real, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

WorkspaceService::WorkspaceService(std::optional<fs::path> chats_dir, std::shared_ptr<const state::StateDb> db,
                                   WorkspaceSnapshotOpener open_snapshot)
    : db_(std::move(db)), open_snapshot_(std::move(open_snapshot)) {
  if (chats_dir) chats_dir_ = fs::path(common::absolute_path_string(*chats_dir));
}

// Only folders inside the managed folder count, never the managed folder itself: deleting a workspace
// registered on it must not take every chat's folder along.
bool WorkspaceService::is_managed(const std::string& root) const {
  return chats_dir_ && lies_strictly_below(fs::path(root), *chats_dir_);
}

void WorkspaceService::open_once(const common::WorkspaceId& id, const std::string& root) {
  if (!open_snapshot_) return;
  {
    std::lock_guard lock(opened_mutex_);
    if (!opened_.insert(root).second) return;
  }
  open_snapshot_(id, fs::path(root));
}

namespace {

Reply<api::WorkspaceSummary> summarize(const state::StateDb& db, store::WorkspaceRow row, bool managed) {
  return from_store(workspaces::workspace_summary(db, std::move(row), managed));
}

Reply<store::WorkspaceRow> resolve_workspace(const state::StateDb& db, const api::WorkspaceSelector& sel) {
  if (const auto* by_id = std::get_if<api::workspace_selector::Id>(&sel)) {
    auto row = from_store(db.workspace_find(by_id->workspace_id));
    if (!row) return Unexpected(std::move(row.error()));
    if (!*row) return engine_failure(EngineError::not_found("workspace " + by_id->workspace_id.to_string()));
    return std::move(**row);
  }
  const auto& root = std::get<api::workspace_selector::Path>(sel).root;
  if (common::is_unicode_blank(root)) return engine_failure(EngineError::invalid_argument("workspace 路径不能为空"));
  auto row = from_store(db.workspace_find_by_path(root));
  if (!row) return Unexpected(std::move(row.error()));
  if (!*row) return engine_failure(EngineError::not_found("workspace at " + root));
  return std::move(**row);
}

}  // namespace

std::optional<fs::path> WorkspaceService::workspace_root_by_id(const common::WorkspaceId& id) const {
  auto row = db_->workspace_find(id);
  if (!row || !*row) return std::nullopt;
  return fs::path((*row)->path);
}

// File work stays inside registered workspaces: a path that no workspace has is refused like an unknown id.
Reply<fs::path> WorkspaceService::root_of(const api::WorkspaceSelector& sel) const {
  if (const auto* by_path = std::get_if<api::workspace_selector::Path>(&sel);
      by_path && common::is_unicode_blank(by_path->root))
    return Unexpected(ApiError::invalid_argument("workspace_path_empty", "工作区路径不能为空"));
  auto row = resolve_workspace(*db_, sel);
  if (!row) return Unexpected(std::move(row.error()));
  return fs::path(row->path);
}

Reply<api::WorkspaceSummary> WorkspaceService::workspace_resolve(const std::string& root, const std::string& name,
                                                                 const std::optional<config::WorkspaceKind>& kind) {
  if (kind == config::WorkspaceKind::Custom)
    return Unexpected(
        ApiError::invalid_argument("workspace_custom_preset_invalid",
                                   "custom 不是可选的 workspace 预设；先按 coding/chat 创建，再更新工具白名单"));
  std::optional<std::vector<std::string>> tools;
  if (kind == config::WorkspaceKind::Chat) tools = config::default_workspace_tools();
  if (common::is_unicode_blank(root)) return engine_failure(EngineError::invalid_argument("workspace 路径不能为空"));
  std::optional<std::string> given_name;
  if (!name.empty()) given_name = name;
  auto opened = from_store(db_->workspace_open_path(root, given_name, tools));
  if (!opened) return Unexpected(std::move(opened.error()));
  const auto id = opened->workspace.workspace_id;
  open_once(id, opened->workspace.path);
  if (auto touched = from_store(db_->workspace_touch(id)); !touched) return Unexpected(std::move(touched.error()));
  auto row = from_store(db_->workspace_get(id));
  if (!row) return Unexpected(std::move(row.error()));
  const bool managed = is_managed(row->path);
  return summarize(*db_, std::move(*row), managed);
}

Reply<api::WorkspaceSummary> WorkspaceService::workspace_get(const api::WorkspaceSelector& sel) {
  auto row = resolve_workspace(*db_, sel);
  if (!row) return Unexpected(std::move(row.error()));
  const bool managed = is_managed(row->path);
  return summarize(*db_, std::move(*row), managed);
}

Reply<std::vector<api::WorkspaceSummary>> WorkspaceService::workspace_list(bool include_hidden) {
  auto rows = from_store(db_->workspace_list(include_hidden));
  if (!rows) return Unexpected(std::move(rows.error()));
  std::vector<api::WorkspaceSummary> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    const bool managed = is_managed(row.path);
    auto summary = summarize(*db_, std::move(row), managed);
    if (!summary) return Unexpected(std::move(summary.error()));
    out.push_back(std::move(*summary));
  }
  return out;
}

Reply<api::WorkspaceSummary> WorkspaceService::workspace_update(const api::WorkspaceUpdateReq& req) {
  if (auto row = from_store(db_->workspace_get(req.workspace_id)); !row) return Unexpected(std::move(row.error()));
  // Mistakes in the request are refused before anything is stored.
  if (req.name && common::is_unicode_blank(*req.name))
    return engine_failure(EngineError::invalid_argument("workspace 名字不能为空"));
  if (req.name) {
    if (auto renamed = from_store(db_->workspace_rename(req.workspace_id, *req.name)); !renamed)
      return Unexpected(std::move(renamed.error()));
  }
  if (req.tools) {
    std::optional<std::vector<std::string>> tools;
    if (const auto* only = std::get_if<api::workspace_tools_update::Only>(&*req.tools)) tools = only->tools;
    if (auto set = from_store(db_->workspace_set_tools(req.workspace_id, tools)); !set)
      return Unexpected(std::move(set.error()));
  }
  store::WorkspacePrefs prefs{.pinned = req.pinned, .sort_order = req.sort_order, .hidden = req.hidden};
  auto row = from_store(db_->workspace_update_prefs(req.workspace_id, prefs));
  if (!row) return Unexpected(std::move(row.error()));
  const bool managed = is_managed(row->path);
  return summarize(*db_, std::move(*row), managed);
}

Reply<api::WorkspaceSummary> WorkspaceService::workspace_create_chat(const std::string& name) {
  const std::string trimmed(common::trim_unicode_white_space(name));
  if (trimmed.empty())
    return Unexpected(ApiError::invalid_argument("workspace_chat_name_required", "聊天工作区需要一个名字"));
  if (!chats_dir_)
    return Unexpected(ApiError::invalid_argument("workspace_chat_dir_unconfigured", "这个部署没有托管工作区目录"));
  std::error_code ec;
  fs::create_directories(*chats_dir_, ec);
  if (ec) return Unexpected(ApiError::internal("建不了 " + chats_dir_->string() + "：" + ec.message()));
  auto dir = workspaces::create_unique_dir(*chats_dir_, workspaces::chat_dir_slug(trimmed));
  if (!dir) return Unexpected(ApiError::internal("在 " + chats_dir_->string() + " 下建不出新目录"));
  return workspace_resolve(common::utf8_lossy(dir->string()), trimmed, config::WorkspaceKind::Chat);
}

Reply<void> WorkspaceService::workspace_delete(const common::WorkspaceId& workspace_id) {
  auto row = from_store(db_->workspace_get(workspace_id));
  if (!row) return Unexpected(std::move(row.error()));
  // Sessions, transcripts and checkpoints name the workspace; they would be left pointing at nothing.
  auto sessions = from_store(all_session_count(*db_, workspace_id));
  if (!sessions) return Unexpected(std::move(sessions.error()));
  if (*sessions > 0)
    return Unexpected(ApiError::conflict("workspace_has_sessions", "工作区还有会话，先删除会话再删除工作区")
                          .with_detail_number("session_count", static_cast<std::uint64_t>(*sessions)));
  if (is_managed(row->path)) {
    if (auto removed = remove_managed_root(fs::path(row->path), *chats_dir_); !removed)
      return Unexpected(ApiError::internal("清理托管目录失败：" + removed.error()));
  }
  auto removed = from_store(db_->workspace_delete(workspace_id));
  if (!removed) return Unexpected(std::move(removed.error()));
  return {};
}

Reply<api::WorkspaceGitInfo> WorkspaceService::workspace_git_info(const api::WorkspaceSelector& sel) {
  auto row = resolve_workspace(*db_, sel);
  if (!row) return Unexpected(std::move(row.error()));
  return guarded("探测 git 失败：",
                 [&]() -> Reply<api::WorkspaceGitInfo> { return workspaces::read_git_info(row->path); });
}

Reply<std::vector<api::WorkspaceFileEntry>> WorkspaceService::workspace_file_list(
    const api::WorkspaceFileListReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("读取工作区目录失败：", [&] { return workspaces::list_directory(*root, req.path); });
}

Reply<std::vector<api::WorkspaceFileEntry>> WorkspaceService::workspace_file_search(
    const api::WorkspaceFileSearchReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("搜索工作区文件失败：", [&] { return workspaces::search_files(*root, req.query, req.limit); });
}

Reply<api::WorkspaceFileText> WorkspaceService::workspace_file_read(const api::WorkspaceFileReadReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("读取文件失败：", [&] { return workspaces::read_text_file(*root, req.path); });
}

Reply<api::WorkspaceFileBase64> WorkspaceService::workspace_file_read_base64(const api::WorkspaceFileReadReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("读取文件失败：", [&] { return workspaces::read_workspace_file_base64(*root, req.path); });
}

Reply<api::WorkspaceFileText> WorkspaceService::workspace_file_write(const api::WorkspaceFileWriteReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("写入文件失败：",
                 [&] { return workspaces::write_text_file(*root, req.path, req.content, req.expected_modified_at); });
}

Reply<void> WorkspaceService::workspace_file_create(const api::WorkspaceFileCreateReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("创建文件失败：", [&] {
    return workspaces::create_entry(*root, req.path, req.kind == api::WorkspaceFileKind::directory);
  });
}

Reply<void> WorkspaceService::workspace_file_rename(const api::WorkspaceFileRenameReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("重命名失败：", [&] { return workspaces::rename_entry(*root, req.path, req.new_path); });
}

Reply<void> WorkspaceService::workspace_file_delete(const api::WorkspaceFileDeleteReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("删除失败：", [&] { return workspaces::delete_entry(*root, req.path); });
}

namespace {

// The overview after a Git action that succeeded. Its own failure must not turn that success into a
// failure the client retries (committing or pushing twice): the reply then carries the status summary only.
api::WorkspaceGitOverview overview_after(const fs::path& root) {
  auto overview = workspaces::build_git_overview(root, kOverviewAfterAction);
  if (overview) return std::move(*overview);
  api::WorkspaceGitOverview minimal;
  minimal.info = workspaces::read_git_info(root);
  return minimal;
}

}  // namespace

Reply<api::WorkspaceGitOverview> WorkspaceService::workspace_git_overview(const api::WorkspaceGitOverviewReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  const std::uint32_t limit = std::clamp<std::uint32_t>(req.limit.value_or(30), 1, 100);
  return guarded("读取 Git 概览失败：", [&] { return workspaces::build_git_overview(*root, limit); });
}

Reply<api::WorkspaceGitOverview> WorkspaceService::workspace_git_commit(const api::WorkspaceGitCommitReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("Git 提交失败：", [&]() -> Reply<api::WorkspaceGitOverview> {
    if (auto done = workspaces::commit_all_changes(*root, req.message); !done)
      return Unexpected(std::move(done.error()));
    return overview_after(*root);
  });
}

Reply<api::WorkspaceGitOverview> WorkspaceService::workspace_git_sync(const api::WorkspaceGitSyncReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("Git 同步失败：", [&]() -> Reply<api::WorkspaceGitOverview> {
    if (auto done = workspaces::run_git_sync(*root, req.action); !done) return Unexpected(std::move(done.error()));
    return overview_after(*root);
  });
}

Reply<api::WorkspaceGitOverview> WorkspaceService::workspace_git_branch(const api::WorkspaceGitBranchReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("Git 分支操作失败：", [&]() -> Reply<api::WorkspaceGitOverview> {
    if (auto done = workspaces::run_git_branch(*root, req); !done) return Unexpected(std::move(done.error()));
    return overview_after(*root);
  });
}

Reply<api::WorkspaceGitCommitDetail> WorkspaceService::workspace_git_commit_detail(
    const api::WorkspaceGitCommitDetailReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("读取 Git commit 失败：", [&] { return workspaces::build_commit_detail(*root, req.sha); });
}

Reply<api::WorkspaceGitDiff> WorkspaceService::workspace_git_diff(const api::WorkspaceGitDiffReq& req) {
  auto root = root_of(req.workspace);
  if (!root) return Unexpected(std::move(root.error()));
  return guarded("读取 Git diff 失败：", [&] { return workspaces::git_diff_file(*root, req.path); });
}

}  // namespace vantro::engine
