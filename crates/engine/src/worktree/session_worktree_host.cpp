#include "worktree/session_worktree_host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "vantro/checkpoint/facts.hpp"
#include "vantro/store/session.hpp"
#include "worktree/worktree_git.hpp"
#include "path_containment.hpp"

namespace vantro::engine::worktree {

namespace fs = std::filesystem;

SessionWorktreeHost::SessionWorktreeHost(fs::path root, fs::path worktrees_dir, state::StateDb db,
                                         common::SessionId session)
    : root_(root.lexically_normal()),
      worktrees_dir_(worktrees_dir.lexically_normal()),
      db_(std::move(db)),
      session_(session) {}

std::optional<std::string> SessionWorktreeHost::exec_cwd() const {
  auto row = db_.session_get(session_);
  if (!row || !row->exec_cwd || row->exec_cwd->empty()) return std::nullopt;
  return row->exec_cwd;
}

std::string SessionWorktreeHost::default_name(const common::SessionId& session, const fs::path& worktrees_dir) {
  std::string hex = session.to_string();
  std::erase(hex, '-');
  // The leading digits of a time-ordered id are its creation time, shared by sessions made close together.
  const std::string base = "session-" + hex.substr(hex.size() - 8);
  std::error_code ec;
  if (fs::symlink_status(worktrees_dir / base, ec).type() == fs::file_type::not_found) return base;
  for (int n = 2; n <= 20; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (fs::symlink_status(worktrees_dir / candidate, ec).type() == fs::file_type::not_found) return candidate;
  }
  return base;
}

namespace {

// The branch checked out in the worktree when it is the one made with it (named as its folder); a branch
// of the user's that the worktree switched to is never deleted with it.
std::optional<std::string> own_branch(const tool_api::WorktreeInfo& info) {
  if (!info.branch) return std::nullopt;
  std::string folder_name = *info.branch;
  std::ranges::replace(folder_name, '/', '-');
  if (folder_name != info.name) return std::nullopt;
  return info.branch;
}

}  // namespace

std::optional<tool_api::WorktreeInfo> SessionWorktreeHost::current() {
  auto cwd = exec_cwd();
  if (!cwd) return std::nullopt;
  const fs::path path = fs::path(*cwd).lexically_normal();
  if (!lies_strictly_below(path, worktrees_dir_)) return std::nullopt;
  tool_api::WorktreeInfo info;
  info.name = path.lexically_relative(worktrees_dir_).string();
  info.path = path;
  info.user_dir = root_;
  info.branch = checkpoint::git_repo_facts(path).branch;
  return info;
}

std::expected<tool_api::WorktreeInfo, std::string> SessionWorktreeHost::create(std::optional<std::string> name) {
  if (auto existing = current())
    return std::unexpected(fmt::format("已经在 worktree {} 里了", existing->path.string()));
  const fs::path base = exec_cwd().value_or(root_.string());
  auto top = main_checkout(base);
  if (!top) return std::unexpected(fmt::format("{} 不在一个 git 仓库里，建不了 worktree", base.string()));
  const std::string chosen = name ? *name : default_name(session_, worktrees_dir_);
  std::string folder_name = chosen;
  std::ranges::replace(folder_name, '/', '-');
  const fs::path folder = worktrees_dir_ / folder_name;
  auto created = create_session_worktree(*top, worktrees_dir_, folder_name, chosen, folder);
  if (!created) return std::unexpected(std::move(created.error()));
  const fs::path path = created->path.lexically_normal();
  const std::string text = (path.has_filename() ? path : path.parent_path()).string();
  auto stored =
      db_.with([&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).set_exec_cwd(session_, text); });
  if (!stored)
    return std::unexpected(
        fmt::format("worktree 建好了（{}），但会话目录没能更新：{}", text, stored.error().message()));
  return tool_api::WorktreeInfo{folder_name, fs::path(text), root_, std::move(created->notes), chosen};
}

std::optional<tool_api::PendingWork> SessionWorktreeHost::pending_work() {
  auto info = current();
  if (!info) return std::nullopt;
  auto top = main_checkout(info->path);
  if (!top) return std::nullopt;
  return worktree_summary(*top, info->path);
}

std::expected<tool_api::LeaveOutcome, std::string> SessionWorktreeHost::leave(bool remove) {
  auto info = current();
  if (!info) return std::unexpected("这个会话不在 worktree 里");
  if (remove) {
    auto top = main_checkout(info->path);
    if (!top) return std::unexpected(fmt::format("{} 不在一个 git 仓库里", info->path.string()));
    if (auto removed = remove_session_worktree(*top, info->path, worktrees_dir_, own_branch(*info)); !removed)
      return std::unexpected(std::move(removed.error()));
  }
  auto cleared = db_.with(
      [&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).set_exec_cwd(session_, std::nullopt); });
  if (!cleared) {
    if (remove)
      return std::unexpected(
          fmt::format("worktree {} 已删除，但会话目录没能复位：{}。下一次工具调用会指向一个不存在的目录，需要重开会话",
                      info->path.string(), cleared.error().message()));
    return std::unexpected(fmt::format("会话目录没能复位：{}", cleared.error().message()));
  }
  return tool_api::LeaveOutcome{info->path, root_, info->branch, remove};
}

}  // namespace vantro::engine::worktree
