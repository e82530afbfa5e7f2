// The agent loop's interfaces over the engine's permission policy, hooks and interaction registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantro/checkpoint/router.hpp"
#include "vantro/engine/loop_wiring.hpp"
#include "vantro/permissions/hook_runner.hpp"
#include "vantro/permissions/interactions.hpp"
#include "vantro/permissions/permission.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/open.hpp"
#include "vantro/store/revision.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

class ScriptedPolicy final : public permissions::PermissionPolicy {
 public:
  permissions::PermissionOutcome decide(const permissions::PolicyRequest& request, std::stop_token) override {
    seen.push_back(request);
    return next;
  }
  void remember(const permissions::PolicyRequest& request, transcript::GrantScope scope) override {
    remembered.emplace_back(request.tool, scope);
  }
  permissions::PermissionOutcome next = permissions::outcome::Allow{};
  std::vector<permissions::PolicyRequest> seen;
  std::vector<std::pair<std::string, transcript::GrantScope>> remembered;
};

TEST(LoopWiring, PolicyOutcomesAndEffectsCrossOver) {
  auto policy = std::make_shared<ScriptedPolicy>();
  LoopPolicy loop(policy);
  agent::PolicyRequest request{
      .tool_name = "read_file", .tool_source = "builtin", .args = "{}", .cwd = "/ws", .run_cwd = "/ws/sub"};
  EXPECT_TRUE(std::holds_alternative<agent::policy_verdict::Allow>(loop.evaluate(request, {})));
  EXPECT_EQ(policy->seen.back().risk, permissions::PolicyRisk::Read);
  EXPECT_EQ(policy->seen.back().workspace, "/ws");
  EXPECT_EQ(policy->seen.back().cwd, "/ws/sub");

  // A server's own claim to be read-only is not taken.
  request.tool_source = "mcp";
  policy->next = permissions::outcome::Deny{"no"};
  auto denied = loop.evaluate(request, {});
  ASSERT_TRUE(std::holds_alternative<agent::policy_verdict::Deny>(denied));
  EXPECT_EQ(std::get<agent::policy_verdict::Deny>(denied).reason, "no");
  EXPECT_EQ(policy->seen.back().risk, permissions::PolicyRisk::High);

  transcript::interaction_body::Permission permission;
  permission.tool = "shell";
  transcript::InteractionBody body{permission};
  policy->next = permissions::outcome::Ask{body};
  auto asked = loop.evaluate(request, {});
  ASSERT_TRUE(std::holds_alternative<agent::policy_verdict::Ask>(asked));
  EXPECT_EQ(std::get<agent::policy_verdict::Ask>(asked).body, body);

  loop.grant(request, transcript::GrantScope::Session);
  ASSERT_EQ(policy->remembered.size(), 1u);
  EXPECT_EQ(policy->remembered[0].second, transcript::GrantScope::Session);
}

// A decision that waits is finished by its wait: the policy is not asked a second time.
TEST(LoopWiring, ACallThatWaitsIsDecidedOnce) {
  auto policy = std::make_shared<ScriptedPolicy>();
  policy->next = permissions::outcome::Deny{"after review"};
  LoopPolicy loop(policy);
  agent::PolicyRequest request{
      .tool_name = "shell", .tool_source = "builtin", .args = "{}", .cwd = "/ws", .run_cwd = "/ws"};
  agent::FirstVerdict first = loop.evaluate_at_once(request);
  ASSERT_TRUE(std::holds_alternative<agent::PendingVerdict>(first));
  EXPECT_TRUE(policy->seen.empty());
  auto verdict = std::get<agent::PendingVerdict>(first)({});
  ASSERT_TRUE(std::holds_alternative<agent::policy_verdict::Deny>(verdict));
  EXPECT_EQ(std::get<agent::policy_verdict::Deny>(verdict).reason, "after review");
  EXPECT_EQ(policy->seen.size(), 1u);
}

