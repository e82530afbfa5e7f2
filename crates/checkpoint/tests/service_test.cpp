// The checkpoint service on a real state database: snapshot rows, restores written beneath the
// folder only, and undo, redo and file revert across turns.
#include "vantro/checkpoint/service.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <thread>

#include "fixture.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/sqlite_file_layer.hpp"

namespace vantro::checkpoint {
namespace {

using test_support::must;
namespace fs = std::filesystem;

class ServiceTest : public test_support::CheckpointTest {
 protected:
  ServiceTest() : svc(service()), hook(svc), session(new_session()) {}

  SnapshotOutcome take(std::optional<std::string> label = std::nullopt) {
    return must(svc->snapshot(SnapshotRequest{.label = label, .record = true, .trigger = store::Trigger::manual}));
  }

  // One turn: turn_start, then each edit framed by pre_tool and post_tool, then turn_end.
  common::TurnId turn(const std::function<void()>& edit) {
    const auto t = common::TurnId::generate();
    const TurnSnapshotIds ids{session.session_id, session.session_id, t};
    EXPECT_TRUE(hook.snapshot_at(snapshot_point::TurnStart{}, ids));
    EXPECT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c1", "edit"}, ids));
    edit();
    EXPECT_TRUE(hook.snapshot_at(snapshot_point::PostTool{"c1", "edit"}, ids));
    EXPECT_TRUE(hook.snapshot_at(snapshot_point::TurnEnd{}, ids));
    return t;
  }

