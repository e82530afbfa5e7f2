#include "vantro/task/store.hpp"

#include <gtest/gtest.h>

#include <vantro/testing/log_capture.hpp>
#include <vantro/testing/temp_dir.hpp>
#include "vantro/common/clock.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::task {
namespace {

using namespace std::chrono;

class TaskStoreTest : public ::testing::Test {
 protected:
  TaskStoreTest() : conn(must(store::open_state_db(dir.path() / "state.db"))), tasks(conn, clock) {
    EXPECT_TRUE(conn.execute_batch(kTaskSchema));
    EXPECT_TRUE(conn.execute_batch(kTaskSchema));  // a second run changes nothing
  }

  JobRow job(const std::string& title = "nightly") {
    return vantro::testing::must(tasks.insert_job(NewJob{.workspace_id = workspace, .title = title}));
  }
  TaskRow task(std::optional<JobId> job_id = std::nullopt, std::optional<Instant> scheduled = std::nullopt) {
    return vantro::testing::must(
        tasks.insert(NewTask{.job_id = job_id, .workspace_id = workspace, .scheduled_for = scheduled}));
  }
  TaskResultOf<TaskRow> step(const TaskRow& t, TaskState from, TaskState to,
                             std::optional<TaskResult> result = std::nullopt) {
    clock.advance(seconds{1});
    return tasks.transition(t.task_id, from, to, result, std::nullopt);
  }

  vantro::testing::TempDir dir;
  common::ManualClock clock;
  store::sqlite::Connection conn;
  TaskStore tasks;
  common::WorkspaceId workspace = common::WorkspaceId::generate();
};

TEST_F(TaskStoreTest, JobTitlesAreTrimmedAndBlankOnesRefused) {
  EXPECT_EQ(job("  nightly build \t").title, "nightly build");
  auto blank = tasks.insert_job(NewJob{.workspace_id = workspace, .title = " \u3000 "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "corrupt task row: job title must not be empty");
  EXPECT_EQ(tasks.list_jobs(workspace).value().size(), 1u);
}

TEST_F(TaskStoreTest, TransitionsFollowTheStateTable) {
  const auto t = task();
  EXPECT_EQ(t.state, TaskState::queued);
  EXPECT_FALSE(t.started_at || t.finished_at || t.result || t.error);
  EXPECT_EQ(t.created_at, t.updated_at);

  struct Refusal {
    TaskState from, to;
    const char* text;
  };
  for (auto r : {Refusal{TaskState::queued, TaskState::succeeded, "invalid task transition: queued -> succeeded"},
                 Refusal{TaskState::queued, TaskState::queued, "invalid task transition: queued -> queued"},
                 Refusal{TaskState::needs_input, TaskState::running, "invalid task transition: needs_input -> running"},
                 Refusal{TaskState::failed, TaskState::queued, "invalid task transition: failed -> queued"},
                 Refusal{TaskState::running, TaskState::succeeded, "succeeded task must have a result"}}) {
    auto got = step(t, r.from, r.to);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), std::string("corrupt task row: ") + r.text);
  }

  // The first start time survives a pause and a second run.
  const auto first = step(t, TaskState::queued, TaskState::running).value();
  ASSERT_TRUE(first.started_at);
  ASSERT_TRUE(step(t, TaskState::running, TaskState::needs_input));
  ASSERT_TRUE(step(t, TaskState::needs_input, TaskState::queued));
  EXPECT_EQ(step(t, TaskState::queued, TaskState::running).value().started_at, first.started_at);

  const TaskResult result{ProcessResult{.exit_code = 0, .output_chars = 4}};
  const auto done = step(t, TaskState::running, TaskState::succeeded, result).value();
  EXPECT_EQ(done.result, result);
  EXPECT_TRUE(done.finished_at);

  auto stale = step(t, TaskState::running, TaskState::failed);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(),
            "corrupt task row: task " + t.task_id.to_string() + " is succeeded, expected running");
  auto unknown =
      tasks.transition(TaskId::generate(), TaskState::queued, TaskState::running, std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<TaskStoreError::NotFound>());
}

