// Jobs and tasks through the handle, and the two transactions that tie them to sessions and the mailbox.

#include "vantro/transcript/message_part.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::state {

using store::StoreError;
using task::TaskResultOf;

namespace {

std::optional<std::string> finish_summary(const task::TaskRow& row) {
  if (row.error) return row.error;
  if (!row.result) return std::nullopt;
  if (const auto* agent = std::get_if<task::AgentResult>(&*row.result)) return agent->conclusion;
  const auto& process = std::get<task::ProcessResult>(*row.result);
  if (process.exit_code) return "process exited with code " + std::to_string(*process.exit_code);
  return "process ended without an exit code";
}

transcript::TaskUpdatePart task_update(const task::TaskRow& row, const std::optional<std::string>& preview,
                                       std::optional<std::string> job_title) {
  transcript::TaskUpdatePart part{.task_id = row.task_id.to_string(), .state = std::string(task::as_str(row.state))};
  part.summary = finish_summary(row);
  if (row.result)
    if (const auto* agent = std::get_if<task::AgentResult>(&*row.result))
      part.child_session_id = agent->child_session_id;
  if (const auto* process = std::get_if<task::ProcessSpec>(&row.executor)) {
    std::string command = process->program;
    for (const auto& arg : process->args) command += " " + arg;
    part.command = std::move(command);
    part.cwd = process->cwd;
  } else {
    part.agent = std::get<task::AgentSpec>(row.executor).agent;
  }
  part.preview = preview;
  part.source = std::string(task::trigger_text(row.trigger));
  part.job_title = std::move(job_title);
  return part;
}

}  // namespace

std::expected<void, StoreError> StateDb::ensure_task_schema() const {
  return with([&](auto& conn, auto&) -> std::expected<void, StoreError> {
    if (auto r = conn.execute_batch(task::kTaskSchema); !r) return std::unexpected(StoreError::sqlite(r.error()));
    return {};
  });
}

std::expected<task::JobRow, StoreError> StateDb::job_create(const JobCreateRequest& request) const {
  return with([&](auto& conn, auto& clock) -> std::expected<task::JobRow, StoreError> {
    // Immediate, so the session reads below cannot lose a lock upgrade to another process half-way.
    auto tx = store::sqlite::Transaction::begin(conn, store::sqlite::Transaction::Kind::immediate);
    if (!tx) return std::unexpected(StoreError::sqlite(std::move(tx.error())));
    store::SessionStore sessions(conn, clock);

    common::SessionId session_id;
    if (request.task_session_id) {
      auto found = sessions.get(*request.task_session_id);
      if (!found) return std::unexpected(std::move(found.error()));
      if (!*found) return std::unexpected(StoreError::no_such_session(*request.task_session_id));
      const auto& s = **found;
      if (s.workspace_id != request.workspace_id || s.parent_session_id || s.kind != store::SessionKind::task)
        return std::unexpected(StoreError::corrupt("task session 不属于这个工作区或类型不正确"));
      session_id = s.session_id;
    } else {
      auto created =
          sessions.create(store::NewSession{.workspace_id = request.workspace_id, .kind = store::SessionKind::task});
      if (!created) return std::unexpected(std::move(created.error()));
      session_id = created->session_id;
    }
    if (auto r = sessions.set_title(session_id, request.title, store::TitleSource::user); !r)
      return std::unexpected(std::move(r.error()));

    auto job = task::TaskStore(conn, clock)
                   .insert_job(task::NewJob{.workspace_id = request.workspace_id,
                                            .owner = request.owner,
                                            .title = request.title,
                                            .executor = request.executor,
                                            .schedule = request.schedule,
                                            .enabled = request.enabled,
                                            .concurrency_policy = request.concurrency_policy,
                                            .permission_policy = request.permission_policy,
                                            .notification_session_id = session_id});
    if (!job) return std::unexpected(StoreError::corrupt(job.error().message()));
    if (auto r = tx->commit(); !r) return std::unexpected(StoreError::sqlite(std::move(r.error())));
    return std::move(*job);
  });
}