  std::shared_ptr<CheckpointService> svc;
  TurnSnapshotHook hook;
  store::SessionRow session;
};

TEST_F(ServiceTest, RowsOnlyWhenChangedWithParentCountAndSkippedMetadata) {
  write("a", "1");
  auto first = take();
  ASSERT_TRUE(first.checkpoint);
  EXPECT_FALSE(first.checkpoint->parent_id);
  EXPECT_FALSE(first.checkpoint->change_count);
  EXPECT_FALSE(first.checkpoint->metadata);
  EXPECT_EQ(first.checkpoint->file_count, 1);

  auto same = take();
  EXPECT_TRUE(same.unchanged);
  EXPECT_FALSE(same.checkpoint);

  write("b", "2");
  write("node_modules/x", "y");
  auto next = take();
  ASSERT_TRUE(next.checkpoint);
  EXPECT_EQ(next.checkpoint->parent_id, first.checkpoint->checkpoint_id);
  EXPECT_EQ(next.checkpoint->change_count, 1);
  EXPECT_EQ(next.checkpoint->metadata.value(),
            R"({"skipped_files":[{"path":"node_modules","bytes":0,"files":1,"reason":"dependency_dir"}]})");

  // A session without a turn: no ids on the row, but the revision carries the session.
  write("c", "3");
  auto r = must(svc->snapshot(SnapshotRequest{.tool_call_id = "call",
                                              .record = true,
                                              .session_id = session.session_id,
                                              .trigger = store::Trigger::manual,
                                              .revision_kind = store::RevisionKind::turn_end}));
  ASSERT_TRUE(r.checkpoint && r.revision);
  EXPECT_FALSE(r.checkpoint->session_id);
  EXPECT_FALSE(r.checkpoint->tool_call_id);  // a call id without a tool name is stored as neither
  EXPECT_EQ(r.revision->session_id, session.session_id);
}

// A stored row names the user's checkout as it is when the row is written, not as it was at an
// unchanged snapshot before.
TEST_F(ServiceTest, RowsNameTheUsersCheckoutOfTheirOwnTime) {
  const std::string user_git = "git -C '" + folder() + "' -c user.name=t -c user.email=t@t ";
  write(".gitignore", "*.log\n");
  test_support::run(user_git + "init -q -b main && " + user_git + "add .gitignore && " + user_git + "commit -q -m one");
  const std::string head = test_support::run(user_git + "rev-parse HEAD").substr(0, 40);
  if (head.size() != 40) GTEST_SKIP() << "no git program";
  auto first = take();
  ASSERT_TRUE(first.checkpoint);
  EXPECT_EQ(first.checkpoint->user_branch, "main");
  EXPECT_EQ(first.checkpoint->user_head, head);

  test_support::run(user_git + "checkout -q -b side");
  EXPECT_TRUE(take().unchanged);
  write("a", "1");
  auto changed = take();
  ASSERT_TRUE(changed.checkpoint);
  EXPECT_EQ(changed.checkpoint->user_branch, "side");
  EXPECT_EQ(changed.checkpoint->user_head, head);
}

// What a command changes inside a repository of its own within the folder, and a rewrite of the same
// size right after a snapshot, are both in the next snapshot and undone by a restore.
TEST_F(ServiceTest, ChangesInANestedRepositoryAndSameSizeRewritesAreSnapshotted) {
  const std::string git = "git -C '" + folder() + "/nested' -c user.name=t -c user.email=t@t ";
  fs::create_directories(root() / "nested");
  write("nested/a.txt", "one\n");
  test_support::run(git + "init -q -b main && " + git + "add a.txt && " + git + "commit -q -m one");
  if (!fs::exists(root() / "nested/.git/HEAD")) GTEST_SKIP() << "no git program";
  write("t.txt", "aaaa");
  auto first = take();
  ASSERT_TRUE(first.checkpoint);

  write("nested/a.txt", "two\n");
  ASSERT_TRUE(take().checkpoint) << "a change in the nested repository was not seen";
  write("t.txt", "bbbb");
  ASSERT_TRUE(take().checkpoint) << "a rewrite of the same size was not seen";

  (void)must(svc->restore(first.checkpoint->checkpoint_id, /*delete_added=*/true));
  EXPECT_EQ(read("nested/a.txt"), "one\n");
  EXPECT_EQ(read("t.txt"), "aaaa");
  EXPECT_TRUE(fs::exists(root() / "nested/.git/HEAD"));
}

TEST_F(ServiceTest, RestoreBringsBackContentModesAndLinksAndKeepsTheWayBack) {
  write("keep.txt", "old\n");
  write("run.sh", "#!/bin/sh\n");
  fs::permissions(root() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("keep.txt", root() / "link");
  auto cp = take();
  ASSERT_TRUE(cp.checkpoint);

  write("keep.txt", "new\n");
  fs::permissions(root() / "run.sh", fs::perms::owner_exec, fs::perm_options::remove);
  fs::remove(root() / "link");
  write("link", "now a file");
  write("added.txt", "x");

  auto kept = must(svc->restore(cp.checkpoint->checkpoint_id, /*delete_added=*/false));
  EXPECT_EQ(kept.written, (std::vector<std::string>{"keep.txt", "link", "run.sh"}));
  EXPECT_EQ(kept.kept, (std::vector<std::string>{"added.txt"}));
  ASSERT_TRUE(kept.before_checkpoint_id && kept.after_checkpoint_id);
  EXPECT_EQ(read("keep.txt"), "old\n");
  EXPECT_TRUE(fs::is_symlink(root() / "link"));
  EXPECT_EQ(fs::read_symlink(root() / "link"), "keep.txt");
  EXPECT_NE(fs::status(root() / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);

  auto removed = must(svc->restore(cp.checkpoint->checkpoint_id, /*delete_added=*/true));
  EXPECT_EQ(removed.deleted, (std::vector<std::string>{"added.txt"}));
  EXPECT_FALSE(fs::exists(root() / "added.txt"));

  // The pre_restore checkpoint is the way back to what the user had.
  must(svc->restore(*kept.before_checkpoint_id, true));
  EXPECT_EQ(read("keep.txt"), "new\n");
  EXPECT_EQ(read("added.txt"), "x");

  // The newest checkpoint on an unchanged folder: nothing written, no rows.
  auto rows = must(db->checkpoint_list(
      store::CheckpointQuery{.workspace_id = workspace.workspace_id, .target_dir = folder(), .limit = 1}));
  auto noop = must(svc->restore(rows.front().checkpoint_id, false));
  EXPECT_TRUE(noop.written.empty() && noop.deleted.empty());
  EXPECT_FALSE(noop.before_checkpoint_id || noop.after_checkpoint_id);
}

// A restored file takes the program's umask, read without being set: setting it for a moment would give files
// and commands other threads start meanwhile a mask of 0.
TEST_F(ServiceTest, RestoredFilesTakeTheUmaskAndLeaveItAsItWas) {
  write("keep.txt", "old\n");
  write("run.sh", "#!/bin/sh\n");
  fs::permissions(root() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  auto cp = take();
  ASSERT_TRUE(cp.checkpoint);
  write("keep.txt", "new\n");
  fs::remove(root() / "run.sh");

  const mode_t before = ::umask(027);
  auto restored = svc->restore(cp.checkpoint->checkpoint_id, /*delete_added=*/false);
  const mode_t during = ::umask(before);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(during, 027);
  EXPECT_EQ(fs::status(root() / "keep.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(root() / "run.sh").permissions(), fs::perms(0750));
}

TEST_F(ServiceTest, RestoreNeverWritesThroughALinkPlantedOnTheWay) {
  write("d/x", "inside");
  auto cp = take();
  const auto outside = tmp.path() / "outside";
  fs::create_directories(outside);
  fs::remove_all(root() / "d");
  fs::create_directory_symlink(outside, root() / "d");

  auto r = svc->restore(cp.checkpoint->checkpoint_id, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<CheckpointError::Io>());
  EXPECT_TRUE(r.error().message().starts_with((root() / "d").string() + "：")) << r.error().message();
  EXPECT_TRUE(fs::is_empty(outside));
  // The pre_restore snapshot was taken before the failed write.
  auto rows =
      must(db->checkpoint_list(store::CheckpointQuery{.workspace_id = workspace.workspace_id, .target_dir = folder()}));
  EXPECT_EQ(rows.front().trigger, store::Trigger::pre_restore);

  // Removal through the link is refused too.
  fs::remove(root() / "d");
  fs::create_directory_symlink(outside, root() / "d");
  std::ofstream(outside / "y") << "victim";
  RestoreResult result;
  svc->remove_extra("d/y", true, result);
  EXPECT_EQ(result.delete_failed, (std::vector<std::string>{"d/y"}));
  EXPECT_TRUE(fs::exists(outside / "y"));
}

TEST_F(ServiceTest, RestoreKeepsFilesThePreRestoreSnapshotLeftOut) {
  write("x.log", "v1");
  auto cp = take();
  const auto t = turn([&] { write("x.log", "v2"); });
  // Ignored from now on: no snapshot can hold what the user writes there next.
  write(".gitignore", "*.log\n");
  write("x.log", "precious");

  auto whole = must(svc->restore(cp.checkpoint->checkpoint_id, /*delete_added=*/false));
  EXPECT_EQ(whole.kept, (std::vector<std::string>{"x.log", ".gitignore"}));
  EXPECT_EQ(read("x.log"), "precious");
  auto one = must(svc->restore_file(cp.checkpoint->checkpoint_id, "x.log"));
  EXPECT_EQ(one.kept, (std::vector<std::string>{"x.log"}));
  EXPECT_EQ(read("x.log"), "precious");
  auto undone = must(svc->undo(session.session_id, t, false, /*force=*/true));
  EXPECT_EQ(undone.kept, (std::vector<std::string>{"x.log"}));
  EXPECT_EQ(read("x.log"), "precious");
}

TEST_F(ServiceTest, RestoreMakesTheFolderWhereTheUserLeftAFile) {
  write("a/x", "inside");
  auto cp = take();
  fs::remove_all(root() / "a");
  write("a", "a file now");

  auto r = must(svc->restore(cp.checkpoint->checkpoint_id, /*delete_added=*/false));
  EXPECT_EQ(r.written, (std::vector<std::string>{"a/x"}));
  EXPECT_EQ(r.deleted, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(r.kept.empty());
  EXPECT_EQ(read("a/x"), "inside");
  // And back: the folder goes where the file must stand.
  write("a/b/y", "more");
  auto back = must(svc->restore(*r.before_checkpoint_id, /*delete_added=*/false));
  EXPECT_EQ(back.deleted, (std::vector<std::string>{"a/b/y", "a/x"}));
  EXPECT_EQ(read("a"), "a file now");
}

// What restore clears, the other writing operations clear too: a captured file standing where a folder
// must be made, and the captured files of a folder standing where a file must be written.
TEST_F(ServiceTest, EveryRestoreClearsAFileOrFolderInTheWay) {
  write("a/x", "inside");
  auto cp = take();
  fs::remove_all(root() / "a");
  write("a", "a file now");
  auto one = must(svc->restore_file(cp.checkpoint->checkpoint_id, "a/x"));
  EXPECT_EQ(one.written, (std::vector<std::string>{"a/x"}));
  EXPECT_EQ(one.deleted, (std::vector<std::string>{"a"}));
  EXPECT_EQ(read("a/x"), "inside");
  write("a/b/y", "more");
  auto back = must(svc->restore_file(*one.before_checkpoint_id, "a"));
  EXPECT_EQ(back.deleted, (std::vector<std::string>{"a/b/y", "a/x"}));
  EXPECT_EQ(read("a"), "a file now");

  // A turn that swaps the folder d for a file d, undone, redone and reverted with added files kept.
  write("d/f", "v0");
  const auto t = turn([&] {
    fs::remove_all(root() / "d");
    write("d", "now a file");
  });
  auto undone = must(svc->undo(session.session_id, t, /*delete_added=*/false, /*force=*/false));
  EXPECT_EQ(undone.written, (std::vector<std::string>{"d/f"}));
  EXPECT_EQ(undone.deleted, (std::vector<std::string>{"d"}));
  EXPECT_TRUE(undone.kept.empty());
  EXPECT_EQ(read("d/f"), "v0");
  auto redone = must(svc->redo(session.session_id, /*delete_added=*/false, /*force=*/false));
  EXPECT_EQ(redone.written, (std::vector<std::string>{"d"}));
  EXPECT_EQ(redone.deleted, (std::vector<std::string>{"d/f"}));
  EXPECT_EQ(read("d"), "now a file");
  auto reverted = must(svc->revert_file(session.session_id, t, "d/f", /*force=*/false));
  EXPECT_EQ(reverted.restore.written, (std::vector<std::string>{"d/f"}));
  EXPECT_EQ(reverted.restore.deleted, (std::vector<std::string>{"d"}));
  EXPECT_EQ(read("d/f"), "v0");
}

// Two restores of one folder at once, through two services of it: each runs whole, so the tree its restore
// snapshot records is the checkpoint it restored, never a mixture of the two.
TEST_F(ServiceTest, RestoresOfOneFolderDoNotInterleave) {
  constexpr int kFiles = 40;
  auto fill = [&](const std::string& text) {
    for (int i = 0; i < kFiles; ++i) write("f" + std::to_string(i), text);
    return take().checkpoint.value();
  };
  const store::CheckpointRow rows[] = {fill("one"), fill("two")};
  auto other = std::make_shared<CheckpointService>(
      folder(), db, must(SnapshotWalker::open(shadow(), folder(), rules())), workspace.workspace_id);
  std::vector<std::optional<common::CheckpointId>> after[2];
  std::vector<std::jthread> threads;
  for (int k = 0; k < 2; ++k)
    threads.emplace_back([&, k] {
      auto& service = k == 0 ? *svc : *other;
      for (int i = 0; i < 8; ++i)
        after[k].push_back(must(service.restore(rows[(i + k) % 2].checkpoint_id, false)).after_checkpoint_id);
    });
  threads.clear();
  for (int k = 0; k < 2; ++k)
    for (std::size_t i = 0; i < after[k].size(); ++i) {
      if (!after[k][i]) continue;
      auto row = must(svc->load_checkpoint(*after[k][i]));
      EXPECT_EQ(row.tree_hash, rows[(i + k) % 2].tree_hash) << k << " " << i;
    }
}

// A restore killed while it writes leaves its temporary file; the next operation's walk removes it, and
// the temporary link of a link write killed between making and renaming it once it is old.
TEST_F(ServiceTest, ARestoreKilledMidWriteLeavesNothingBehindTheNext) {
  const std::string big(8 << 20, 'b');
  write("big.bin", big);
  auto cp = take();
  write("big.bin", "small");
  vantro::testing::run_in_processes(1, [&](int) {
    auto own_db = std::make_shared<state::StateDb>(must(store::open_state_db(tmp.path() / "state.db")));
    auto own = must(CheckpointRouter(tmp.path(), own_db, rules()).service_for(workspace.workspace_id, root()));
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{4 << 20, 4 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)own->restore(cp.checkpoint->checkpoint_id, false);
    return std::string("not killed");
  });
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root()))
      if (common::is_atomic_temp_name(e.path().filename().string())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_EQ(leftovers().size(), 1u);
  EXPECT_TRUE(leftovers().front().starts_with(".big.bin.vantro-tmp-"));
  const std::string stale = ".link.vantro-tmp-Stale0", live = ".link.vantro-tmp-Live00";
  for (const auto& name : {stale, live}) fs::create_symlink("big.bin", root() / name);
  const timespec ten_minutes_ago[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / stale).c_str(), ten_minutes_ago, AT_SYMLINK_NOFOLLOW), 0);

  must(svc->restore(cp.checkpoint->checkpoint_id, false));
  EXPECT_EQ(leftovers(), (std::vector<std::string>{live}));
  EXPECT_EQ(read("big.bin"), big);
}

TEST_F(ServiceTest, RestoreFilePathGuard) {
  write("a/b", "1");
  auto cp = take();
  const std::string guard = "检查点路径必须是工作区内的相对路径：";
  const std::string absent = " 在这个检查点和当前工作区里都不存在";
  const std::pair<std::string, std::string> cases[] = {
      {"../x", guard + "../x"},
      {"/x", guard + "/x"},
      {"C:\\x", guard + "C:\\x"},
      {"C:x", guard + "C:x"},
      {"\\\\server\\share\\x", guard + "\\\\server\\share\\x"},
      {"./x", guard + "./x"},
      {".", guard + "."},
      {"", guard},
      {"a//b", "a//b" + absent},
      {"a/./b", "a/./b" + absent},
      {"a\\b", "a\\b" + absent},
      {"a", "a" + absent},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    auto r = svc->restore_file(cp.checkpoint->checkpoint_id, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), text);
  }
  write("a/b", "2");
  auto ok = must(svc->restore_file(cp.checkpoint->checkpoint_id, "a/b"));
  EXPECT_EQ(ok.written, (std::vector<std::string>{"a/b"}));
  EXPECT_EQ(read("a/b"), "1");
}

TEST_F(ServiceTest, UndoRedoAndRevertAcrossThreeTurns) {
  write("f", "v0");
  const auto t1 = turn([&] { write("f", "v1"); });
  const auto t2 = turn([&] { write("g", "new"); });
  const auto t3 = turn([&] { write("f", "v3"); });

  EXPECT_EQ(must(svc->undo_state(session.session_id)).undoable_turn, t3);
  must(svc->undo(session.session_id, t3, false, false));
  EXPECT_EQ(read("f"), "v1");
  auto state = must(svc->undo_state(session.session_id));
  EXPECT_EQ(state.undoable_turn, t2);
  EXPECT_TRUE(state.can_redo);
  EXPECT_EQ(state.undone_turns, std::vector<common::TurnId>{t3});

  must(svc->redo(session.session_id, false, false));
  EXPECT_EQ(read("f"), "v3");
  state = must(svc->undo_state(session.session_id));
  EXPECT_EQ(state.undoable_turn, t3);
  EXPECT_FALSE(state.can_redo);
  EXPECT_TRUE(state.undone_turns.empty());
  auto again = svc->redo(session.session_id, false, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "最后一步不是撤销，没有可重做的东西");

  // A file edited after the turn blocks its undo unless forced.
  write("f", "edited later");
  auto blocked = svc->undo(session.session_id, t1, false, false);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "这些路径在之后被改过：f");
  must(svc->undo(session.session_id, t1, false, /*force=*/true));
  EXPECT_EQ(read("f"), "v0");

  // New work after an undo ends the pending redo.
  turn([&] { write("h", "other"); });
  EXPECT_FALSE(must(svc->undo_state(session.session_id)).can_redo);
  EXPECT_FALSE(svc->redo(session.session_id, false, false));

  // Reverting a file the turn created deletes it.
  auto reverted = must(svc->revert_file(session.session_id, t2, "g", false));
  EXPECT_FALSE(reverted.existed_before);
  EXPECT_FALSE(fs::exists(root() / "g"));
  auto untouched = svc->revert_file(session.session_id, t2, "f", false);
  ASSERT_FALSE(untouched);
  EXPECT_EQ(untouched.error().message(), "turn " + t2.to_string() + " 没有改过 f，没什么可恢复的");
}

TEST_F(ServiceTest, RedoInASessionThatNeverUndidIsRefused) {
  turn([&] { write("x", "1"); });
  auto r = svc->redo(session.session_id, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "还没有撤销过，没有可重做的东西");
}

TEST_F(ServiceTest, TurnFileStatesKnowWhatChangedSince) {
  write("existed", "before");
  const auto t = turn([&] {
    write("created", "c");
    write("existed", "after");
    write("reverted", "r1");
  });
  fs::remove(root() / "created");  // made then removed again: not changed since
  fs::remove(root() / "existed");  // existed on both sides, now gone: changed since
  auto states = must(svc->turn_file_states(t));
  ASSERT_EQ(states.size(), 3u);
  EXPECT_FALSE(states.at("created").changed_since);
  EXPECT_TRUE(states.at("existed").changed_since);
  EXPECT_FALSE(states.at("reverted").changed_since);
  auto none = svc->turn_file_states(common::TurnId::generate());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is<CheckpointError::NotFound>());
}

// A tool call's two snapshots: the one before it keeps its revision in hand and the one after stores both.
class ToolCallSnapshotTest : public test_support::CheckpointTest {
 protected:
  ToolCallSnapshotTest() : ToolCallSnapshotTest(std::make_shared<common::ManualClock>()) {}
  explicit ToolCallSnapshotTest(std::shared_ptr<common::ManualClock> c)
      : CheckpointTest(c),
        clock(std::move(c)),
        svc(service()),
        hook(svc),
        session(new_session()),
        ids{session.session_id, session.session_id, common::TurnId::generate()} {}

