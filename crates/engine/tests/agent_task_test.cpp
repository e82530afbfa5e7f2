// Background agent tasks of the task service over a real task hub and state.db, with a spawner that plays
// the sub-agent: the recorded task and its end (success, stop, caller's cancellation, early failure),
// messages into the running child's mailbox, and the per-conversation limit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "../src/tasks/job_checks.hpp"
#include "../src/tasks/task_hub.hpp"
#include "vantro/engine/task_service.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/testing/state_fixture.hpp"

namespace vantro::engine {
namespace {

using tool_api::AgentTaskLink;
using vantro::testing::must;

// Runs "agents" the way the turn's host does: a child session reported through the link, then an answer,
// or a wait for the stop signal when `hold` is set.
class PlayedSpawner final : public tool_api::AgentSpawner {
 public:
  explicit PlayedSpawner(std::function<common::SessionId()> make_child) : make_child_(std::move(make_child)) {}

  std::expected<tool_api::SpawnOutput, std::string> spawn(tool_api::SpawnRequest request) override {
    {
      std::lock_guard lock(mutex_);
      requests.push_back(request);
    }
    if (fail_early) return std::unexpected("cannot create the sub-agent's session: disk full");
    const common::SessionId child = make_child_();
    request.link->move_to(AgentTaskLink::Running{child});
    if (hold) {
      std::mutex wait_mutex;
      std::condition_variable_any woken;
      std::unique_lock lock(wait_mutex);
      woken.wait(lock, request.cancel, [] { return false; });
      return std::unexpected("interrupted");
    }
    return tool_api::SpawnOutput{"done: " + request.task, child};
  }
  std::vector<std::string> agents() const override { return {"general"}; }

  std::vector<tool_api::SpawnRequest> taken() const {
    std::lock_guard lock(mutex_);
    return requests;
  }

  bool hold = false;
  bool fail_early = false;

 private:
  std::function<common::SessionId()> make_child_;
  mutable std::mutex mutex_;
  std::vector<tool_api::SpawnRequest> requests;
};

class AgentTaskTest : public state::test_support::DbTest {
 protected:
  void SetUp() override {
    ws = workspace();
    conversation = session(ws.workspace_id).session_id;
    auto hub = tasks::TaskHub::create(std::make_shared<const state::StateDb>(db), store, dir.path() / "task-output");
    ASSERT_TRUE(hub) << hub.error();
    service = std::make_shared<TaskService>(std::move(*hub));
  }

  std::string start(std::string task, std::stop_token cancel = {}) {
    return must(service->spawn_agent(tool_api::SpawnRequest{.agent = "general",
                                                            .task = std::move(task),
                                                            .cancel = std::move(cancel),
                                                            .parent_session_id = conversation,
                                                            .background = true,
                                                            .turn_id = turn,
                                                            .call_id = "call-9"},
                                     spawner));
  }
  task::TaskRow row(const std::string& id) const { return must(db.task_get(must(task::TaskId::from_str(id)))); }
  // Until the played agent has reported its child session.
  common::SessionId child_of(const std::string& id) const {
    auto link = service->hub().agent_link(must(task::TaskId::from_str(id)));
    EXPECT_TRUE(link);
    if (!link) return {};
    auto state = link->wait_past_waiting({});
    const auto* running = std::get_if<AgentTaskLink::Running>(&state);
    EXPECT_NE(running, nullptr);
    return running ? running->session : common::SessionId{};
  }
  std::int64_t notices(const std::string& id, std::string_view state) const {
    return count("SELECT COUNT(*) FROM mailbox WHERE client_request_id = 'task:" + id + ":" + std::string(state) + "'");
  }

