#pragma once
// Requests and replies of the background-task and job operations of the engine interface. Executors,
// schedules and results are the task component's records, carried as JSON values here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"

namespace vantro::engine::api {

enum class TaskJobConcurrencyPolicy { allow, forbid, replace };

struct RuntimeTaskListReq {
  common::WorkspaceId workspace_id{};
  std::uint32_t stopped_offset = 0;
  std::optional<std::uint32_t> stopped_limit{};
};
struct RuntimeTask {
  std::string task_id{};
  std::optional<std::string> job_id{};
  std::string kind{};
  std::string state{};
  std::string title{};
  std::string created_at{};
  std::optional<std::string> started_at{};
  std::optional<std::string> ended_at{};
  std::optional<std::string> error{};
};
struct RuntimeTaskPage {
  std::vector<RuntimeTask> active{};
  std::vector<RuntimeTask> stopped{};
  std::uint64_t stopped_total = 0;
};
struct RuntimeTaskStopReq {
  common::WorkspaceId workspace_id{};
  std::string task_id{};
};
struct RuntimeTaskLogReq {
  common::WorkspaceId workspace_id{};
  std::string task_id{};
};
struct RuntimeTaskLog {
  std::string task_id{};
  std::string state{};
  std::string kind{};
  std::string text{};
  bool truncated = false;
  codec::JsonDocument result{};
  std::optional<common::SessionId> child_session_id{};
  std::optional<std::string> output_object_id{};
  std::optional<std::string> error{};
};
struct TaskJobListReq {
  common::WorkspaceId workspace_id{};
};
struct TaskJob {
  std::string job_id{};
  common::WorkspaceId workspace_id{};
  std::string title{};
  codec::JsonDocument executor{};  // TaskJobExecutor
  codec::JsonDocument schedule{};  // TaskJobSchedule
  bool enabled = true;
  TaskJobConcurrencyPolicy concurrency_policy = TaskJobConcurrencyPolicy::allow;
  common::SessionId task_session_id{};
  std::string created_at{};
  std::string updated_at{};
};
struct TaskJobDraftReq {
  common::WorkspaceId workspace_id{};
  std::string instruction{};
  std::string timezone{};
};
struct TaskJobDraft {
  std::optional<common::SessionId> task_session_id{};
  std::string title{};
  codec::JsonDocument executor{};
  codec::JsonDocument schedule{};
  TaskJobConcurrencyPolicy concurrency_policy = TaskJobConcurrencyPolicy::allow;
};
struct TaskJobCreateReq {
  common::WorkspaceId workspace_id{};
  std::optional<common::SessionId> task_session_id{};
  std::string title{};
  codec::JsonDocument executor{};
  codec::JsonDocument schedule{};
  bool enabled = true;
  TaskJobConcurrencyPolicy concurrency_policy = TaskJobConcurrencyPolicy::allow;
};
struct TaskJobSetEnabledReq {
  std::string job_id{};
  bool enabled = false;
};
struct TaskJobRunReq {
  std::string job_id{};
};
struct TaskJobDeleteReq {
  std::string job_id{};
};

}  // namespace vantro::engine::api