  std::vector<store::RevisionRow> turn_rows() {
    return must(db->with([&](auto& conn, auto& k) { return store::RevisionStore(conn, k).list_turn(ids.turn_id); }));
  }
  static std::vector<std::string> calls(const std::vector<store::RevisionRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(std::string(store::kRevisionKindTexts[static_cast<std::size_t>(r.kind)]) + ":" +
                    r.tool_call_id.value_or("-"));
    return out;
  }

  std::shared_ptr<common::ManualClock> clock;
  std::shared_ptr<CheckpointService> svc;
  TurnSnapshotHook hook;
  store::SessionRow session;
  TurnSnapshotIds ids;
};

TEST_F(ToolCallSnapshotTest, TheRowsOfACallAreStoredInOrderWithTheirParentsAndTimes) {
  write("a", "1");
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnStart{}, ids));
  clock->advance(std::chrono::seconds(1));
  const auto before = clock->now();
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c1", "edit"}, ids));
  clock->advance(std::chrono::seconds(1));
  write("a", "2");
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::PostTool{"c1", "edit"}, ids));

  const auto rows = turn_rows();
  ASSERT_EQ(calls(rows), (std::vector<std::string>{"turn_start:-", "pre_tool:c1", "post_tool:c1"}));
  EXPECT_EQ(rows[1].tree_hash, rows[0].tree_hash);
  EXPECT_NE(rows[2].tree_hash, rows[1].tree_hash);
  EXPECT_EQ(rows[1].parent_revision_id, rows[0].revision_id);
  EXPECT_EQ(rows[2].parent_revision_id, rows[1].revision_id);
  EXPECT_EQ(rows[1].tool_name, "edit");
  EXPECT_EQ(rows[1].created_at, before);
  EXPECT_EQ(rows[2].created_at, clock->now());
  // The rows read as a turn's changes as before: undo brings the file back.
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnEnd{}, ids));
  must(svc->undo(session.session_id, ids.turn_id, false, false));
  EXPECT_EQ(read("a"), "1");
}