  std::shared_ptr<const objects::ObjectStore> store =
      std::make_shared<objects::FsObjectStore>(must(objects::FsObjectStore::create(dir.path() / "objects")));
  store::WorkspaceRow ws;
  common::SessionId conversation;
  common::TurnId turn = common::TurnId::generate();
  std::shared_ptr<PlayedSpawner> spawner =
      std::make_shared<PlayedSpawner>([this] { return session(ws.workspace_id).session_id; });
  std::shared_ptr<TaskService> service;
};

TEST_F(AgentTaskTest, AFinishedAgentLeavesItsConclusionAndOneNotification) {
  const std::string id = start("review the diff");
  service->hub().wait_idle();
  const task::TaskRow done = row(id);
  EXPECT_EQ(done.state, task::TaskState::succeeded);
  EXPECT_EQ(done.permission_policy, task::PermissionPolicy::deny_requests);
  EXPECT_EQ(done.notification_session_id, conversation);
  EXPECT_FALSE(done.turn_scoped);
  const auto& spec = std::get<task::AgentSpec>(done.executor);
  EXPECT_EQ(spec.agent, "general");
  EXPECT_EQ(spec.prompt, "review the diff");
  const auto& trigger = std::get<task::trigger::Tool>(done.trigger);
  EXPECT_EQ(trigger.turn_id, turn);
  EXPECT_EQ(trigger.call_id, "call-9");
  const auto& result = std::get<task::AgentResult>(*done.result);
  EXPECT_EQ(result.conclusion, "done: review the diff");
  EXPECT_FALSE(result.final_entry_id);
  EXPECT_EQ(notices(id, "succeeded"), 1);

  const auto requests = spawner->taken();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].background);
  EXPECT_TRUE(requests[0].link);
  EXPECT_EQ(result.child_session_id, requests[0].link->child_session());
  auto listed = must(service->list_tasks(conversation));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].is_agent);
  EXPECT_EQ(listed[0].agent, "general");
  EXPECT_EQ(service->send_message(conversation, id, "more").error(), "task " + id + " already succeeded");
}

TEST_F(AgentTaskTest, AStopRequestAndTheCallersCancellationBothEndTheRunAsCancelled) {
  spawner->hold = true;
  std::stop_source caller;
  const std::string by_stop = start("a");
  const std::string by_caller = start("b", caller.get_token());
  const common::SessionId child = child_of(by_stop);
  (void)child_of(by_caller);
  ASSERT_TRUE(service->stop_task(conversation, by_stop));
  caller.request_stop();
  service->hub().wait_idle();
  for (const std::string& id : {by_stop, by_caller}) {
    const task::TaskRow done = row(id);
    EXPECT_EQ(done.state, task::TaskState::cancelled) << id;
    EXPECT_EQ(done.error, "stopped by request");
    ASSERT_TRUE(done.result);
    EXPECT_FALSE(std::get<task::AgentResult>(*done.result).conclusion);
    EXPECT_EQ(notices(id, "cancelled"), 1);
  }
  EXPECT_EQ(std::get<task::AgentResult>(*row(by_stop).result).child_session_id, child);
}

TEST_F(AgentTaskTest, ASpawnRefusedBeforeAnyChildFailsWithItsTextAndNoResult) {
  spawner->fail_early = true;
  const std::string id = start("x");
  service->hub().wait_idle();
  const task::TaskRow done = row(id);
  EXPECT_EQ(done.state, task::TaskState::failed);
  EXPECT_EQ(done.error, "cannot create the sub-agent's session: disk full");
  EXPECT_FALSE(done.result);
  EXPECT_EQ(notices(id, "failed"), 1);
}

TEST_F(AgentTaskTest, AMessageReachesTheRunningChildsMailboxAsSteering) {
  spawner->hold = true;
  const std::string id = start("long work");
  const common::SessionId child = child_of(id);
  // The page's log of the running agent leads to the session it works in.
  EXPECT_EQ(must(service->runtime_task_log({ws.workspace_id, id})).child_session_id, child.to_string());
  ASSERT_TRUE(service->send_message(conversation, id, "also check the tests"));
  auto rows = must(db.with([&](auto& conn, auto& clk) { return store::MailboxStore(conn, clk).list(child); }));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].client_request_id.rfind("task-message:" + id + ":", 0), 0u);
  EXPECT_EQ(rows[0].delivery, store::Delivery::steer);
  EXPECT_NE(rows[0].parts.find("also check the tests"), std::string::npos) << rows[0].parts;

  const common::SessionId other = session(ws.workspace_id).session_id;
  EXPECT_EQ(service->send_message(other, id, "x").error(), "no task " + id + " in this conversation");
  ASSERT_TRUE(service->stop_task(conversation, id));
  service->hub().wait_idle();
}

