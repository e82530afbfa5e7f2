#include <gtest/gtest.h>

#include "vantro/testing/state_fixture.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::state {
namespace {

using namespace std::chrono;
using task::TaskState;

class JobTest : public test_support::DbTest {
 protected:
  JobTest() : ws(workspace("a")) { task_table(); }

  std::int64_t jobs() const { return count("SELECT COUNT(*) FROM job"); }
  std::int64_t sessions() const { return count("SELECT COUNT(*) FROM session"); }

  JobCreateRequest request(std::optional<common::SessionId> task_session = std::nullopt,
                           std::string title = "nightly") const {
    return JobCreateRequest{.workspace_id = ws.workspace_id, .task_session_id = task_session, .title = title};
  }

  store::WorkspaceRow ws;
};

TEST_F(JobTest, AChosenTaskSessionMustBeARootTaskSessionOfTheWorkspace) {
  const auto other_ws = workspace("b");
  const auto in_other = must(db.task_session_create(other_ws.workspace_id));
  const auto chat = session(ws.workspace_id);
  const auto parent = must(db.task_session_create(ws.workspace_id));
  const auto child = must(db.with([&](auto& conn, auto& clk) {
    return store::SessionStore(conn, clk).create(
        store::NewSession{.workspace_id = ws.workspace_id, .parent_session_id = parent.session.session_id});
  }));
  const auto before = sessions();
  for (const auto& id : {in_other.session.session_id, chat.session_id, child.session_id}) {
    auto r = db.job_create(request(id));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "corrupt row: task session 不属于这个工作区或类型不正确");
  }
  const auto unknown = common::SessionId::generate();
  auto r = db.job_create(request(unknown));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no such session: " + unknown.to_string());
  EXPECT_EQ(jobs(), 0);
  EXPECT_EQ(sessions(), before);

  auto ok = db.job_create(request(parent.session.session_id));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->notification_session_id, parent.session.session_id);
}

TEST_F(JobTest, ANewTaskSessionIsCreatedTitledAndRolledBackWithAFailedJob) {
  auto job = db.job_create(request());
  ASSERT_TRUE(job) << job.error().message();
  ASSERT_EQ(sessions(), 1);
  const auto s = db.session_get(*job->notification_session_id).value();
  EXPECT_EQ(s.kind, store::SessionKind::task);
  EXPECT_EQ(s.title, "nightly");
  EXPECT_EQ(s.title_source, store::TitleSource::user);

  auto blank = db.job_create(request(std::nullopt, "   "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "corrupt row: corrupt task row: job title must not be empty");
  EXPECT_EQ(sessions(), 1);
  EXPECT_EQ(jobs(), 1);
}

class FinishTest : public JobTest {
 protected:
  FinishTest() : job(must(db.job_create(request()))) {}

  task::TaskRow running(task::ExecutorSpec executor = task::ProcessSpec{.program = "make", .args = {"-j", "2"}}) {
    auto t =
        vantro::testing::must(db.task_insert(task::NewTask{.job_id = job.job_id,
                                                           .workspace_id = ws.workspace_id,
                                                           .executor = std::move(executor),
                                                           .notification_session_id = job.notification_session_id}));
    EXPECT_TRUE(db.task_transition(t.task_id, TaskState::queued, TaskState::running, std::nullopt, std::nullopt));
    return t;
  }
  TaskFinishRequest finish(const task::TaskRow& t, TaskState to, std::optional<task::TaskResult> result,
                           std::optional<std::string> error = std::nullopt) const {
    return TaskFinishRequest{.task_id = t.task_id,
                             .from_state = TaskState::running,
                             .to_state = to,
                             .result = std::move(result),
                             .error = std::move(error),
                             .at = task::Instant(clock->now()),
                             .preview = "last line"};
  }
  std::vector<store::MailboxRow> posted() const {
    return db.with([&](auto& conn, auto& clk) {
      return vantro::testing::must(store::MailboxStore(conn, clk).list(*job.notification_session_id));
    });
  }

  task::JobRow job;
};

TEST_F(FinishTest, PostsOneUpdateWithTheOutcomeSummary) {
  struct Case {
    TaskState to;
    std::optional<task::TaskResult> result;
    std::optional<std::string> error;
    std::string summary;
  };
  const Case cases[] = {
      {TaskState::succeeded, task::ProcessResult{.exit_code = 2, .output_chars = 1}, {}, "process exited with code 2"},
      {TaskState::succeeded, task::ProcessResult{.output_chars = 0}, {}, "process ended without an exit code"},
      {TaskState::failed, std::nullopt, "spawn failed: no such file", "spawn failed: no such file"},
  };
  std::size_t expected_rows = 0;
  for (const auto& c : cases) {
    const auto t = running();
    auto done = db.task_finish(finish(t, c.to, c.result, c.error));
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->notified);
    EXPECT_EQ(done->task.state, c.to);
    const auto rows = posted();
    ASSERT_EQ(rows.size(), ++expected_rows);
    const auto& row = rows.back();
    EXPECT_EQ(row.client_request_id, "task:" + t.task_id.to_string() + ":" + std::string(task::as_str(c.to)));
    EXPECT_EQ(row.delivery, store::Delivery::steer);
    EXPECT_EQ(row.parts,
              R"([{"type":"task_update","update":{"task_id":")" + t.task_id.to_string() + R"(","state":")" +
                  std::string(task::as_str(c.to)) + R"(","summary":")" + c.summary +
                  R"(","command":"make -j 2","preview":"last line","source":"manual","job_title":"nightly"}}])");

    // The same finish again: the task is no longer running, so nothing more is written.
    EXPECT_FALSE(db.task_finish(finish(t, c.to, c.result, c.error)));
    EXPECT_EQ(posted().size(), expected_rows);
  }
}

