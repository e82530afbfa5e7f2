// Scheduler passes at chosen instants over real jobs and processes: once jobs run and are disabled, a cron
// minute gets one task however many passes see it, a long pass loses no minute, the concurrency policies,
// and a job that cannot start leaves a failed task instead of stopping the others.
#include "../src/tasks/scheduler.hpp"

#include "../src/tasks/job_checks.hpp"
#include "../src/tasks/task_hub.hpp"
#include "vantro/store/timestamp.hpp"
#include "vantro/task/store.hpp"
#include "vantro/testing/state_fixture.hpp"

namespace vantro::engine::tasks {
namespace {

using vantro::testing::must;

task::Instant at(const char* text) { return *store::parse_timestamp(text); }

class JobSchedulerTest : public state::test_support::DbTest {
 protected:
  void SetUp() override {
    ws = workspace();
    std::filesystem::create_directories(ws.path);
    hub = must(TaskHub::create(std::make_shared<const state::StateDb>(db),
                               std::make_shared<objects::FsObjectStore>(std::move(objects)), dir.path() / "out"));
  }

  task::JobRow job(task::Schedule schedule, std::vector<std::string> command,
                   task::ConcurrencyPolicy policy = task::ConcurrencyPolicy::allow) {
    task::ProcessSpec spec{.program = command.front(), .args = {command.begin() + 1, command.end()}};
    return must(db.job_create({.executor = spec,
                               .schedule = std::move(schedule),
                               .concurrency_policy = policy,
                               .workspace_id = ws.workspace_id,
                               .title = "job"}));
  }

  std::vector<task::TaskRow> tasks_of(const task::JobRow& j) const {
    return must(db.with([&](auto& conn, auto& clk) { return task::TaskStore(conn, clk).list_for_job(j.job_id); }));
  }

  void pass(const char* now, std::optional<const char*> since = std::nullopt) {
    ASSERT_TRUE(run_scheduler_pass(*hub, at(now), since ? std::optional(at(*since)) : std::nullopt));
  }

  store::WorkspaceRow ws;
  std::shared_ptr<TaskHub> hub;
};

const task::Schedule kEveryMinute = task::schedule::Cron{"* * * * *", "Asia/Shanghai"};

TEST_F(JobSchedulerTest, AOnceJobRunsOnceAndIsDisabled) {
  const auto once = job(task::schedule::Once{codec::Timestamp::from_sys(at("2025-03-04T10:00:00Z"))}, {"true"});
  const auto manual = job(task::schedule::Manual{}, {"true"});
  pass("2025-03-04T09:59:59Z");
  EXPECT_TRUE(tasks_of(once).empty());
  pass("2025-03-04T10:00:07Z");
  pass("2025-03-04T10:00:22Z");
  hub->wait_idle();
  const auto ran = tasks_of(once);
  ASSERT_EQ(ran.size(), 1U);
  EXPECT_EQ(ran[0].scheduled_for, at("2025-03-04T10:00:00Z"));
  EXPECT_TRUE(std::holds_alternative<task::trigger::Scheduled>(ran[0].trigger));
  EXPECT_EQ(ran[0].state, task::TaskState::succeeded);
  EXPECT_FALSE(must(db.job_get(once.job_id)).enabled);
  EXPECT_TRUE(tasks_of(manual).empty());
}

TEST_F(JobSchedulerTest, ACronMinuteGetsOneTaskAndALongPassLosesNoMinute) {
  const auto cron = job(kEveryMinute, {"true"});
  pass("2025-03-04T10:00:20Z");
  pass("2025-03-04T10:00:35Z", "2025-03-04T10:00:20Z");
  EXPECT_EQ(tasks_of(cron).size(), 1U);
  // The previous pass was at 10:00:35; this one sees 10:01, 10:02 and 10:03.
  pass("2025-03-04T10:03:05Z", "2025-03-04T10:00:35Z");
  hub->wait_idle();
  std::vector<std::string> minutes;
  for (const auto& t : tasks_of(cron)) minutes.push_back(store::format_timestamp(*t.scheduled_for));
  EXPECT_EQ(minutes, (std::vector<std::string>{"2025-03-04 10:03:00+00:00", "2025-03-04 10:02:00+00:00",
                                               "2025-03-04 10:01:00+00:00", "2025-03-04 10:00:00+00:00"}));
}

TEST_F(JobSchedulerTest, ForbidWaitsReplaceStopsOnlyWhatItRuns) {
  const auto forbid = job(kEveryMinute, {"sleep", "1000"}, task::ConcurrencyPolicy::forbid);
  pass("2025-03-04T10:00:00Z");
  pass("2025-03-04T10:01:00Z");
  ASSERT_EQ(tasks_of(forbid).size(), 1U);

  const auto replace = job(kEveryMinute, {"sleep", "1000"}, task::ConcurrencyPolicy::replace);
  pass("2025-03-04T10:02:00Z");
  // Running, so that the replacement stops it rather than a start not yet made.
  const auto first = tasks_of(replace);
  ASSERT_EQ(first.size(), 1U);
  while (must(db.task_get(first[0].task_id)).state != task::TaskState::running) std::this_thread::yield();
  pass("2025-03-04T10:03:00Z");
  auto runs = tasks_of(replace);
  ASSERT_EQ(runs.size(), 2U);
  while (must(db.task_get(runs[1].task_id)).state != task::TaskState::cancelled) std::this_thread::yield();
  EXPECT_EQ(must(db.task_get(runs[1].task_id)).error, "stopped by request");

  // A live run that no runner of this engine owns cannot be replaced from here.
  const auto other = job(kEveryMinute, {"true"}, task::ConcurrencyPolicy::replace);
  (void)must(db.task_insert({.job_id = other.job_id, .workspace_id = ws.workspace_id}));
  pass("2025-03-04T10:04:00Z");
  EXPECT_EQ(tasks_of(other).size(), 1U);
  for (const auto& j : {forbid, replace})
    for (const auto& t : tasks_of(j)) (void)hub->request_stop(t.task_id);
  hub->wait_idle();
}

TEST_F(JobSchedulerTest, AJobThatCannotStartLeavesAFailedTaskAndTheOthersRun) {
  const auto broken = job(kEveryMinute, {"/nonexistent/program"});
  const auto zone = job(task::schedule::Cron{"* * * * *", "Mars/Olympus"}, {"true"});
  const auto fine = job(kEveryMinute, {"true"});
  pass("2025-03-04T10:00:00Z");
  pass("2025-03-04T10:00:30Z");
  hub->wait_idle();
  const auto failed = tasks_of(broken);
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].state, task::TaskState::failed);
  EXPECT_TRUE(failed[0].error->starts_with("cannot start /nonexistent/program: ")) << *failed[0].error;
  EXPECT_TRUE(tasks_of(zone).empty());
  EXPECT_EQ(tasks_of(fine).size(), 1U);
}