// The snapshot after a call may be walked on one thread and stored on another later: its rows hold the tree of the
// walk, not of the folder when they are stored, and a walk that failed still stores the held revision.
TEST_F(ToolCallSnapshotTest, AWalkStoredLaterHoldsTheTreeItWalked) {
  write("a", "1");
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnStart{}, ids));
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c1", "edit"}, ids));
  write("a", "2");
  auto walked = hook.walk();
  ASSERT_TRUE(walked) << walked.error();
  write("a", "3");
  ASSERT_TRUE(hook.store_at(snapshot_point::PostTool{"c1", "edit"}, ids, std::move(walked)));
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c2", "edit"}, ids));
  ASSERT_FALSE(hook.store_at(snapshot_point::PostTool{"c2", "edit"}, ids, std::unexpected("gone")));

  const auto rows = turn_rows();
  ASSERT_EQ(calls(rows), (std::vector<std::string>{"turn_start:-", "pre_tool:c1", "post_tool:c1", "pre_tool:c2"}));
  EXPECT_NE(rows[2].tree_hash, rows[1].tree_hash);
  // The change after the walk is the one the next call's snapshot before it catches: undo names it.
  EXPECT_NE(rows[3].tree_hash, rows[2].tree_hash);
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnEnd{}, ids));
  EXPECT_FALSE(svc->undo(session.session_id, ids.turn_id, false, false));
  must(svc->undo(session.session_id, ids.turn_id, false, true));
  EXPECT_EQ(read("a"), "1");
}