TEST_F(FinishTest, AFailedPostLeavesTheTaskRunning) {
  const auto t = running();
  sql("CREATE TEMP TRIGGER refuse_post BEFORE INSERT ON mailbox BEGIN SELECT RAISE(ABORT, 'mailbox full'); END");
  auto done = db.task_finish(finish(t, TaskState::failed, std::nullopt, "boom"));
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("mailbox full"), std::string::npos) << done.error();
  EXPECT_EQ(db.task_get(t.task_id).value().state, TaskState::running);
  EXPECT_TRUE(posted().empty());
}

TEST_F(FinishTest, AGoneSessionStillCommitsTheStep) {
  const auto t = running(task::AgentSpec{.prompt = "p", .agent = "reviewer"});
  sql("DELETE FROM session WHERE session_id = '" + job.notification_session_id->to_string() + "'");
  auto done = db.task_finish(finish(t, TaskState::cancelled, std::nullopt));
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->notified);
  EXPECT_EQ(db.task_get(t.task_id).value().state, TaskState::cancelled);
}

TEST_F(JobTest, OccurrencesMatchToTheNanosecond) {
  const auto job = must(db.job_create(request()));
  const task::Instant at = sys_days{year{2025} / 3 / 4} + hours{5} + nanoseconds{123'456'789};
  ASSERT_TRUE(db.task_insert(task::NewTask{.job_id = job.job_id, .workspace_id = ws.workspace_id}));
  EXPECT_FALSE(db.job_has_run_at(job.job_id, at).value());
  ASSERT_TRUE(
      db.task_insert(task::NewTask{.job_id = job.job_id, .workspace_id = ws.workspace_id, .scheduled_for = at}));
  EXPECT_TRUE(db.job_has_run_at(job.job_id, at).value());
  EXPECT_FALSE(db.job_has_run_at(job.job_id, at + nanoseconds{1}).value());
  EXPECT_FALSE(db.job_has_run_at(job.job_id, at - nanoseconds{123'456'789}).value());

  const auto page = db.workspace_tasks_page(ws.workspace_id, 10, 0).value();
  EXPECT_EQ(page.live.size(), 2u);
  EXPECT_EQ(page.finished_count, page.finished.size());
}

}  // namespace
}  // namespace vantro::state