class ScriptedHooks final : public permissions::HookRunner {
 public:
  permissions::HookOutcome run(const permissions::HookInput& input, std::stop_token) override {
    seen = input;
    permissions::HookOutcome out;
    out.decision = permissions::HookDecision{permissions::HookDecision::Kind::Deny, "blocked by policy"};
    out.contexts = {"ctx"};
    out.failures = {"hook 2 failed"};
    out.input = codec::JsonDocument(std::string("changed"));
    return out;
  }
  permissions::HookInput seen;
};

TEST(LoopWiring, HookCallsAndOutcomesCrossOver) {
  auto runner = std::make_shared<ScriptedHooks>();
  LoopHooks loop(runner);
  agent::HookCall call{.event = agent::HookEvent::PermissionDenied,
                       .session_id = "s",
                       .project_dir = "/ws",
                       .payload = codec::JsonDocument(std::string("p")),
                       .match = {{"tool", "shell"}}};
  agent::HookOutcome out = loop.run(call, {});
  EXPECT_EQ(runner->seen.event, permissions::HookEvent::PermissionDenied);
  EXPECT_EQ(runner->seen.cwd, "/ws");
  EXPECT_EQ(runner->seen.match_fields.at("tool"), "shell");
  EXPECT_EQ(out.decision, agent::HookDecision::Deny);
  EXPECT_EQ(out.reason, "blocked by policy");
  EXPECT_EQ(out.contexts, std::vector<std::string>{"ctx"});
  EXPECT_EQ(out.failures, std::vector<std::string>{"hook 2 failed"});
  ASSERT_TRUE(out.modified_input.has_value());
}

TEST(LoopWiring, AQuestionWaitsForItsAnswerThroughTheRegistry) {
  auto registry = std::make_shared<permissions::InteractionRegistry>([](const permissions::InteractionNotice&) {});
  LoopInteractions loop(registry);
  const auto session = common::SessionId::generate();
  agent::InteractionRequest ask{
      .interaction_id = "i-1", .body = {}, .session_id = session, .turn_id = common::TurnId::generate()};
  std::thread answerer([&] {
    while (registry->pending(session).empty()) std::this_thread::yield();
    EXPECT_TRUE(
        registry->answer(session, "i-1", transcript::InteractionDecision{transcript::interaction_decision::Deny{}}));
  });
  auto decision = loop.request(ask, {}, {});
  answerer.join();
  VANTRO_ASSERT_OK(decision);
  EXPECT_TRUE(std::holds_alternative<transcript::interaction_decision::Deny>(*decision));
}

}  // namespace
}  // namespace vantro::engine

namespace vantro::engine {
namespace {

// The order in which steps on several threads happened.
struct StepLog {
  std::mutex mutex;
  std::vector<std::string> log;
  void note(std::string what) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(what));
  }
};

// The turn-start snapshot, with the repository's opening, runs beside the turn; the next snapshot, and a tool that
// takes none, wait for it.
TEST(LoopWiring, TheTurnStartSnapshotRunsBesideAndTheNextOneWaitsForIt) {
  const std::vector<std::pair<std::string, std::function<void(LoopCheckpoints&)>>> nexts = {
      {"call's taken",
       [](LoopCheckpoints& c) {
         VANTRO_ASSERT_OK(c.take({agent::CheckpointOccasion::PreTool, "c1", "shell"}, {}));
       }},
      {"settled", [](LoopCheckpoints& c) { c.settle(); }},
  };
  for (const auto& [next_name, next] : nexts) {
    SCOPED_TRACE(next_name);
    StepLog steps;
    auto note = [&](std::string what) { steps.note(std::move(what)); };
    std::promise<void> release;
    int opened = 0;
    LoopCheckpoints checkpoints([&, released = release.get_future().share()] {
      ++opened;
      // Bounded only so that a snapshot taken inline fails the test instead of hanging it.
      released.wait_for(std::chrono::seconds(30));
      note("opened");
      return std::shared_ptr<const checkpoint::TurnSnapshotHook>();
    });
    VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::TurnStart}, {}));
    note("turn start taken");
    std::thread after([&, name = next_name, &step = next] {
      step(checkpoints);
      note(name);
    });
    release.set_value();
    after.join();
    EXPECT_EQ(steps.log, (std::vector<std::string>{"turn start taken", "opened", next_name}));
    EXPECT_EQ(opened, 1);
  }
}