TEST_F(AgentTaskTest, AConversationRunsAtMostFourBackgroundAgents) {
  spawner->hold = true;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(start("t"));
  auto refused = service->spawn_agent(
      tool_api::SpawnRequest{.agent = "general", .task = "t", .parent_session_id = conversation}, spawner);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "this conversation already has 4 active background agents; wait for one to finish or stop one first");
  EXPECT_EQ(count("SELECT COUNT(*) FROM task"), 4);
  // Another conversation has its own allowance.
  const common::SessionId other = session(ws.workspace_id).session_id;
  auto elsewhere = service->spawn_agent(
      tool_api::SpawnRequest{.agent = "general", .task = "t", .parent_session_id = other}, spawner);
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  for (const auto& id : ids) ASSERT_TRUE(service->stop_task(conversation, id));
  ASSERT_TRUE(service->stop_task(other, *elsewhere));
  service->hub().wait_idle();
}

TEST_F(AgentTaskTest, StartsThatRaceEachOtherStillStopAtFour) {
  spawner->hold = true;
  std::mutex mutex;
  std::vector<std::string> started;
  std::vector<std::string> refusals;
  std::vector<std::thread> racers;
  for (int i = 0; i < 12; ++i) {
    racers.emplace_back([&] {
      auto r = service->spawn_agent(
          tool_api::SpawnRequest{.agent = "general", .task = "t", .parent_session_id = conversation}, spawner);
      const std::lock_guard lock(mutex);
      (r ? started : refusals).push_back(r ? *r : r.error());
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(started.size(), 4u);
  ASSERT_EQ(refusals.size(), 8u);
  EXPECT_EQ(refusals.front(),
            "this conversation already has 4 active background agents; wait for one to finish or stop one first");
  EXPECT_EQ(count("SELECT COUNT(*) FROM task"), 4);
  for (const auto& id : started) ASSERT_TRUE(service->stop_task(conversation, id));
  service->hub().wait_idle();
}

// The dispatcher's side of scheduled agent jobs: one spawner for every job, or a refusal.
class JobRuntime final : public tasks::AgentJobRuntime {
 public:
  explicit JobRuntime(std::shared_ptr<tool_api::AgentSpawner> spawner) : spawner_(std::move(spawner)) {}
  std::expected<std::shared_ptr<tool_api::AgentSpawner>, std::string> prepare(const common::WorkspaceId&,
                                                                              const common::SessionId& session,
                                                                              const task::AgentSpec& spec) override {
    asked.push_back(session.to_string() + " " + spec.agent);
    if (spec.agent != "general")
      return std::unexpected("unknown agent profile `" + spec.agent + "`; available: general");
    return spawner_;
  }
  std::vector<std::string> asked;

 private:
  std::shared_ptr<tool_api::AgentSpawner> spawner_;
};

TEST_F(AgentTaskTest, AScheduledAgentJobRunsUnderItsSessionOrFailsItsTaskWithTheReason) {
  // Each job gets a task session of its own.
  auto job = [&](std::string agent) {
    return must(db.job_create({.executor = task::AgentSpec{.prompt = "nightly summary", .agent = std::move(agent)},
                               .schedule = task::schedule::Manual{},
                               .workspace_id = ws.workspace_id,
                               .title = "job"}));
  };
  tasks::TaskHub& hub = service->hub();
  const task::JobRow good = job("general");
  const task::TaskTrigger manual{task::trigger::Manual{}};
  auto unbound = tasks::launch_job_task(hub, good, manual, std::nullopt);
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error(), "scheduled agent runtime is not available");

  auto runtime = std::make_shared<JobRuntime>(spawner);
  hub.set_agent_job_runtime(runtime);
  const task::TaskRow started = must(tasks::launch_job_task(hub, good, manual, std::nullopt));
  hub.wait_idle();
  const task::TaskRow done = row(started.task_id.to_string());
  EXPECT_EQ(done.state, task::TaskState::succeeded);
  EXPECT_EQ(std::get<task::AgentResult>(*done.result).conclusion, "done: nightly summary");
  ASSERT_EQ(spawner->taken().size(), 1u);
  EXPECT_EQ(spawner->taken()[0].call_id, "job:" + good.job_id.to_string());
  EXPECT_EQ(spawner->taken()[0].parent_session_id, good.notification_session_id);

  const task::JobRow unknown = job("writer");
  {
    const task::JobRow& j = unknown;
    const std::string expected = "unknown agent profile `writer`; available: general";
    auto failed = tasks::launch_job_task(hub, j, manual, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), expected);
  }
  EXPECT_EQ(runtime->asked.size(), 2u);
}

}  // namespace
}  // namespace vantro::engine