// A revision in hand is stored by whatever comes next: a reader of revisions, the snapshot after a tool whose
// walk fails, or the end of the service.
TEST_F(ToolCallSnapshotTest, AHeldRevisionIsNeverLost) {
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnStart{}, ids));
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c1", "edit"}, ids));
  EXPECT_FALSE(must(svc->undo_state(session.session_id)).can_redo);
  EXPECT_EQ(calls(turn_rows()), (std::vector<std::string>{"turn_start:-", "pre_tool:c1"}));

  ASSERT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c2", "edit"}, ids));
  fs::rename(root(), tmp.path() / "away");
  EXPECT_FALSE(hook.snapshot_at(snapshot_point::PostTool{"c2", "edit"}, ids));
  fs::rename(tmp.path() / "away", root());
  EXPECT_EQ(calls(turn_rows()), (std::vector<std::string>{"turn_start:-", "pre_tool:c1", "pre_tool:c2"}));

  auto other = std::make_shared<CheckpointRouter>(tmp.path() / "other", db, rules());
  auto held = std::make_unique<TurnSnapshotHook>(must(other->service_for(workspace.workspace_id, root())));
  ASSERT_TRUE(held->snapshot_at(snapshot_point::PreTool{"c3", "edit"}, ids));
  held.reset();
  other.reset();
  EXPECT_EQ(calls(turn_rows()),
            (std::vector<std::string>{"turn_start:-", "pre_tool:c1", "pre_tool:c2", "pre_tool:c3"}));
}