// A wake between ticks runs a pass at once: the second job is due only after the first pass, and the next
// tick is an hour away.
TEST_F(JobSchedulerTest, AWakeRunsAPassBetweenTicks) {
  const auto start = clock->now();
  const auto first = job(task::schedule::Once{codec::Timestamp::from_sys(start)}, {"true"});
  JobScheduler scheduler(hub, std::chrono::hours(1));
  while (tasks_of(first).empty()) std::this_thread::yield();
  const auto second = job(task::schedule::Once{codec::Timestamp::from_sys(start + std::chrono::seconds(30))}, {"true"});
  clock->advance(std::chrono::seconds(31));
  scheduler.wake();
  while (tasks_of(second).empty()) std::this_thread::yield();
  hub->wait_idle();
}

// A second start of a job (a manual run beside a scheduler pass) that comes after the first has checked its
// policy, before the first's row is written, runs its own check only once that row is there.
TEST_F(JobSchedulerTest, TwoStartsAtOnceKeepForbidAndReplace) {
  for (const auto policy : {task::ConcurrencyPolicy::forbid, task::ConcurrencyPolicy::replace}) {
    const auto j = job(task::schedule::Manual{}, {"sleep", "1000"}, policy);
    std::mutex mutex;
    std::condition_variable changed;
    bool second_waits = false;
    std::optional<std::expected<task::TaskRow, std::string>> second;
    std::thread other;
    const auto first_thread = std::this_thread::get_id();
    hub->set_launch_seam([&](LaunchStage stage) {
      std::unique_lock lock(mutex);
      if (std::this_thread::get_id() != first_thread) {
        second_waits |= stage == LaunchStage::Waiting;
        changed.notify_all();
        return;
      }
      if (stage != LaunchStage::Checked || other.joinable()) return;
      other = std::thread([&] {
        auto result = launch_job_task(*hub, j, task::trigger::Manual{}, std::nullopt);
        std::lock_guard done(mutex);
        second = std::move(result);
        changed.notify_all();
      });
      changed.wait(lock, [&] { return second_waits || second.has_value(); });
    });
    auto first = launch_job_task(*hub, j, task::trigger::Manual{}, std::nullopt);
    other.join();
    hub->set_launch_seam({});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second);
    if (policy == task::ConcurrencyPolicy::forbid) {
      EXPECT_EQ(*second, std::unexpected("job " + j.job_id.to_string() + " already has an active run"));
      EXPECT_EQ(tasks_of(j).size(), 1U);
    } else {
      ASSERT_TRUE(*second) << second->error();
      while (must(db.task_get(first->task_id)).state != task::TaskState::cancelled) std::this_thread::yield();
      EXPECT_EQ(tasks_of(j).size(), 2U);
    }
    for (const auto& t : tasks_of(j)) (void)hub->request_stop(t.task_id);
    hub->wait_idle();
  }
}

// The row of a new task and its owner are written together: another engine starting meanwhile never takes it
// for the leftover of an engine that died.
TEST_F(JobSchedulerTest, AnotherEngineStartingMeanwhileLeavesTheNewTaskAlone) {
  const auto j = job(task::schedule::Manual{}, {"sleep", "1000"});
  auto other_hub = must(TaskHub::create(
      std::make_shared<const state::StateDb>(state::test_support::open_db(dir.path(), clock)),
      std::make_shared<objects::FsObjectStore>(must(objects::FsObjectStore::create(dir.path() / "objects"))),
      dir.path() / "other-out"));
  std::optional<std::expected<std::size_t, std::string>> interrupted;
  std::thread other;
  hub->set_launch_seam([&](LaunchStage stage) {
    if (stage == LaunchStage::Checked) other = std::thread([&] { interrupted = other_hub->interrupt_leftovers(); });
  });
  auto started = launch_job_task(*hub, j, task::trigger::Manual{}, std::nullopt);
  other.join();
  hub->set_launch_seam({});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(interrupted && *interrupted);
  EXPECT_EQ(**interrupted, 0U);
  EXPECT_TRUE(task::is_live(must(db.task_get(started->task_id)).state));
  (void)hub->request_stop(started->task_id);
  hub->wait_idle();
}

}  // namespace
}  // namespace vantro::engine::tasks
