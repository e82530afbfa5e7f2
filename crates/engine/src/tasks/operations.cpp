// The engine's task operations: one workspace's tasks and jobs.
#include <algorithm>

#include "job_checks.hpp"
#include "task_hub.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/process_identity.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/engine/task_service.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/timestamp.hpp"
#include "vantro/task/spool.hpp"
#include "vantro/task/store.hpp"
#include "vantro/task/task_view.hpp"

namespace vantro::engine {
namespace {

using transcript::ApiError;
template <class T>
using Fail = std::unexpected<T>;

constexpr std::uint32_t kDefaultPage = 20;
constexpr std::uint32_t kMaxPage = 100;

codec::Timestamp time_of(task::Instant at) { return codec::Timestamp::from_sys(at); }
std::optional<codec::Timestamp> time_of(const std::optional<task::Instant>& at) {
  if (!at) return std::nullopt;
  return time_of(*at);
}

api::RuntimeTaskKind kind_of(const task::ExecutorSpec& executor) {
  return std::holds_alternative<task::ProcessSpec>(executor) ? api::RuntimeTaskKind::process
                                                             : api::RuntimeTaskKind::agent;
}
// The two enumerations list the states in one order.

api::RuntimeTask runtime_task_view(const task::TaskRow& row) {
  api::RuntimeTask out;
  out.task_id = row.task_id.to_string();
  out.state = row.state;
  out.kind = kind_of(row.executor);
  out.title = task::task_title(row.executor);
  if (row.job_id) out.job_id = row.job_id->to_string();
  out.detail = task::task_detail(row);
  out.started_at = time_of(row.started_at);
  out.finished_at = time_of(row.finished_at);
  out.created_at = time_of(row.created_at);
  return out;
}

std::expected<api::TaskJob, ApiError> task_job_view(const task::JobRow& row) {
  if (!row.notification_session_id)
    return Fail<ApiError>(ApiError::internal("Job " + row.job_id.to_string() + " 没有通知会话"));
  api::TaskJob out;
  out.job_id = row.job_id.to_string();
  out.workspace_id = row.workspace_id;
  out.title = row.title;
  out.executor = tasks::job_executor_view(row.executor);
  out.schedule = tasks::job_schedule_view(row.schedule);
  out.enabled = row.enabled;
  out.concurrency_policy = tasks::job_policy_view(row.concurrency_policy);
  out.task_session_id = *row.notification_session_id;
  out.created_at = time_of(row.created_at);
  out.updated_at = time_of(row.updated_at);
  return out;
}

// A task of the request's workspace, or the error the stop and log operations answer.
std::expected<task::TaskRow, ApiError> workspace_task(const state::StateDb& db, const common::WorkspaceId& workspace,
                                                      const std::string& task_id) {
  auto id = task::TaskId::from_str(task_id);
  if (!id)
    return Fail<ApiError>(ApiError::invalid_argument("task_id_invalid", "无效的 task id：" + id.error().message()));
  auto row = db.task_get(*id);
  if (!row && row.error().is<task::TaskStoreError::NotFound>())
    return Fail<ApiError>(ApiError::invalid_argument("task_not_found", row.error().message()));
  // A database failure is not a missing task.
  if (!row) return Fail<ApiError>(ApiError::internal(row.error().message()));
  if (row->workspace_id != workspace)
    return Fail<ApiError>(ApiError::invalid_argument("task_workspace_mismatch", "Task 不属于这个工作区"));
  return std::move(*row);
}

std::expected<task::JobId, ApiError> parse_job_id(const std::string& text) {
  auto id = task::JobId::from_str(text);
  if (!id)
    return Fail<ApiError>(ApiError::invalid_argument("job_id_invalid", "无效的 job id：" + id.error().message()));
  return *id;
}

// A job of the request's workspace, or the error the job operations answer.
std::expected<task::JobRow, ApiError> workspace_job(const state::StateDb& db, const common::WorkspaceId& workspace,
                                                    const std::string& job_id) {
  auto id = parse_job_id(job_id);
  if (!id) return Fail<ApiError>(std::move(id.error()));
  auto row = db.job_get(*id);
  if (!row && row.error().is<task::TaskStoreError::NotFound>())
    return Fail<ApiError>(ApiError::invalid_argument("task_job_not_found", "读取 Job 失败：" + row.error().message()));
  if (!row) return Fail<ApiError>(ApiError::internal("读取 Job 失败：" + row.error().message()));
  if (row->workspace_id != workspace)
    return Fail<ApiError>(ApiError::invalid_argument("task_job_workspace_mismatch", "Job 不属于这个工作区"));
  return std::move(*row);
}

}  // namespace

Reply<api::RuntimeTaskPage> TaskService::runtime_task_list(const api::RuntimeTaskListReq& req) {
  const std::uint32_t limit = std::clamp(req.stopped_limit.value_or(kDefaultPage), 1U, kMaxPage);
  auto page = hub_->db().workspace_tasks_page(req.workspace_id, limit, req.stopped_offset);
  if (!page) return Fail<ApiError>(ApiError::internal("读取任务失败：" + page.error().message()));
  api::RuntimeTaskPage out;
  for (const auto& row : page->live) out.active.push_back(runtime_task_view(row));
  for (const auto& row : page->finished) out.stopped.push_back(runtime_task_view(row));
  out.stopped_total = page->finished_count;
  return out;
}

Reply<void> TaskService::runtime_task_stop(const api::RuntimeTaskStopReq& req) {
  auto row = workspace_task(hub_->db(), req.workspace_id, req.task_id);
  if (!row) return Fail<ApiError>(std::move(row.error()));
  if (!row->notification_session_id)
    return Fail<ApiError>(ApiError::internal("Task " + row->task_id.to_string() + " 没有 task session"));
  if (auto stopped = stop_task(*row->notification_session_id, row->task_id.to_string()); !stopped)
    return Fail<ApiError>(ApiError::conflict("task_stop_conflict", std::move(stopped.error())));
  return {};
}

Reply<api::RuntimeTaskLog> TaskService::runtime_task_log(const api::RuntimeTaskLogReq& req) {
  auto row = workspace_task(hub_->db(), req.workspace_id, req.task_id);
  if (!row) return Fail<ApiError>(std::move(row.error()));
  api::RuntimeTaskLog out;
  out.task_id = row->task_id.to_string();
  out.state = row->state;
  out.kind = kind_of(row->executor);
  out.error = row->error;
  if (std::holds_alternative<task::ProcessSpec>(row->executor)) {
    const auto path = hub_->spool_path(row->task_id);
    auto excerpt = task::task_output_excerpt(path);
    if (!excerpt) return Fail<ApiError>(ApiError::internal(std::move(excerpt.error())));
    out.text = std::move(excerpt->text);
    out.truncated = excerpt->truncated;
    const auto* result = row->result ? std::get_if<task::ProcessResult>(&*row->result) : nullptr;
    if (result && task::is_terminal(row->state)) out.result = out.text;
    if (result && result->output_object_id) out.output_object_id = result->output_object_id->to_string();
  } else if (row->result) {
    if (const auto* agent = std::get_if<task::AgentResult>(&*row->result)) {
      out.result = agent->conclusion;
      out.child_session_id = agent->child_session_id.to_string();
    }
  } else if (auto link = hub_->agent_link(row->task_id)) {
    // A running agent has no result yet; its runner knows the child session it works in.
    const tool_api::AgentTaskLink::State state = link->state();
    if (const auto* running = std::get_if<tool_api::AgentTaskLink::Running>(&state))
      out.child_session_id = running->session.to_string();
  }
  return out;
}

Reply<std::vector<api::TaskJob>> TaskService::task_job_list(const api::TaskJobListReq& req) {
  auto rows = hub_->db().workspace_jobs(req.workspace_id);
  if (!rows) return Fail<ApiError>(ApiError::internal("读取 Jobs 失败：" + rows.error().message()));
  std::vector<api::TaskJob> out;
  for (const auto& row : *rows) {
    auto view = task_job_view(row);
    if (!view) return Fail<ApiError>(std::move(view.error()));
    out.push_back(std::move(*view));
  }
  return out;
}

Reply<api::TaskJob> TaskService::task_job_create(const api::TaskJobCreateReq& req) {
  const state::StateDb& db = hub_->db();
  const std::string title(common::trim_unicode_white_space(req.title));
  if (title.empty()) return Fail<ApiError>(ApiError::invalid_argument("task_job_invalid", "Job 名称不能为空"));
  auto schedule = tasks::check_job_schedule(req.schedule, task::Instant(db.clock().now().time_since_epoch()));
  if (!schedule) return Fail<ApiError>(std::move(schedule.error()));
  auto workspace = db.workspace_get(req.workspace_id);
  if (!workspace)
    return Fail<ApiError>(
        ApiError::invalid_argument("task_job_scope_invalid", "工作区无效：" + workspace.error().message()));
  auto executor = tasks::read_job_executor(req.executor, workspace->path);
  if (!executor) return Fail<ApiError>(std::move(executor.error()));
  state::JobCreateRequest create{.executor = std::move(*executor),
                                 .schedule = std::move(*schedule),
                                 .enabled = req.enabled,
                                 .concurrency_policy = static_cast<task::ConcurrencyPolicy>(req.concurrency_policy),
                                 .permission_policy = task::PermissionPolicy::deny_requests,
                                 .workspace_id = req.workspace_id,
                                 .task_session_id = req.task_session_id,
                                 .title = title};
  auto row = db.job_create(create);
  if (!row) return Fail<ApiError>(ApiError::internal("创建 Job 失败：" + row.error().message()));
  return task_job_view(*row);
}

Reply<api::TaskJob> TaskService::task_job_set_enabled(const api::TaskJobSetEnabledReq& req) {
  auto job = workspace_job(hub_->db(), req.workspace_id, req.job_id);
  if (!job) return Fail<ApiError>(std::move(job.error()));
  auto row = hub_->db().job_set_enabled(job->job_id, req.enabled);
  if (!row)
    return Fail<ApiError>(
        ApiError::invalid_argument("task_job_update_failed", "更新 Job 失败：" + row.error().message()));
  return task_job_view(*row);
}

Reply<void> TaskService::task_job_delete(const api::TaskJobDeleteReq& req) {
  auto job = workspace_job(hub_->db(), req.workspace_id, req.job_id);
  if (!job) return Fail<ApiError>(std::move(job.error()));
  if (auto deleted = hub_->db().job_delete(job->job_id); !deleted)
    return Fail<ApiError>(
        ApiError::invalid_argument("task_job_delete_failed", "删除 Job 失败：" + deleted.error().message()));
  return {};
}

Reply<api::RuntimeTask> TaskService::task_job_run(const api::TaskJobRunReq& req) {
  auto job = workspace_job(hub_->db(), req.workspace_id, req.job_id);
  if (!job) return Fail<ApiError>(std::move(job.error()));
  auto started = tasks::launch_job_task(*hub_, *job, task::TaskTrigger{task::trigger::Manual{}}, std::nullopt);
  if (!started) return Fail<ApiError>(ApiError::conflict("task_job_run_conflict", std::move(started.error())));
  return runtime_task_view(*started);
}

}  // namespace vantro::engine
