// The timeline and revision operations: envelopes of every failure, paging, branch counts and the
// running-turn guards.
#include "vantro/checkpoint/api.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/store/lock.hpp"

namespace vantro::checkpoint::api {
namespace {

using test_support::must;
using test_support::run;

class ApiTest : public test_support::CheckpointTest {
 protected:
  ApiTest() : timeline(db, router), revisions(db, router) {}
  TimelineService timeline;
  RevisionService revisions;
};

TEST(CheckpointEnvelope, EachErrorKindMapsToItsCodeAndCategory) {
  struct Case {
    CheckpointError error;
    std::string code, key, message, paths;
  } cases[] = {
      {{CheckpointError::FilesChanged{{"a", "b"}}},
       "checkpoint_files_changed",
       "error.checkpoint_files_changed",
       "这些文件在之后被改过：a、b",
       R"(["a","b"])"},
      {CheckpointError::invalid("bad"), "checkpoint_invalid", "error.checkpoint_invalid", "bad", ""},
      {CheckpointError::not_found("x"), "checkpoint_not_found", "error.resourceNotFound",
       "The requested resource was not found", ""},
      {CheckpointError::cancelled(), "internal_unexpected", "error.internalUnexpected",
       "An unexpected internal error occurred", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto e = from_checkpoint(c.error);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message.key, c.key);
    EXPECT_EQ(e.message.fallback, c.message);
    if (!c.paths.empty()) {
      EXPECT_EQ(codec::write_json(e.details.at("paths")), c.paths);
    }
    EXPECT_EQ(e.incident_id.has_value(), c.code == "internal_unexpected");
  }
  auto revision = revision_error_to_api({CheckpointError::FilesChanged{{"a"}}});
  EXPECT_EQ(revision.code, "revision_files_changed");
  EXPECT_EQ(revision.message.fallback, "这些路径在之后被改过：a");
  EXPECT_EQ(revision_error_to_api(CheckpointError::not_found("turn")).code, "revision_not_found");
}

TEST_F(ApiTest, AFolderOverTheSnapshotBudgetSaysSoAndEarlierSnapshotsStillRestore) {
  auto rules = SnapshotRules::defaults();
  rules.budget_bytes = 16;
  auto small = std::make_shared<CheckpointRouter>(tmp.path() / "small", db, rules);
  TimelineService lean(db, small);
  write("f", "first");
  auto first = must(lean.checkpoint_take({workspace.workspace_id, "first"}));
  ASSERT_TRUE(first.entry);
  write("f", "second");
  write("big", std::string(64, 'x'));

  auto over = lean.checkpoint_take({workspace.workspace_id, "over"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "checkpoint_budget_exceeded");
  EXPECT_FALSE(over.error().incident_id);
  EXPECT_NE(over.error().message.fallback.find("预算是 16 字节"), std::string::npos) << over.error().message.fallback;
  EXPECT_NE(over.error().message.fallback.find("checkpoint.budget_gb"), std::string::npos);

  auto restored = lean.checkpoint_restore({workspace.workspace_id, first.entry->checkpoint_id, true});
  ASSERT_TRUE(restored) << restored.error().message.fallback;
  EXPECT_EQ(read("f"), "first");
  EXPECT_FALSE(std::filesystem::exists(root() / "big"));
  // The snapshot taken before the restore is its way back.
  ASSERT_TRUE(restored->before_checkpoint_id);
  auto back = lean.checkpoint_restore({workspace.workspace_id, *restored->before_checkpoint_id, true});
  ASSERT_TRUE(back) << back.error().message.fallback;
  EXPECT_EQ(read("f"), "second");
  EXPECT_EQ(read("big"), std::string(64, 'x'));
}

TEST_F(ApiTest, ListClampsItsPageAndCountsTurnLevelRowsPerBranch) {
  for (int i = 0; i < 3; ++i) {
    write("f", std::to_string(i));
    must(timeline.checkpoint_take({workspace.workspace_id, "take " + std::to_string(i)}));
  }
  auto page = must(timeline.checkpoint_list({.workspace_id = workspace.workspace_id, .limit = 0}));
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].label, "take 2");
  EXPECT_EQ(page.entries[0].change_count, 1u);
  EXPECT_EQ(page.total, 3u);
  EXPECT_EQ(page.other_branches, 0u);
  EXPECT_FALSE(page.current_branch);
  EXPECT_TRUE(page.entries[0].on_current_branch);

  auto all = must(timeline.checkpoint_list({.workspace_id = workspace.workspace_id, .limit = 10000}));
  ASSERT_EQ(all.entries.size(), 3u);
  // The first checkpoint has no parent and keeps no count.
  EXPECT_FALSE(all.entries[2].change_count);

