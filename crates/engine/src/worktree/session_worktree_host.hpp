#pragma once
// The worktree host of one session: whether the session works in one of its worktrees is its `exec_cwd`
// (set inside the worktrees folder), never a memory of this object. Creating moves the session into a new
// worktree on a new branch; leaving moves it back and, on request, deletes the worktree and its branch.
#include <filesystem>
#include <memory>

#include "vantro/common/ids.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/tool_api/services.hpp"

namespace vantro::engine::worktree {

class SessionWorktreeHost final : public tool_api::WorktreeHost {
 public:
  // `root`: the session's own working folder; `worktrees_dir`: where its worktrees go (resolved already).
  SessionWorktreeHost(std::filesystem::path root, std::filesystem::path worktrees_dir, state::StateDb db,
                      common::SessionId session);

  std::optional<tool_api::WorktreeInfo> current() override;
  [[nodiscard]] std::expected<tool_api::WorktreeInfo, std::string> create(std::optional<std::string> name) override;
  std::optional<tool_api::PendingWork> pending_work() override;
  [[nodiscard]] std::expected<tool_api::LeaveOutcome, std::string> leave(bool remove) override;

  // "session-" and the last 8 hexadecimal digits of the id (its random part), with "-2" to "-20" appended
  // when that name is taken in `worktrees_dir`.
  static std::string default_name(const common::SessionId& session, const std::filesystem::path& worktrees_dir);

 private:
  std::optional<std::string> exec_cwd() const;

  std::filesystem::path root_;
  std::filesystem::path worktrees_dir_;
  state::StateDb db_;
  common::SessionId session_;
};

}  // namespace vantro::engine::worktree
