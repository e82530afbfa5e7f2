#pragma once
// What a job must pass before it is stored (its schedule, executor and working folder), the executor's
// wire form, and starting one task of a job.

#include <expected>
#include <optional>
#include <string>

#include "vantro/codec/document.hpp"
#include "vantro/engine/api/task_records.hpp"
#include "vantro/task/records.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::engine::tasks {

class TaskHub;

// A once schedule must lie after `now`; a cron expression must parse (stored trimmed) and its zone be
// known by its exact name. Errors have the code "task_job_schedule_invalid".
[[nodiscard]] std::expected<task::Schedule, transcript::ApiError> check_job_schedule(
    const codec::JsonDocument& schedule, task::Instant now);
// None for no or a blank folder; else the canonical folder, which must lie inside the canonical
// workspace root. Errors have the code "task_job_cwd_invalid".
[[nodiscard]] std::expected<std::optional<std::string>, transcript::ApiError> check_job_cwd(
    const std::string& workspace_root, const std::optional<std::string>& cwd);
// The wire executor ({"kind":"process",program,args,cwd} or {"kind":"agent",profile,prompt,cwd}) as the
// job's executor, with its working folder checked. Errors have the code "task_job_invalid" or the folder's.
[[nodiscard]] std::expected<task::ExecutorSpec, transcript::ApiError> read_job_executor(
    const codec::JsonDocument& executor, const std::string& workspace_root);
// The wire form of a stored executor (no environment, no model reference).
codec::JsonDocument job_executor_document(const task::ExecutorSpec& executor);
// The wire form of a job's concurrency policy.
api::TaskJobConcurrencyPolicy job_policy_view(task::ConcurrencyPolicy policy);

// Starts one task of the job under its concurrency policy: allow starts beside live runs, forbid refuses
// while one is live, replace stops the live ones once the new task is recorded. The task row as started,
// or the refusal's text; a task recorded but not started ends failed with that text.
[[nodiscard]] std::expected<task::TaskRow, std::string> launch_job_task(TaskHub& hub, const task::JobRow& job,
                                                                        const task::TaskTrigger& trigger,
                                                                        std::optional<task::Instant> scheduled_for);

}  // namespace vantro::engine::tasks