// A process killed while a tool runs loses only that call's held revision: the turn's earlier calls stay undoable.
TEST_F(ToolCallSnapshotTest, AProcessKilledMidCallLeavesTheEarlierCallsUndoable) {
  write("a", "1");
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnStart{}, ids));
  vantro::testing::run_in_processes(1, [&](int) {
    auto own_db = std::make_shared<state::StateDb>(must(store::open_state_db(tmp.path() / "state.db")));
    CheckpointRouter own_router(tmp.path(), own_db, rules());
    const TurnSnapshotHook own(must(own_router.service_for(workspace.workspace_id, root())));
    (void)own.snapshot_at(snapshot_point::PreTool{"c1", "edit"}, ids);
    write("a", "2");
    (void)own.snapshot_at(snapshot_point::PostTool{"c1", "edit"}, ids);
    (void)own.snapshot_at(snapshot_point::PreTool{"c2", "edit"}, ids);
    write("a", "3");
    ::kill(::getpid(), SIGKILL);
    return std::string("not killed");
  });
  EXPECT_EQ(calls(turn_rows()), (std::vector<std::string>{"turn_start:-", "pre_tool:c1", "post_tool:c1"}));
  must(svc->undo(session.session_id, ids.turn_id, false, /*force=*/true));
  EXPECT_EQ(read("a"), "1");
}