TEST_F(TaskStoreTest, OneTaskPerOccurrenceAndJobsDeletedUnderTheirTasks) {
  const auto j = job();
  const Instant at = sys_days{year{2025} / 3 / 4} + hours{5};
  const auto first = task(j.job_id, at);
  EXPECT_FALSE(tasks.insert(NewTask{.job_id = j.job_id, .workspace_id = workspace, .scheduled_for = at}));
  task(std::nullopt, at);
  task(std::nullopt, at);
  task(j.job_id);
  task(j.job_id);

  EXPECT_EQ(tasks.list_for_job(j.job_id).value().size(), 3u);
  ASSERT_TRUE(tasks.delete_job(j.job_id));
  auto again = tasks.delete_job(j.job_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no such job: " + j.job_id.to_string());
  EXPECT_FALSE(tasks.get(first.task_id).value().job_id);
}

TEST_F(TaskStoreTest, FinishedPagesAndCounts) {
  for (int i = 0; i < 3; ++i) {
    const auto t = task();
    ASSERT_TRUE(step(t, TaskState::queued, TaskState::cancelled));
  }
  task();
  EXPECT_TRUE(tasks.list_finished_for_workspace(workspace, 0, 0).value().empty());
  EXPECT_EQ(tasks.list_finished_for_workspace(workspace, 1, 5).value().size(), 2u);
  EXPECT_EQ(tasks.count_finished_for_workspace(workspace).value(), 3u);
  EXPECT_EQ(tasks.list_live_for_workspace(workspace).value().size(), 1u);
}

TEST_F(TaskStoreTest, ResultObjectsAndUnreadableRows) {
  const auto object = must(objects::ObjectId::from_str("sha256:" + std::string(64, 'a')));
  for (auto result : {TaskResult{ProcessResult{.output_object_id = object, .output_chars = 1}},
                      TaskResult{ProcessResult{.output_chars = 0}},
                      TaskResult{ProcessResult{.output_object_id = object, .output_chars = 1}}}) {
    const auto t = task();
    ASSERT_TRUE(step(t, TaskState::queued, TaskState::running));
    ASSERT_TRUE(step(t, TaskState::running, TaskState::succeeded, result));
  }
  EXPECT_EQ(tasks.result_object_ids().value(), (std::vector<objects::ObjectId>{object, object}));
  EXPECT_TRUE(tasks.references_object(object).value());

  const auto t = task();
  ASSERT_TRUE(
      conn.execute_batch("PRAGMA ignore_check_constraints = ON; UPDATE task SET state = 'Queued' WHERE task_id = '" +
                         t.task_id.to_string() + "'"));
  auto all = tasks.find(t.task_id);
  ASSERT_FALSE(all);
  EXPECT_NE(all.error().message().find("corrupt task row: task.state: Queued"), std::string::npos)
      << all.error().message();
}

TEST_F(TaskStoreTest, ListingsSkipAndLogAnUnreadableRowInsteadOfFailing) {
  const JobRow kept_job = job("kept");
  const JobRow broken_job = job("broken");
  const TaskRow kept = task(kept_job.job_id);
  const TaskRow broken = task(kept_job.job_id);
  ASSERT_TRUE(conn.execute_batch(
      "PRAGMA ignore_check_constraints = ON; UPDATE task SET state = 'Queued' WHERE task_id = '" +
      broken.task_id.to_string() + "'; UPDATE job SET schedule = '{\"kind\":\"hourly\"}' WHERE job_id = '" +
      broken_job.job_id.to_string() + "'"));
  vantro::testing::LogCapture logs;

  const auto live = must(tasks.list_live());
  ASSERT_EQ(live.size(), 1U);
  EXPECT_EQ(live[0].task_id, kept.task_id);
  EXPECT_EQ(must(tasks.list_for_job(kept_job.job_id)).size(), 1U);
  EXPECT_EQ(must(tasks.list_live_for_workspace(workspace)).size(), 1U);
  const auto enabled = must(tasks.list_enabled_jobs());
  ASSERT_EQ(enabled.size(), 1U);
  EXPECT_EQ(enabled[0].job_id, kept_job.job_id);
  EXPECT_EQ(must(tasks.list_jobs(workspace)).size(), 1U);

  EXPECT_FALSE(logs.containing(broken.task_id.to_string()).empty());
  EXPECT_FALSE(logs.containing(broken_job.job_id.to_string()).empty());
  EXPECT_FALSE(logs.containing("skipped an unreadable row").empty());
  // Asked for by its id, the row is reported as it is.
  EXPECT_FALSE(tasks.get(broken.task_id));
}

}  // namespace
}  // namespace vantro::task
