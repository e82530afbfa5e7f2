#pragma once
// Requests and replies of the workspace operations of the engine interface. Parts of a reply that the
// workspace service alone gives meaning to (Git facts, per-file Git state) travel as JSON values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/config/checks.hpp"

namespace vantro::engine::api {

// Which workspace: by id, or by its root folder.
namespace workspace_selector {
struct Id {
  common::WorkspaceId workspace_id{};
};
struct Path {
  std::string root{};
};
}  // namespace workspace_selector
using WorkspaceSelector = std::variant<workspace_selector::Id, workspace_selector::Path>;

struct WorkspaceSummary {
  common::WorkspaceId workspace_id{};
  std::string root{};
  std::string name{};
  bool exists = false;
  bool pinned = false;
  std::int64_t sort_order = 0;
  std::optional<std::string> last_opened_at{};
  bool hidden = false;
  std::uint64_t session_count = 0;
  std::optional<std::vector<std::string>> tools{};
  config::WorkspaceKind kind = config::WorkspaceKind::Coding;
  bool managed = false;
};

struct WorkspaceFileListReq {
  WorkspaceSelector workspace{};
  std::string path{};
};
struct WorkspaceFileEntry {
  std::string name{};
  std::string path{};
  std::string kind{};  // "file" or "directory"
  std::optional<std::uint64_t> bytes{};
  codec::JsonDocument git{};
};
struct WorkspaceFileSearchReq {
  WorkspaceSelector workspace{};
  std::string query{};
  std::optional<std::uint32_t> limit{};
};
struct WorkspaceFileReadReq {
  WorkspaceSelector workspace{};
  std::string path{};
};
struct WorkspaceFileText {
  std::string path{};
  std::string content{};
  std::uint64_t bytes = 0;
  std::optional<std::string> modified_at{};
};
struct WorkspaceFileBase64 {
  std::string path{};
  std::string data{};
  std::uint64_t bytes = 0;
  std::optional<std::string> modified_at{};
  std::optional<std::string> mime{};
};
struct WorkspaceFileWriteReq {
  WorkspaceSelector workspace{};
  std::string path{};
  std::string content{};
  std::optional<std::string> expected_modified_at{};
};
struct WorkspaceFileCreateReq {
  WorkspaceSelector workspace{};
  std::string path{};
  bool directory = false;
};
struct WorkspaceFileRenameReq {
  WorkspaceSelector workspace{};
  std::string path{};
  std::string new_path{};
};
struct WorkspaceFileDeleteReq {
  WorkspaceSelector workspace{};
  std::string path{};
};

struct WorkspaceGitInfo {
  codec::JsonDocument info{};
};
struct WorkspaceGitOverviewReq {
  WorkspaceSelector workspace{};
  std::optional<std::uint32_t> limit{};
};
struct WorkspaceGitOverview {
  codec::JsonDocument info{};
  std::optional<std::string> upstream{};
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<std::string> local_branches{};
  std::vector<std::string> remote_branches{};
  codec::JsonDocument worktrees{};
  codec::JsonDocument changes{};
  codec::JsonDocument commits{};
};
struct WorkspaceGitCommitReq {
  WorkspaceSelector workspace{};
  std::string message{};
  std::vector<std::string> paths{};
};
struct WorkspaceGitCommitResult {
  std::string sha{};
};
// The session is charged with the call and must belong to the workspace.
struct WorkspaceGitGenerateCommitMessageReq {
  WorkspaceSelector workspace{};
  common::SessionId session_id{};
};
struct WorkspaceGitCommitMessage {
  std::string message{};
};
enum class WorkspaceGitSyncAction { fetch, pull, push };
struct WorkspaceGitSyncReq {
  WorkspaceSelector workspace{};
  WorkspaceGitSyncAction action = WorkspaceGitSyncAction::fetch;
};
enum class WorkspaceGitBranchAction { checkout, create };
struct WorkspaceGitBranchReq {
  WorkspaceSelector workspace{};
  WorkspaceGitBranchAction action = WorkspaceGitBranchAction::checkout;
  std::string branch{};
  std::optional<std::string> start_point{};
};
struct WorkspaceGitCommitDetailReq {
  WorkspaceSelector workspace{};
  std::string sha{};
};
struct WorkspaceGitCommitDetail {
  codec::JsonDocument summary{};
  std::string message{};
  std::vector<std::string> parents{};
  codec::JsonDocument files{};
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
};
struct WorkspaceGitDiffReq {
  WorkspaceSelector workspace{};
  std::string path{};
  bool staged = false;
};
struct WorkspaceGitDiff {
  std::string path{};
  std::optional<std::string> unified{};
};

// The tools of a workspace: all of them, or only the listed ones.
namespace workspace_tools_update {
struct All {};
struct Only {
  std::vector<std::string> tools{};
};
}  // namespace workspace_tools_update
using WorkspaceToolsUpdate = std::variant<workspace_tools_update::All, workspace_tools_update::Only>;

struct WorkspaceUpdateReq {
  common::WorkspaceId workspace_id{};
  std::optional<std::string> name{};
  std::optional<bool> pinned{};
  std::optional<std::int64_t> sort_order{};
  std::optional<bool> hidden{};
  std::optional<WorkspaceToolsUpdate> tools{};
};

}  // namespace vantro::engine::api