  // In a repository on a branch, rows without a branch still count for it.
  run("git -C '" + folder() + "' init -q -b main && git -C '" + folder() +
      "' -c user.name=t -c user.email=t@t commit -q --allow-empty -m x");
  write("f", "on main");
  must(timeline.checkpoint_take({workspace.workspace_id, std::nullopt}));
  auto on_main = must(timeline.checkpoint_list({.workspace_id = workspace.workspace_id}));
  EXPECT_EQ(on_main.current_branch, "main");
  EXPECT_EQ(on_main.total, 4u);
  EXPECT_EQ(on_main.entries[0].branch, "main");
  EXPECT_EQ(on_main.entries[0].head->size(), 7u);
}

TEST_F(ApiTest, UnknownWorkspaceAndBadIdsAreTheirOwnErrorsInOrder) {
  auto unknown = common::WorkspaceId::generate();
  auto missing = timeline.checkpoint_changes({unknown, "not an id", CheckpointDiffRef::previous});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "resource_not_found");
  EXPECT_EQ(codec::write_json(missing.error().details.at("id")), "\"workspace " + unknown.to_string() + "\"");

  auto bad = timeline.checkpoint_changes({workspace.workspace_id, "not an id", CheckpointDiffRef::previous});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "checkpoint_id_invalid");
  EXPECT_EQ(bad.error().message.fallback, "不是检查点 id：not an id");

  write("f", "1");
  auto first = must(timeline.checkpoint_take({workspace.workspace_id, std::nullopt}));
  // Echoed as sent, in any letter case that parses; no parent gives no changes and no diff.
  const std::string upper = common::ascii_upper(first.entry->checkpoint_id);
  auto changes = must(timeline.checkpoint_changes({workspace.workspace_id, upper, CheckpointDiffRef::previous}));
  EXPECT_EQ(changes.checkpoint_id, upper);
  EXPECT_EQ(changes.file_count, 0u);
  auto diff = must(timeline.checkpoint_diff({workspace.workspace_id, upper, "f", CheckpointDiffRef::previous}));
  EXPECT_FALSE(diff.unified);
  write("f", "2\n");
  auto live = must(timeline.checkpoint_diff({workspace.workspace_id, upper, "f", CheckpointDiffRef::live}));
  EXPECT_EQ(live.unified.value(), "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-1\n\\ No newline at end of file\n+2\n");
}

TEST_F(ApiTest, RestoresWaitForARunningTurnInTheWorkspaceOrSession) {
  write("f", "1");
  auto cp = must(timeline.checkpoint_take({workspace.workspace_id, std::nullopt}));
  const auto s = new_session();
  const auto turn = common::TurnId::generate();
  must(db->session_lock_acquire(s.session_id, turn, std::nullopt));
  auto busy = timeline.checkpoint_restore({workspace.workspace_id, cp.entry->checkpoint_id, false});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "checkpoint_session_busy");
  EXPECT_EQ(busy.error().message.fallback, "会话 " + s.session_id.to_string() + " 正在运行，恢复暂不可用");

  auto undo = revisions.undo({s.session_id, turn, false, false});
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().code, "session_busy");
  EXPECT_EQ(undo.error().message.fallback,
            "会话 " + s.session_id.to_string() + "（turn " + turn.to_string() + "） 已有正在运行的 turn");

  // Read operations go on; a turn without revisions has no changes and is not settled.
  auto changes = must(revisions.turn_changes(s.session_id, common::TurnId::generate()));
  EXPECT_TRUE(changes.files.empty());
  EXPECT_FALSE(changes.settled);
}

TEST_F(ApiTest, TurnChangesTellHowTheTurnChangedEachFile) {
  write("kept", "1");
  write("gone", "1");
  const auto s = new_session();
  const auto turn = common::TurnId::generate();
  TurnSnapshotHook hook(service());
  const TurnSnapshotIds ids{s.session_id, s.session_id, turn};
  EXPECT_TRUE(hook.snapshot_at(snapshot_point::TurnStart{}, ids));
  EXPECT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c1", "edit"}, ids));
  write("kept", "2");
  write("made", "new");
  std::filesystem::remove(root() / "gone");
  EXPECT_TRUE(hook.snapshot_at(snapshot_point::PostTool{"c1", "edit"}, ids));
  EXPECT_TRUE(hook.snapshot_at(snapshot_point::TurnEnd{}, ids));
  write("made", "changed after the turn");

  auto changes = must(revisions.turn_changes(s.session_id, turn));
  EXPECT_TRUE(changes.settled);
  EXPECT_EQ(codec::write_json(changes.files),
            R"([{"path":"gone","change":"removed"},{"path":"kept","change":"modified"},)"
            R"({"path":"made","change":"added","uncertain":true}])");
}

}  // namespace
}  // namespace vantro::checkpoint::api
