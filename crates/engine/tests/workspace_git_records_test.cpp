// The JSON forms of the workspace Git records: written bytes (keys left out when absent, empty lists
// kept), read back to equal values from text, documents and buffered values; and the refusals of bad
// change kinds, actions and missing keys.
#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/workspace_git_records.hpp"
#include "vantro/testing/wire_cases.hpp"

namespace vantro::engine::api {
namespace {

using vantro::testing::expect_round_trip;
using vantro::testing::reply_refusal;

const std::string kGitSession = "01890a5d-ac96-774b-bcce-b302099a8057";
const WorkspaceSelector kPath = workspace_selector::Path{"/w"};
const std::string kPathJson = R"({"by":"path","root":"/w"})";

TEST(WorkspaceGitRecords, WrittenFormsReadBackEqual) {
  expect_round_trip(WorkspaceGitInfo{}, R"({"is_git":false,"staged":0,"unstaged":0,"untracked":0})");
  const WorkspaceGitInfo detached{
      .is_git = true, .repo_root = "/r/", .detached_head = std::string(40, 'a'), .staged = 1, .untracked = 2};
  expect_round_trip(detached, R"({"is_git":true,"repo_root":"/r/","detached_head":")" + std::string(40, 'a') +
                                  R"(","staged":1,"unstaged":0,"untracked":2})");
  const GitCommitSummary summary{.sha = "abc",
                                 .subject = "s",
                                 .author = "a",
                                 .committed_at = vantro::testing::wire_time("2026-01-02T03:04:05Z"),
                                 .ahead = true};
  const std::string summary_json =
      R"({"sha":"abc","subject":"s","author":"a","committed_at":"2026-01-02T03:04:05Z","ahead":true})";
  expect_round_trip(WorkspaceGitOverview{},
                    R"({"info":{"is_git":false,"staged":0,"unstaged":0,"untracked":0},"ahead":0,"behind":0,)"
                    R"("local_branches":[],"remote_branches":[],"worktrees":[],"changes":[],"commits":[]})");
  WorkspaceGitOverview full{.info = {.is_git = true, .branch = "main"},
                            .upstream = "origin/main",
                            .ahead = 1,
                            .behind = 2,
                            .local_branches = {"main"},
                            .remote_branches = {"origin/main"},
                            .worktrees = {{.path = "/r", .branch = "main", .main = true}, {.path = "/t"}},
                            .changes = {{.path = "a", .change = GitChangeKind::untracked, .staged = false}},
                            .commits = {summary}};
  expect_round_trip(full, R"({"info":{"is_git":true,"branch":"main","staged":0,"unstaged":0,"untracked":0},)"
                          R"("upstream":"origin/main","ahead":1,"behind":2,"local_branches":["main"],)"
                          R"("remote_branches":["origin/main"],"worktrees":[{"path":"/r","branch":"main","main":true},)"
                          R"({"path":"/t","main":false}],"changes":[{"path":"a","change":"untracked","staged":false}],)"
                          R"("commits":[)" +
                              summary_json + "]}");
  expect_round_trip(
      WorkspaceGitCommitDetail{.summary = summary,
                               .message = "s\n\nbody",
                               .files = {{.path = "f", .change = GitChangeKind::added, .additions = 3}},
                               .additions = 3},
      R"({"summary":)" + summary_json +
          R"(,"message":"s\n\nbody","parents":[],"files":[{"path":"f","change":"added","additions":3,"deletions":0}],)"
          R"("additions":3,"deletions":0})");
  expect_round_trip(WorkspaceGitDiff{.path = "b", .unified = "Binary file (untracked)\n", .binary = true},
                    R"({"path":"b","unified":"Binary file (untracked)\n","binary":true})");