std::expected<TaskFinished, std::string> StateDb::task_finish(const TaskFinishRequest& request) const {
  return with([&](auto& conn, auto& clock) -> std::expected<TaskFinished, std::string> {
    auto tx = store::sqlite::Transaction::begin(conn, store::sqlite::Transaction::Kind::immediate);
    if (!tx) return std::unexpected(tx.error().message());
    // The finishing step is recorded at its own time, as the task store reads its clock.
    const common::WallTimeAt at(common::Clock::WallTime(
        std::chrono::duration_cast<common::Clock::WallTime::duration>(request.at.time_since_epoch())));
    auto row = task::TaskStore(conn, at).transition(request.task_id, request.from_state, request.to_state,
                                                    request.result, request.error);
    if (!row) return std::unexpected(row.error().message());

    auto commit = [&](bool notified) -> std::expected<TaskFinished, std::string> {
      if (auto r = tx->commit(); !r) return std::unexpected(r.error().message());
      return TaskFinished{std::move(*row), notified};
    };
    if (!row->notification_session_id) return commit(false);
    auto session = store::SessionStore(conn, clock).get(*row->notification_session_id);
    if (!session) return std::unexpected(session.error().message());
    if (!*session) return commit(false);

    std::optional<std::string> job_title;
    if (row->job_id)
      if (auto job = task::TaskStore(conn, clock).find_job(*row->job_id); job && *job) job_title = (*job)->title;
    const std::vector<transcript::MessagePart> parts{
        transcript::message_part::TaskUpdate{task_update(*row, request.preview, std::move(job_title))}};
    const std::string client_request_id =
        "task:" + row->task_id.to_string() + ":" + std::string(task::as_str(row->state));
    auto posted = store::MailboxStore(conn, clock)
                      .enqueue(*row->notification_session_id, client_request_id, codec::write_json(parts), std::nullopt,
                               store::Delivery::steer);
    if (!posted) return std::unexpected(posted.error().message());
    return commit(true);
  });
}

TaskResultOf<task::TaskRow> StateDb::task_transition(const task::TaskId& id, task::TaskState from, task::TaskState to,
                                                     const std::optional<task::TaskResult>& result,
                                                     const std::optional<std::string>& error) const {
  return with(
      [&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).transition(id, from, to, result, error); });
}

TaskResultOf<task::TaskRow> StateDb::task_insert(const task::NewTask& new_task) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).insert(new_task); });
}

TaskResultOf<task::TaskRow> StateDb::task_get(const task::TaskId& id) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).get(id); });
}

TaskResultOf<std::optional<task::TaskRow>> StateDb::task_find(const task::TaskId& id) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).find(id); });
}

TaskResultOf<std::vector<task::TaskRow>> StateDb::live_tasks() const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).list_live(); });
}

TaskResultOf<std::vector<task::TaskRow>> StateDb::session_tasks(const common::SessionId& session) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).list_for_session(session); });
}

TaskResultOf<WorkspaceTasksPage> StateDb::workspace_tasks_page(const common::WorkspaceId& workspace,
                                                               std::uint32_t limit, std::uint32_t offset) const {
  return with([&](auto& conn, auto& clock) -> TaskResultOf<WorkspaceTasksPage> {
    task::TaskStore tasks(conn, clock);
    auto live = tasks.list_live_for_workspace(workspace);
    if (!live) return std::unexpected(std::move(live.error()));
    auto finished = tasks.list_finished_for_workspace(workspace, offset, limit);
    if (!finished) return std::unexpected(std::move(finished.error()));
    auto count = tasks.count_finished_for_workspace(workspace);
    if (!count) return std::unexpected(std::move(count.error()));
    return WorkspaceTasksPage{std::move(*live), std::move(*finished), *count};
  });
}

TaskResultOf<task::JobRow> StateDb::job_get(const task::JobId& id) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).get_job(id); });
}

TaskResultOf<std::vector<task::JobRow>> StateDb::workspace_jobs(const common::WorkspaceId& workspace) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).list_jobs(workspace); });
}

TaskResultOf<std::vector<task::JobRow>> StateDb::enabled_jobs() const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).list_enabled_jobs(); });
}

TaskResultOf<task::JobRow> StateDb::job_set_enabled(const task::JobId& id, bool enabled) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).set_job_enabled(id, enabled); });
}

TaskResultOf<void> StateDb::job_delete(const task::JobId& id) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).delete_job(id); });
}

TaskResultOf<std::vector<task::TaskRow>> StateDb::job_tasks(const task::JobId& id) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).list_live_for_job(id); });
}

TaskResultOf<bool> StateDb::job_has_run_at(const task::JobId& id, task::Instant at) const {
  return with([&](auto& conn, auto& clock) { return task::TaskStore(conn, clock).occurrence_exists(id, at); });
}

}  // namespace vantro::state
