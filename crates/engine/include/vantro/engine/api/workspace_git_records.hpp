#pragma once
// Requests and replies of the Git operations on a workspace: the short status, the overview with
// branches, worktrees, changes and recent commits, one commit in full, one file's diff, and the requests
// that commit, synchronise with the upstream and switch or create branches.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/engine/api/workspace_records.hpp"

namespace vantro::engine::api {

// The short Git status of a workspace; the counts are 0 outside a repository.
struct WorkspaceGitInfo {
  bool is_git = false;
  std::optional<std::string> repo_root{};
  std::optional<std::string> branch{};
  std::optional<std::string> detached_head{};  // the commit a detached HEAD points at
  std::uint32_t staged = 0;
  std::uint32_t unstaged = 0;
  std::uint32_t untracked = 0;
  bool operator==(const WorkspaceGitInfo&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitInfo>) {
  using namespace codec;
  using R = WorkspaceGitInfo;
  return record<R>("WorkspaceGitInfo", required("is_git", &R::is_git), omissible("repo_root", &R::repo_root),
                   omissible("branch", &R::branch), omissible("detached_head", &R::detached_head),
                   required("staged", &R::staged), required("unstaged", &R::unstaged),
                   required("untracked", &R::untracked));
}

struct GitWorktree {
  std::string path{};
  std::optional<std::string> branch{};
  bool main = false;
  bool operator==(const GitWorktree&) const = default;
};
constexpr auto describe(codec::tag_t<GitWorktree>) {
  using namespace codec;
  using R = GitWorktree;
  return record<R>("GitWorktree", required("path", &R::path), omissible("branch", &R::branch),
                   required("main", &R::main));
}

// One changed path of the working tree or the index; `staged` when any part of the change is staged.
struct GitFileChange {
  std::string path{};
  GitChangeKind change = GitChangeKind::modified;
  bool staged = false;
  bool operator==(const GitFileChange&) const = default;
};
constexpr auto describe(codec::tag_t<GitFileChange>) {
  using namespace codec;
  using R = GitFileChange;
  return record<R>("GitFileChange", required("path", &R::path), required("change", &R::change),
                   required("staged", &R::staged));
}

// One commit in a list; `ahead` when it is on the local branch but not yet in its upstream.
struct GitCommitSummary {
  std::string sha{};
  std::string subject{};
  std::string author{};
  codec::Timestamp committed_at{};
  bool ahead = false;
  bool operator==(const GitCommitSummary&) const = default;
};
constexpr auto describe(codec::tag_t<GitCommitSummary>) {
  using namespace codec;
  using R = GitCommitSummary;
  return record<R>("GitCommitSummary", required("sha", &R::sha), required("subject", &R::subject),
                   required("author", &R::author), required("committed_at", &R::committed_at),
                   required("ahead", &R::ahead));
}

struct GitCommitFile {
  std::string path{};
  GitChangeKind change = GitChangeKind::modified;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  bool operator==(const GitCommitFile&) const = default;
};
constexpr auto describe(codec::tag_t<GitCommitFile>) {
  using namespace codec;
  using R = GitCommitFile;
  return record<R>("GitCommitFile", required("path", &R::path), required("change", &R::change),
                   required("additions", &R::additions), required("deletions", &R::deletions));
}

struct WorkspaceGitOverview {
  WorkspaceGitInfo info{};
  std::optional<std::string> upstream{};
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<std::string> local_branches{};
  std::vector<std::string> remote_branches{};
  std::vector<GitWorktree> worktrees{};
  std::vector<GitFileChange> changes{};
  std::vector<GitCommitSummary> commits{};
  bool operator==(const WorkspaceGitOverview&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitOverview>) {
  using namespace codec;
  using R = WorkspaceGitOverview;
  return record<R>("WorkspaceGitOverview", required("info", &R::info), omissible("upstream", &R::upstream),
                   required("ahead", &R::ahead), required("behind", &R::behind),
                   required("local_branches", &R::local_branches), required("remote_branches", &R::remote_branches),
                   required("worktrees", &R::worktrees), required("changes", &R::changes),
                   required("commits", &R::commits));
}

struct WorkspaceGitCommitDetail {
  GitCommitSummary summary{};
  std::string message{};
  std::vector<std::string> parents{};
  std::vector<GitCommitFile> files{};
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  bool operator==(const WorkspaceGitCommitDetail&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitCommitDetail>) {
  using namespace codec;
  using R = WorkspaceGitCommitDetail;
  return record<R>("WorkspaceGitCommitDetail", required("summary", &R::summary), required("message", &R::message),
                   required("parents", &R::parents), required("files", &R::files), required("additions", &R::additions),
                   required("deletions", &R::deletions));
}

struct WorkspaceGitDiff {
  std::string path{};
  std::string unified{};
  bool binary = false;
  bool operator==(const WorkspaceGitDiff&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitDiff>) {
  using namespace codec;
  using R = WorkspaceGitDiff;
  return record<R>("WorkspaceGitDiff", required("path", &R::path), required("unified", &R::unified),
                   required("binary", &R::binary));
}

struct WorkspaceGitOverviewReq {
  WorkspaceSelector workspace{};
  std::optional<std::uint32_t> limit{};
  bool operator==(const WorkspaceGitOverviewReq&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitOverviewReq>) {
  using namespace codec;
  using R = WorkspaceGitOverviewReq;
  return record<R>("WorkspaceGitOverviewReq", required("workspace", &R::workspace), omissible("limit", &R::limit));
}

// Stages every change (ignored files stay out) and commits it.
struct WorkspaceGitCommitReq {
  WorkspaceSelector workspace{};
  std::string message{};
  bool operator==(const WorkspaceGitCommitReq&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitCommitReq>) {
  using namespace codec;
  using R = WorkspaceGitCommitReq;
  return record<R>("WorkspaceGitCommitReq", required("workspace", &R::workspace), required("message", &R::message));
}

// The session is charged with the call and must belong to the workspace.
struct WorkspaceGitGenerateCommitMessageReq {
  WorkspaceSelector workspace{};
  common::SessionId session_id{};
  bool operator==(const WorkspaceGitGenerateCommitMessageReq&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitGenerateCommitMessageReq>) {
  using namespace codec;
  using R = WorkspaceGitGenerateCommitMessageReq;
  return record<R>("WorkspaceGitGenerateCommitMessageReq", required("workspace", &R::workspace),
                   required("session_id", &R::session_id));
}
enum class WorkspaceGitSyncAction { fetch, pull, push };
constexpr auto describe(codec::tag_t<WorkspaceGitSyncAction>) {
  return codec::unit_enum<WorkspaceGitSyncAction>("WorkspaceGitSyncAction", "fetch", "pull", "push");
}
struct WorkspaceGitSyncReq {
  WorkspaceSelector workspace{};
  WorkspaceGitSyncAction action = WorkspaceGitSyncAction::fetch;
  bool operator==(const WorkspaceGitSyncReq&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitSyncReq>) {
  using namespace codec;
  using R = WorkspaceGitSyncReq;
  return record<R>("WorkspaceGitSyncReq", required("workspace", &R::workspace), required("action", &R::action));
}

enum class WorkspaceGitBranchAction { checkout, create };
constexpr auto describe(codec::tag_t<WorkspaceGitBranchAction>) {
  return codec::unit_enum<WorkspaceGitBranchAction>("WorkspaceGitBranchAction", "checkout", "create");
}
struct WorkspaceGitBranchReq {
  WorkspaceSelector workspace{};
  WorkspaceGitBranchAction action = WorkspaceGitBranchAction::checkout;
  std::string branch{};
  std::optional<std::string> start_point{};
  bool operator==(const WorkspaceGitBranchReq&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitBranchReq>) {
  using namespace codec;
  using R = WorkspaceGitBranchReq;
  return record<R>("WorkspaceGitBranchReq", required("workspace", &R::workspace), required("action", &R::action),
                   required("branch", &R::branch), omissible("start_point", &R::start_point));
}

struct WorkspaceGitCommitDetailReq {
  WorkspaceSelector workspace{};
  std::string sha{};
  bool operator==(const WorkspaceGitCommitDetailReq&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitCommitDetailReq>) {
  using namespace codec;
  using R = WorkspaceGitCommitDetailReq;
  return record<R>("WorkspaceGitCommitDetailReq", required("workspace", &R::workspace), required("sha", &R::sha));
}

struct WorkspaceGitDiffReq {
  WorkspaceSelector workspace{};
  std::string path{};
  bool operator==(const WorkspaceGitDiffReq&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceGitDiffReq>) {
  using namespace codec;
  using R = WorkspaceGitDiffReq;
  return record<R>("WorkspaceGitDiffReq", required("workspace", &R::workspace), required("path", &R::path));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitInfo);
VANTRO_CODEC_DECLARE(vantro::engine::api::GitWorktree);
VANTRO_CODEC_DECLARE(vantro::engine::api::GitFileChange);
VANTRO_CODEC_DECLARE(vantro::engine::api::GitCommitSummary);
VANTRO_CODEC_DECLARE(vantro::engine::api::GitCommitFile);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitOverview);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitCommitDetail);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitDiff);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitOverviewReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitCommitReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitGenerateCommitMessageReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitSyncReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitBranchReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitCommitDetailReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceGitDiffReq);