// The first request goes out while the turn's first snapshot is still taken: storing what was walked behind the
// turn does not wait for that one.
TEST(LoopWiring, StoringWhatWasWalkedBehindDoesNotWaitForTheTurnStartSnapshot) {
  StepLog steps;
  std::promise<void> release;
  LoopCheckpoints checkpoints([&, released = release.get_future().share()] {
    // Bounded only so that a wait for it fails the test instead of hanging it.
    released.wait_for(std::chrono::seconds(30));
    steps.note("opened");
    return std::shared_ptr<const checkpoint::TurnSnapshotHook>();
  });
  VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::TurnStart}, {}));
  checkpoints.store_behind();
  steps.note("stored behind");
  release.set_value();
  checkpoints.settle();
  EXPECT_EQ(steps.log, (std::vector<std::string>{"stored behind", "opened"}));
}

// A snapshot after a call, asked for behind the turn, returns at once; the next snapshot, a settle and the hook's
// end wait until it is taken.
TEST(LoopWiring, ASnapshotTakenBehindReturnsAtOnceAndWhatComesNextWaitsForIt) {
  const agent::CheckpointTrigger after{agent::CheckpointOccasion::PostTool, "c1", "shell", true};
  using Step = std::function<void(std::unique_ptr<LoopCheckpoints>&)>;
  const std::vector<std::pair<std::string, Step>> nexts = {
      {"next call's taken",
       [](auto& c) {
         VANTRO_ASSERT_OK(c->take({agent::CheckpointOccasion::PreTool, "c2", "shell"}, {}));
       }},
      {"settled", [](auto& c) { c->settle(); }},
      {"stored behind", [](auto& c) { c->store_behind(); }},
      {"ended", [](auto& c) { c.reset(); }},
  };
  for (const auto& [next_name, next] : nexts) {
    SCOPED_TRACE(next_name);
    StepLog steps;
    auto note = [&](std::string what) { steps.note(std::move(what)); };
    std::promise<void> release;
    auto checkpoints = std::make_unique<LoopCheckpoints>([&, released = release.get_future().share()] {
      // Bounded only so that a snapshot taken inline fails the test instead of hanging it.
      released.wait_for(std::chrono::seconds(30));
      note("taken");
      return std::shared_ptr<const checkpoint::TurnSnapshotHook>();
    });
    VANTRO_ASSERT_OK(checkpoints->take(after, {}));
    note("handed over");
    std::thread later([&, name = next_name, &step = next] {
      step(checkpoints);
      note(name);
    });
    release.set_value();
    later.join();
    EXPECT_EQ(steps.log, (std::vector<std::string>{"handed over", "taken", next_name}));
  }
}

// A snapshot taken behind that fails is told once, as the failure of the snapshot after its call and to its own
// session (a sub-agent's turn shares the hook): the next snapshot, which found it, tells only its own result.
TEST(LoopWiring, AFailedSnapshotTakenBehindIsToldOnceAsItsOwn) {
  LoopCheckpoints checkpoints([]() -> std::expected<std::shared_ptr<const checkpoint::TurnSnapshotHook>, std::string> {
    return std::unexpected("no disk");
  });
  const agent::IdTriple parent{common::SessionId::generate(), {}, {}};
  const agent::IdTriple child{common::SessionId::generate(), {}, {}};
  VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::PostTool, "c1", "shell", true}, parent));
  checkpoints.settle();
  const std::string refused = "the snapshot repository cannot be opened: no disk";
  auto next = checkpoints.take({agent::CheckpointOccasion::PreTool, "c2", "edit"}, child);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), refused);
  EXPECT_TRUE(checkpoints.late_failures(child.session).empty());
  const auto late = checkpoints.late_failures(parent.session);
  ASSERT_EQ(late.size(), 1U);
  EXPECT_EQ(late[0].call_id, "c1");
  EXPECT_EQ(late[0].tool_name, "shell");
  EXPECT_EQ(late[0].error, refused);
  EXPECT_TRUE(checkpoints.late_failures(parent.session).empty());
  auto last = checkpoints.take({agent::CheckpointOccasion::TurnEnd}, parent);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), refused);
}

