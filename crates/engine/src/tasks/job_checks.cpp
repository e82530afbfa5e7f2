// Job checks, the executor's wire form, and starting a job's task.
#include "job_checks.hpp"

#include <date/tz.h>

#include <filesystem>

#include "task_hub.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/task/cron.hpp"
#include "vantro/task/store.hpp"

namespace vantro::engine::tasks {

namespace {

using transcript::ApiError;

ApiError schedule_error(std::string text) {
  return ApiError::invalid_argument("task_job_schedule_invalid", std::move(text));
}
ApiError cwd_error(std::string text) { return ApiError::invalid_argument("task_job_cwd_invalid", std::move(text)); }

bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

task::Schedule stored_schedule(const api::TaskJobSchedule& schedule) {
  if (const auto* once = std::get_if<api::task_job_schedule::Once>(&schedule)) return task::schedule::Once{once->at};
  if (const auto* cron = std::get_if<api::task_job_schedule::Cron>(&schedule))
    return task::schedule::Cron{cron->expression, cron->timezone};
  return task::schedule::Manual{};
}

}  // namespace

std::expected<task::Schedule, ApiError> check_job_schedule(const api::TaskJobSchedule& given, task::Instant now) {
  task::Schedule schedule = stored_schedule(given);
  if (const auto* once = std::get_if<task::schedule::Once>(&schedule)) {
    // Read again as an instant the scheduler counts in, which refuses a year past 2262 instead of overflowing.
    auto at = codec::read_json<task::Instant>(codec::write_json(once->at));
    if (!at) return std::unexpected(schedule_error("单次运行时间无效：" + at.error().text()));
    if (now >= *at) return std::unexpected(schedule_error("单次运行时间必须晚于当前时间"));
  } else if (auto* cron = std::get_if<task::schedule::Cron>(&schedule)) {
    cron->expression = std::string(common::trim_unicode_white_space(cron->expression));
    if (auto parsed = task::parse_cron(cron->expression); !parsed)
      return std::unexpected(schedule_error(parsed.error()));
    try {
      (void)date::locate_zone(cron->timezone);
    } catch (const std::exception&) {
      return std::unexpected(schedule_error("未知时区：" + cron->timezone));
    }
  }
  return schedule;
}

std::expected<std::optional<std::string>, ApiError> check_job_cwd(const std::string& workspace_root,
                                                                  const std::optional<std::string>& cwd) {
  if (!cwd) return std::nullopt;
  const std::string_view text = common::trim_unicode_white_space(*cwd);
  if (text.empty()) return std::nullopt;
  std::filesystem::path candidate(text);
  if (candidate.is_relative()) candidate = std::filesystem::path(workspace_root) / candidate;
  std::error_code ec;
  const auto folder = std::filesystem::canonical(candidate, ec);
  if (ec) return std::unexpected(cwd_error("工作目录不可用：" + ec.message()));
  const auto root = std::filesystem::canonical(workspace_root, ec);
  if (ec) return std::unexpected(cwd_error("工作区目录不可用：" + ec.message()));
  if (!inside(folder, root)) return std::unexpected(cwd_error("工作目录必须位于当前工作区内"));
  return folder.string();
}

std::expected<task::ExecutorSpec, ApiError> read_job_executor(const api::TaskJobExecutor& executor,
                                                              const std::string& workspace_root) {
  if (const auto* process = std::get_if<api::task_job_executor::Process>(&executor)) {
    if (common::is_unicode_blank(process->program))
      return std::unexpected(ApiError::invalid_argument("task_job_invalid", "可执行程序不能为空"));
    auto cwd = check_job_cwd(workspace_root, process->cwd);
    if (!cwd) return std::unexpected(std::move(cwd.error()));
    return task::ProcessSpec{.program = process->program, .args = process->args, .cwd = std::move(*cwd)};
  }
  const auto& agent = std::get<api::task_job_executor::Agent>(executor);
  if (common::is_unicode_blank(agent.profile) || common::is_unicode_blank(agent.prompt))
    return std::unexpected(ApiError::invalid_argument("task_job_invalid", "Agent profile 和任务描述不能为空"));
  auto cwd = check_job_cwd(workspace_root, agent.cwd);
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  return task::AgentSpec{.prompt = agent.prompt, .agent = agent.profile, .cwd = std::move(*cwd)};
}

api::TaskJobConcurrencyPolicy job_policy_view(task::ConcurrencyPolicy policy) {
  switch (policy) {
    case task::ConcurrencyPolicy::forbid: return api::TaskJobConcurrencyPolicy::forbid;
    case task::ConcurrencyPolicy::replace: return api::TaskJobConcurrencyPolicy::replace;
    case task::ConcurrencyPolicy::allow: break;
  }
  return api::TaskJobConcurrencyPolicy::allow;
}

api::TaskJobExecutor job_executor_view(const task::ExecutorSpec& executor) {
  if (const auto* process = std::get_if<task::ProcessSpec>(&executor))
    return api::task_job_executor::Process{process->program, process->args, process->cwd};
  const auto& agent = std::get<task::AgentSpec>(executor);
  return api::task_job_executor::Agent{agent.agent, agent.prompt, agent.cwd};
}

api::TaskJobSchedule job_schedule_view(const task::Schedule& schedule) {
  if (const auto* once = std::get_if<task::schedule::Once>(&schedule)) return api::task_job_schedule::Once{once->at};
  if (const auto* cron = std::get_if<task::schedule::Cron>(&schedule))
    return api::task_job_schedule::Cron{cron->expression, cron->timezone};
  return api::task_job_schedule::Manual{};
}

namespace {

// The live tasks of the job that must stop for a replacing run; a refusal when the policy forbids the run.
// Read in the transaction that writes the new row, so no other start comes in between.
std::expected<std::vector<task::TaskId>, std::string> policy_check(TaskHub& hub, task::TaskStore& tasks,
                                                                   const task::JobRow& job) {
  if (job.concurrency_policy == task::ConcurrencyPolicy::allow) return std::vector<task::TaskId>{};
  auto rows = tasks.list_live_for_job(job.job_id);
  if (!rows) return std::unexpected(rows.error().message());
  std::vector<task::TaskId> live;
  for (const auto& row : *rows)
    if (task::is_live(row.state)) live.push_back(row.task_id);
  const std::string id = job.job_id.to_string();
  if (job.concurrency_policy == task::ConcurrencyPolicy::forbid && !live.empty())
    return std::unexpected("job " + id + " already has an active run");
  for (const auto& task_id : live)
    if (!hub.is_running(task_id)) return std::unexpected("job " + id + " has an active run owned by another process");
  return live;
}

// The agent of a job, started as an agent task of the new row; the error text when it cannot be.
std::expected<task::TaskId, std::string> start_job_agent(TaskHub& hub, const task::JobRow& job,
                                                         const task::TaskRow& row, const task::AgentSpec& spec) {
  auto runtime = hub.agent_job_runtime();
  if (!runtime) return std::unexpected(std::string("scheduled agent runtime is not available"));
  if (!job.notification_session_id)
    return std::unexpected("agent job " + job.job_id.to_string() + " has no notification session");
  auto spawner = runtime->prepare(job.workspace_id, *job.notification_session_id, spec);
  if (!spawner) return std::unexpected(std::move(spawner.error()));
  // Nothing but the task's own stop ends a scheduled run.
  tool_api::SpawnRequest request{.agent = spec.agent,
                                 .task = spec.prompt,
                                 .cwd = spec.cwd,
                                 .parent_session_id = *job.notification_session_id,
                                 .background = true,
                                 .turn_id = common::TurnId::generate(),
                                 .call_id = "job:" + job.job_id.to_string()};
  return hub.start_agent_task(row, std::move(request), std::move(*spawner));
}

// The job's process, started as a process task of the new row; the error text when it cannot be.
std::expected<task::TaskId, std::string> start_job_process(TaskHub& hub, const task::JobRow& job,
                                                           const task::TaskRow& row, const task::ProcessSpec& process) {
  auto workspace = hub.db().workspace_get(job.workspace_id);
  if (!workspace) return std::unexpected(workspace.error().message());
  // The engine's environment minus its secrets, then the job's own variables.
  common::SpawnOptions spawn{.program = process.program, .args = process.args, .contain = true};
  spawn.cwd = process.cwd.value_or(workspace->path);
  for (const auto& [name, value] : process.env) spawn.env.set.emplace_back(name, value);
  // Nobody is there to be asked when a job runs: its command is always confined where the kernel can.
  if (common::confinement_support() != common::ConfinementSupport::None)
    spawn.confine =
        common::Confinement{.writable = {workspace->path}, .extras = hub.confinement_extras(workspace->path)};
  auto child = common::ChildProcess::spawn(spawn);
  if (!child) return std::unexpected("cannot start " + process.program + ": " + child.error().message());
  return hub.start_process_task(row, tool_api::ProcessHandoff{std::move(*child), {}, {}, {}});
}

}  // namespace

std::expected<task::TaskRow, std::string> launch_job_task(TaskHub& hub, const task::JobRow& job,
                                                          const task::TaskTrigger& trigger,
                                                          std::optional<task::Instant> scheduled_for) {
  hub.at_launch_stage(LaunchStage::Waiting);
  std::lock_guard launching(hub.launch_mutex());
  std::vector<task::TaskId> replaced;
  auto row = hub.record_task(task::NewTask{.job_id = job.job_id,
                                           .workspace_id = job.workspace_id,
                                           .executor = job.executor,
                                           .permission_policy = job.permission_policy,
                                           .notification_session_id = job.notification_session_id,
                                           .trigger = trigger,
                                           .turn_scoped = false,
                                           .scheduled_for = scheduled_for},
                             [&](task::TaskStore& tasks) -> std::optional<std::string> {
                               auto live = policy_check(hub, tasks, job);
                               if (!live) return std::move(live.error());
                               replaced = std::move(*live);
                               hub.at_launch_stage(LaunchStage::Checked);
                               return std::nullopt;
                             });
  if (!row) return std::unexpected(std::move(row.error()));
  const auto* process = std::get_if<task::ProcessSpec>(&job.executor);
  auto id = process ? start_job_process(hub, job, *row, *process)
                    : start_job_agent(hub, job, *row, std::get<task::AgentSpec>(job.executor));
  if (!id) {
    (void)hub.finish(row->task_id, task::TaskState::queued, task::TaskState::failed, std::nullopt, id.error());
    return std::unexpected(std::move(id.error()));
  }
  // The new run is recorded first, so a failed start never stops the old ones for nothing.
  for (const auto& old : replaced) (void)hub.request_stop(old);
  auto started = hub.db().task_find(*id);
  if (!started) return std::unexpected(started.error().message());
  if (!*started) return std::unexpected("task " + id->to_string() + " disappeared after launch");
  return std::move(**started);
}

}  // namespace vantro::engine::tasks