std::atomic<bool> failing_log_writes{false};
int failing_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  if (failing_log_writes && vantro::testing::layer_file(f).is_log()) return SQLITE_IOERR_WRITE;
  return vantro::testing::layer_write(f, in, n, at);
}
constexpr sqlite3_io_methods failing_methods = vantro::testing::layer_methods({.write = failing_write});

// The layer is a base so that it is in place before the fixture opens the database.
class FailingCommitTest : private vantro::testing::SqliteFileLayer, public ToolCallSnapshotTest {
 protected:
  FailingCommitTest() : SqliteFileLayer("failing_log_writes", failing_methods) {}
  ~FailingCommitTest() override { failing_log_writes = false; }

  // A turn's snapshot before call c1, then the commit of the one after it fails.
  void fail_the_post_tool_commit_of_c1() {
    ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnStart{}, ids));
    ASSERT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c1", "edit"}, ids));
    failing_log_writes = true;
    EXPECT_FALSE(hook.snapshot_at(snapshot_point::PostTool{"c1", "edit"}, ids));
    failing_log_writes = false;
  }
};

// A commit that fails keeps the revision it held for the next write, and the failure is told.
TEST_F(FailingCommitTest, AHeldRevisionOutlivesAFailedCommit) {
  fail_the_post_tool_commit_of_c1();
  EXPECT_EQ(calls(turn_rows()), (std::vector<std::string>{"turn_start:-"}));
  ASSERT_TRUE(hook.snapshot_at(snapshot_point::TurnEnd{}, ids));
  EXPECT_EQ(calls(turn_rows()), (std::vector<std::string>{"turn_start:-", "pre_tool:c1", "turn_end:-"}));
}

// A revision held for a session that is gone by the time it could be stored (its turn over, the session deleted)
// is dropped: it must not stop every later write in the folder.
TEST_F(FailingCommitTest, AHeldRevisionOfADeletedSessionStopsNoLaterWrite) {
  fail_the_post_tool_commit_of_c1();
  must(db->with([&](auto& conn, auto& k) { return store::SessionStore(conn, k).remove(session.session_id); }));

  const store::SessionRow next = new_session();
  const TurnSnapshotIds next_ids{next.session_id, next.session_id, common::TurnId::generate()};
  EXPECT_TRUE(hook.snapshot_at(snapshot_point::TurnStart{}, next_ids));
  write("a", "2");
  EXPECT_TRUE(hook.snapshot_at(snapshot_point::PreTool{"c2", "edit"}, next_ids));
  EXPECT_TRUE(hook.snapshot_at(snapshot_point::PostTool{"c2", "edit"}, next_ids));
  EXPECT_TRUE(svc->undo_state(next.session_id));
}

}  // namespace
}  // namespace vantro::checkpoint