// A folder, its snapshot hook and a turn whose snapshot rows are read back.
struct SnapshotFolder {
  SnapshotFolder() {
    std::filesystem::create_directories(tmp.path() / "ws");
    db = std::make_shared<state::StateDb>(testing::must(store::open_state_db(tmp.path() / "state.db")));
    const auto workspace = testing::must(db->workspace_open_path(tmp.path() / "ws", std::nullopt, std::nullopt));
    router = std::make_shared<checkpoint::CheckpointRouter>(tmp.path(), db, checkpoint::SnapshotRules::defaults());
    hook =
        testing::must(checkpoint::open_turn_checkpoints(*router, workspace.workspace.workspace_id, tmp.path() / "ws"));
    const auto session = testing::must(db->with([&](auto& conn, auto& clock) {
      return store::SessionStore(conn, clock)
          .create(store::NewSession{.workspace_id = workspace.workspace.workspace_id});
    }));
    ids = {session.session_id, session.session_id, common::TurnId::generate()};
  }
  void write(const std::string& text) { tmp.write("ws/a", text); }
  // Each row of the turn as "kind:call" and its tree.
  std::vector<std::pair<std::string, std::string>> rows() {
    const auto listed = testing::must(
        db->with([&](auto& conn, auto& clock) { return store::RevisionStore(conn, clock).list_turn(ids.turn); }));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : listed)
      out.emplace_back(
          std::string(store::kRevisionKindTexts[static_cast<std::size_t>(r.kind)]) + ":" + r.tool_call_id.value_or("-"),
          r.tree_hash.to_string());
    return out;
  }

  testing::TempDir tmp;
  std::shared_ptr<state::StateDb> db;
  std::shared_ptr<checkpoint::CheckpointRouter> router;
  std::shared_ptr<checkpoint::TurnSnapshotHook> hook;
  agent::IdTriple ids;
};

// While a request waits for its sync, a snapshot walked behind the turn is handed back to be stored by the thread
// behind when its walk has ended and found the folder as the call's snapshot before it left it, so that storing it
// syncs no object; else it waits for the request to be out. Either way it is stored once, before the next call's.
TEST(LoopWiring, ASnapshotWalkedBehindIsStoredBeforeTheRequestOnlyWhereTheCallChangedNothing) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    SnapshotFolder folder;
    folder.write("1");
    LoopCheckpoints checkpoints(folder.hook);
    VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::TurnStart}, folder.ids));
    const agent::CheckpointTrigger before{agent::CheckpointOccasion::PreTool, "c1", "shell"};
    checkpoints.walk_ahead(before, folder.ids);
    VANTRO_ASSERT_OK(checkpoints.take(before, folder.ids));
    if (changed) folder.write("2");
    VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::PostTool, "c1", "shell", true}, folder.ids));
    const auto stored_after = [&] {
      const auto rows = folder.rows();
      return std::ranges::any_of(rows, [](const auto& row) { return row.first == "post_tool:c1"; });
    };
    // The walk ends in milliseconds; a store before the request shows within the bound.
    bool stored = false;
    for (int i = 0; i < 50 && !stored; ++i) {
      checkpoints.store_walked_behind();
      stored = stored_after();
      if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(stored, !changed);
    checkpoints.store_behind();
    EXPECT_TRUE(stored_after());
    // The next call's take finds the job stored: it neither stores it again nor loses it.
    VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::PreTool, "c2", "shell"}, folder.ids));
    checkpoints.settle();
    const auto rows = folder.rows();
    EXPECT_EQ(std::ranges::count_if(rows, [](const auto& row) { return row.first == "post_tool:c1"; }), 1);
    EXPECT_TRUE(checkpoints.late_failures(folder.ids.session).empty());
  }
}