  expect_round_trip(WorkspaceGitOverviewReq{.workspace = kPath}, R"({"workspace":)" + kPathJson + "}");
  expect_round_trip(WorkspaceGitOverviewReq{.workspace = kPath, .limit = 5},
                    R"({"workspace":)" + kPathJson + R"(,"limit":5})");
  expect_round_trip(WorkspaceGitCommitReq{.workspace = kPath, .message = "m"},
                    R"({"workspace":)" + kPathJson + R"(,"message":"m"})");
  expect_round_trip(
      WorkspaceGitGenerateCommitMessageReq{.workspace = kPath,
                                           .session_id = common::SessionId::from_str(kGitSession).value()},
      R"({"workspace":)" + kPathJson + R"(,"session_id":")" + kGitSession + R"("})");
  expect_round_trip(WorkspaceGitSyncReq{.workspace = kPath, .action = WorkspaceGitSyncAction::push},
                    R"({"workspace":)" + kPathJson + R"(,"action":"push"})");
  expect_round_trip(
      WorkspaceGitBranchReq{.workspace = kPath, .action = WorkspaceGitBranchAction::create, .branch = "b"},
      R"({"workspace":)" + kPathJson + R"(,"action":"create","branch":"b"})");
  expect_round_trip(
      WorkspaceGitBranchReq{
          .workspace = kPath, .action = WorkspaceGitBranchAction::create, .branch = "b", .start_point = "main"},
      R"({"workspace":)" + kPathJson + R"(,"action":"create","branch":"b","start_point":"main"})");
  expect_round_trip(WorkspaceGitCommitDetailReq{.workspace = kPath, .sha = "HEAD"},
                    R"({"workspace":)" + kPathJson + R"(,"sha":"HEAD"})");
  expect_round_trip(WorkspaceGitDiffReq{.workspace = kPath, .path = "a"},
                    R"({"workspace":)" + kPathJson + R"(,"path":"a"})");
}

TEST(WorkspaceGitRecords, ReadersRefuseWhatThePartsRefuse) {
  const std::string kinds = "expected one of `added`, `modified`, `deleted`, `renamed`, `untracked`, `conflicted`";
  EXPECT_EQ(reply_refusal<GitFileChange>(R"({"path":"a","change":"copied","staged":true})"),
            "unknown variant `copied`, " + kinds);
  EXPECT_EQ(reply_refusal<GitFileChange>(R"({"path":"a","change":"Added","staged":true})"),
            "unknown variant `Added`, " + kinds);
  EXPECT_EQ(reply_refusal<GitFileChange>(R"(["a","added"])"),
            "invalid length 2, expected struct GitFileChange with 3 elements");
  EXPECT_EQ(reply_refusal<GitFileChange>(R"(["a","added",true])"), "read");
  EXPECT_EQ(reply_refusal<WorkspaceGitSyncReq>(R"({"workspace":{"by":"path","root":"/w"},"action":"merge"})"),
            "unknown variant `merge`, expected one of `fetch`, `pull`, `push`");
  EXPECT_EQ(reply_refusal<WorkspaceGitBranchReq>(R"({"workspace":{"by":"path","root":"/w"},"action":"create"})"),
            "missing field `branch`");
  EXPECT_EQ(reply_refusal<WorkspaceGitInfo>(R"({"is_git":true,"staged":4294967296,"unstaged":0,"untracked":0})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(reply_refusal<WorkspaceGitDiff>(R"({"path":"a","unified":""})"), "missing field `binary`");
  EXPECT_EQ(reply_refusal<WorkspaceGitOverview>(R"({"info":{"is_git":false,"staged":0,"unstaged":0,"untracked":0},)"
                                                R"("ahead":0,"behind":0,"local_branches":[],"remote_branches":[],)"
                                                R"("worktrees":[],"changes":[],"icon":1})"),
            "missing field `commits`");
  EXPECT_EQ(reply_refusal<WorkspaceGitCommitReq>(R"({"workspace":{"by":"path","root":"/w"}})"),
            "missing field `message`");
}

}  // namespace
}  // namespace vantro::engine::api
