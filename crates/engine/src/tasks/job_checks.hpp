#pragma once
// What a job must pass before it is stored (its schedule, executor and working folder), the executor's
// wire form, and starting one task of a job.

#include <expected>
#include <optional>
#include <string>

#include "vantro/engine/api/task_records.hpp"
#include "vantro/task/records.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::engine::tasks {

class TaskHub;

// A once schedule must lie after `now`; a cron expression must parse (stored trimmed) and its zone be
// known by its exact name. Errors have the code "task_job_schedule_invalid".
[[nodiscard]] std::expected<task::Schedule, transcript::ApiError> check_job_schedule(
    const api::TaskJobSchedule& schedule, task::Instant now);
// None for no or a blank folder; else the canonical folder, which must lie inside the canonical
// workspace root. Errors have the code "task_job_cwd_invalid".
[[nodiscard]] std::expected<std::optional<std::string>, transcript::ApiError> check_job_cwd(
    const std::string& workspace_root, const std::optional<std::string>& cwd);
// The interface's executor as the job's executor, with its working folder checked. Errors have the code
// "task_job_invalid" (a blank program, profile or prompt) or the folder's.
[[nodiscard]] std::expected<task::ExecutorSpec, transcript::ApiError> read_job_executor(
    const api::TaskJobExecutor& executor, const std::string& workspace_root);
// The interface's form of a stored executor (no environment, no model reference) and schedule.
api::TaskJobExecutor job_executor_view(const task::ExecutorSpec& executor);
api::TaskJobSchedule job_schedule_view(const task::Schedule& schedule);
// The wire form of a job's concurrency policy.
api::TaskJobConcurrencyPolicy job_policy_view(task::ConcurrencyPolicy policy);

// Starts one task of the job under its concurrency policy: allow starts beside live runs, forbid refuses
// while one is live, replace stops the live ones once the new task is recorded. The task row as started,
// or the refusal's text; a task recorded but not started ends failed with that text.
[[nodiscard]] std::expected<task::TaskRow, std::string> launch_job_task(TaskHub& hub, const task::JobRow& job,
                                                                        const task::TaskTrigger& trigger,
                                                                        std::optional<task::Instant> scheduled_for);

}  // namespace vantro::engine::tasks