// The snapshot before a call walked ahead, while the call is judged, is that call's; once the turn settles (to wait
// or to ask), or another snapshot comes first, the folder may have changed and it walks again.
TEST(LoopWiring, ASnapshotWalkedAheadIsDroppedOnceTheFolderMayHaveChanged) {
  const agent::CheckpointTrigger before{agent::CheckpointOccasion::PreTool, "c1", "shell"};
  struct Case {
    std::string name;
    std::function<void(LoopCheckpoints&, const agent::IdTriple&)> between;
    bool walks_again;
  };
  const std::vector<Case> cases = {
      {"nothing between", [](LoopCheckpoints&, const agent::IdTriple&) {}, false},
      {"settled", [](LoopCheckpoints& c, const agent::IdTriple&) { c.settle(); }, true},
      {"another call's taken",
       [](LoopCheckpoints& c, const agent::IdTriple& ids) {
         VANTRO_ASSERT_OK(c.take({agent::CheckpointOccasion::PreTool, "c0", "shell"}, ids));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotFolder folder;
    folder.write("1");
    LoopCheckpoints checkpoints(folder.hook);
    VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::TurnStart}, folder.ids));
    checkpoints.walk_ahead(before, folder.ids);
    c.between(checkpoints, folder.ids);
    // Only a walk still standing may miss this: the ones dropped were waited for first.
    if (c.walks_again) folder.write("2");
    VANTRO_ASSERT_OK(checkpoints.take(before, folder.ids));
    folder.write("3");
    VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::PostTool, "c1", "shell", true}, folder.ids));
    checkpoints.store_behind();
    auto rows = folder.rows();
    std::erase_if(rows, [](const auto& row) { return row.first == "pre_tool:c0"; });
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].first, "turn_start:-");
    EXPECT_EQ(rows[1].first, "pre_tool:c1");
    EXPECT_EQ(rows[2].first, "post_tool:c1");
    EXPECT_EQ(rows[1].second != rows[0].second, c.walks_again);
    EXPECT_NE(rows[2].second, rows[1].second);
  }
}

// A turn that ran no tool ends while its first snapshot is still taken: the end's snapshot follows it on that
// thread, both rows in order, and only wait_beside() waits for them (a stop ends that wait).
TEST(LoopWiring, ATurnThatRanNoToolEndsBeforeItsSnapshotsAreStored) {
  SnapshotFolder folder;
  folder.write("1");
  StepLog steps;
  std::promise<void> release;
  LoopCheckpoints checkpoints([&, released = release.get_future().share()] {
    // Bounded only so that a wait for it fails the test instead of hanging it.
    released.wait_for(std::chrono::seconds(30));
    steps.note("opened");
    return std::shared_ptr<const checkpoint::TurnSnapshotHook>(folder.hook);
  });
  VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::TurnStart}, folder.ids));
  VANTRO_ASSERT_OK(checkpoints.take({agent::CheckpointOccasion::TurnEnd}, folder.ids));
  steps.note("turn end taken");
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(checkpoints.wait_beside(stopped.get_token()));
  release.set_value();
  EXPECT_TRUE(checkpoints.wait_beside({}));
  EXPECT_EQ(steps.log, (std::vector<std::string>{"turn end taken", "opened"}));
  const auto rows = folder.rows();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].first, "turn_start:-");
  EXPECT_EQ(rows[1].first, "turn_end:-");
  EXPECT_EQ(rows[0].second, rows[1].second);
}

// A walk ahead that fails fails the snapshot it was for, as a walk there would have.
TEST(LoopWiring, AFailedWalkAheadFailsItsSnapshot) {
  LoopCheckpoints checkpoints([]() -> std::expected<std::shared_ptr<const checkpoint::TurnSnapshotHook>, std::string> {
    return std::unexpected("no disk");
  });
  const agent::CheckpointTrigger before{agent::CheckpointOccasion::PreTool, "c1", "shell"};
  checkpoints.walk_ahead(before, {});
  auto taken = checkpoints.take(before, {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the snapshot repository cannot be opened: no disk");
}

}  // namespace
}  // namespace vantro::engine
