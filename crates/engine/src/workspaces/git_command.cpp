// The routines that run the `git` program: one file's diff, fetch/pull/push and branch switching. git
// never prompts (no terminal, GIT_TERMINAL_PROMPT=0) and is ended at its time limit with its group.
#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "vantro/common/child_process.hpp"
#include "vantro/common/utf8.hpp"
#include "workspaces/file_ops.hpp"
#include "workspaces/git_library.hpp"
#include "workspaces/git_ops.hpp"

namespace vantro::engine::workspaces {
namespace {

using transcript::ApiError;
using namespace std::chrono_literals;

constexpr auto kLocalGitLimit = 30s;
// Network work may be slow, but a remote that never answers must not hold a worker for ever.
constexpr auto kNetworkGitLimit = 300s;

struct GitRun {
  bool ok = false;
  bool timed_out = false;
  std::string out;
  std::string err;

  // git's own words: the error stream, or the output when the error stream is blank.
  std::string message() const {
    const auto e = common::trim_unicode_white_space(err);
    return std::string(e.empty() ? common::trim_unicode_white_space(out) : e);
  }
};

Result<GitRun> run_git(const std::filesystem::path& root, std::vector<std::string> args,
                       std::chrono::milliseconds limit) {
  common::SpawnOptions spawn;
  spawn.program = "git";
  // A repository's configuration may name a file-system monitor, a program git would start for any
  // command that looks at the work tree; none is started for the engine's own requests.
  spawn.args = {"-C", root.string(), "-c", "core.fsmonitor=false"};
  spawn.args.insert(spawn.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  spawn.env.set = {{"GIT_TERMINAL_PROMPT", "0"}};
  auto run = common::run_process(spawn, {.timeout = limit, .capture_limit = std::size_t{64} << 20});
  if (!run) return Fail(ApiError::internal("无法启动 git：" + run.error().message()));
  GitRun out;
  out.timed_out = run->end == common::RunEnd::TimedOut;
  out.ok = run->end == common::RunEnd::Exited && run->status.success();
  out.out = common::utf8_lossy(run->out.bytes);
  out.err = common::utf8_lossy(run->err.bytes);
  if (out.timed_out)
    out.err =
        fmt::format("git 超过 {} 秒没有结束，已终止", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return out;
}

// An untracked file shown whole as new, read beneath the root: a link that leads out shows nothing.
Result<std::optional<api::WorkspaceGitDiff>> untracked_diff(const std::filesystem::path& root, const RequestPath& rel) {
  auto canonical = canonical_workspace_root(root);
  if (!canonical) return std::optional<api::WorkspaceGitDiff>();
  auto target = resolve_existing_target(*canonical, rel);
  if (!target || !S_ISREG(target->st.st_mode)) return std::optional<api::WorkspaceGitDiff>();
  auto text = read_text_file(root, rel.text);
  std::string bytes;
  if (!text) {
    // Too big to read whole is shown as git shows a file past its big-file threshold: as binary.
    if (text.error().code != "workspace_file_not_utf8" && text.error().code != "workspace_file_too_large")
      return Fail(ApiError::internal("读取未跟踪文件失败：" + text.error().message.fallback));
    return std::optional(api::WorkspaceGitDiff{rel.display(), "Binary file (untracked)\n", true});
  }
  bytes = std::move(text->content);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    auto end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    auto line = std::string_view(bytes).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  const std::string path = rel.display();
  auto out = fmt::format("diff --git a/{0} b/{0}\nnew file mode 100644\n--- /dev/null\n+++ b/{0}\n@@ -0,0 +1,{1} @@\n",
                         path, lines.size());
  for (auto line : lines) {
    out += '+';
    out += line;
    out += '\n';
  }
  return std::optional(api::WorkspaceGitDiff{path, std::move(out), false});
}

// A name git takes as a branch: not an option, and a valid reference name below refs/heads.
bool valid_branch_name(const std::string& name) {
  if (name.empty() || name.front() == '-') return false;
  ensure_libgit2();
  int valid = 0;
  return git_branch_name_is_valid(&valid, name.c_str()) == 0 && valid != 0;
}

}  // namespace

Result<api::WorkspaceGitDiff> git_diff_file(const std::filesystem::path& root, std::string_view path) {
  auto rel = relative_request_path(path);
  if (!rel) return Fail(std::move(rel.error()));
  const std::string shown = rel->display();
  // No text conversion either: its driver is a program the repository's configuration names.
  auto run = run_git(root, {"diff", "--no-ext-diff", "--no-textconv", "--binary", "HEAD", "--", shown}, kLocalGitLimit);
  if (!run) return Fail(std::move(run.error()));
  if (run->ok && !run->out.empty()) {
    const bool binary =
        run->out.find("GIT binary patch") != std::string::npos || run->out.find("Binary files ") != std::string::npos;
    return api::WorkspaceGitDiff{shown, std::move(run->out), binary};
  }
  if (run->ok) {
    // A tracked file without changes has nothing to show; only an untracked one is shown as new.
    auto tracked = run_git(root, {"ls-files", "--", shown}, kLocalGitLimit);
    if (!tracked) return Fail(std::move(tracked.error()));
    if (!tracked->ok || !tracked->out.empty()) return api::WorkspaceGitDiff{shown, std::string(), false};
  }
  auto whole = untracked_diff(root, *rel);
  if (!whole) return Fail(std::move(whole.error()));
  if (*whole) return std::move(**whole);
  if (!run->ok) return Fail(ApiError::internal("git diff 失败：" + run->message()));
  return api::WorkspaceGitDiff{shown, std::string(), false};
}

Result<void> run_git_sync(const std::filesystem::path& root, api::WorkspaceGitSyncAction action) {
  if (!read_git_info(root).is_git) return Fail(ApiError::invalid_argument("git_repository_invalid", "这不是 Git 仓库"));
  std::vector<std::string> args;
  switch (action) {
    case api::WorkspaceGitSyncAction::fetch: args = {"fetch", "--prune"}; break;
    case api::WorkspaceGitSyncAction::pull: args = {"pull", "--ff-only"}; break;
    case api::WorkspaceGitSyncAction::push: args = {"push"}; break;
  }
  auto run = run_git(root, std::move(args), kNetworkGitLimit);
  if (!run) return Fail(std::move(run.error()));
  if (!run->ok) return Fail(ApiError::conflict("git_sync_failed", run->message()));
  return {};
}

Result<void> run_git_branch(const std::filesystem::path& root, const api::WorkspaceGitBranchReq& req) {
  const std::string name(common::trim_unicode_white_space(req.branch));
  if (name.empty()) return Fail(ApiError::invalid_argument("git_branch_name_empty", "分支名不能为空"));
  if (!valid_branch_name(name))
    return Fail(ApiError::invalid_argument("git_branch_name_invalid", "不是有效的分支名：" + name));
  std::vector<std::string> args = {"switch"};
  if (req.action == api::WorkspaceGitBranchAction::checkout) {
    args.insert(args.end(), {"--end-of-options", name});
  } else {
    args.insert(args.end(), {"-c", name, "--end-of-options"});
    if (req.start_point && !common::is_unicode_blank(*req.start_point)) {
      if (req.start_point->front() == '-')
        return Fail(ApiError::invalid_argument("git_start_point_invalid", "起点不能以 - 开头：" + *req.start_point));
      args.push_back(*req.start_point);
    }
  }
  auto run = run_git(root, std::move(args), kLocalGitLimit);
  if (!run) return Fail(std::move(run.error()));
  if (!run->ok) return Fail(ApiError::conflict("git_command_failed", "Git 分支操作失败：" + run->message()));
  return {};
}

}  // namespace vantro::engine::workspaces
