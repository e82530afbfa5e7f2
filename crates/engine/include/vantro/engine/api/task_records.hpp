#pragma once
// Requests and replies of the background-task and job operations of the engine interface, with their JSON
// forms. The task service turns executors and schedules into the task component's own and checks them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/task/records.hpp"

namespace vantro::engine::api {

enum class TaskJobConcurrencyPolicy { allow, forbid, replace };
constexpr auto describe(codec::tag_t<TaskJobConcurrencyPolicy>) {
  return codec::unit_enum<TaskJobConcurrencyPolicy>("TaskJobConcurrencyPolicy", "allow", "forbid", "replace");
}

using TaskState = task::TaskState;
enum class RuntimeTaskKind { process, agent };
constexpr auto describe(codec::tag_t<RuntimeTaskKind>) {
  return codec::unit_enum<RuntimeTaskKind>("RuntimeTaskKind", "process", "agent");
}

// What a job runs. A working folder that is absent is the workspace's root.
namespace task_job_executor {
struct Process {
  std::string program;
  std::vector<std::string> args{};
  std::optional<std::string> cwd{};
  friend bool operator==(const Process&, const Process&) = default;
};
struct Agent {
  std::string profile;
  std::string prompt;
  std::optional<std::string> cwd{};
  friend bool operator==(const Agent&, const Agent&) = default;
};
constexpr auto describe(codec::tag_t<Process>) {
  using namespace codec;
  return record<Process>("Process", required("program", &Process::program), defaulted("args", &Process::args),
                         omissible("cwd", &Process::cwd));
}
constexpr auto describe(codec::tag_t<Agent>) {
  using namespace codec;
  return record<Agent>("Agent", required("profile", &Agent::profile), required("prompt", &Agent::prompt),
                       omissible("cwd", &Agent::cwd));
}
}  // namespace task_job_executor
struct TaskJobExecutor : std::variant<task_job_executor::Process, task_job_executor::Agent> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<TaskJobExecutor>) {
  using namespace codec;
  return internally_tagged<TaskJobExecutor>("TaskJobExecutor", "kind", variant<task_job_executor::Process>("process"),
                                            variant<task_job_executor::Agent>("agent"));
}

// When a job runs: only when started by hand, once at `at`, or by a cron expression read in `timezone`.
namespace task_job_schedule {
struct Manual {
  friend bool operator==(const Manual&, const Manual&) = default;
};
// Any RFC 3339 year reads: a job stored by an earlier build may hold one past what the scheduler counts in
// (the years 1677 to 2262), and creating a job refuses those.
struct Once {
  codec::Timestamp at{};
  friend bool operator==(const Once&, const Once&) = default;
};
struct Cron {
  std::string expression;
  std::string timezone;
  friend bool operator==(const Cron&, const Cron&) = default;
};
constexpr auto describe(codec::tag_t<Once>) { return codec::record<Once>("Once", codec::required("at", &Once::at)); }
constexpr auto describe(codec::tag_t<Cron>) {
  return codec::record<Cron>("Cron", codec::required("expression", &Cron::expression),
                             codec::required("timezone", &Cron::timezone));
}
}  // namespace task_job_schedule
struct TaskJobSchedule : std::variant<task_job_schedule::Manual, task_job_schedule::Once, task_job_schedule::Cron> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<TaskJobSchedule>) {
  using namespace codec;
  return internally_tagged<TaskJobSchedule>("TaskJobSchedule", "kind", unit<task_job_schedule::Manual>("manual"),
                                            variant<task_job_schedule::Once>("once"),
                                            variant<task_job_schedule::Cron>("cron"));
}

struct RuntimeTaskListReq {
  common::WorkspaceId workspace_id{};
  std::uint32_t stopped_offset = 0;
  std::optional<std::uint32_t> stopped_limit{};
};
struct RuntimeTask {
  std::string task_id{};
  TaskState state = TaskState::queued;
  RuntimeTaskKind kind = RuntimeTaskKind::process;
  std::string title{};
  std::optional<std::string> job_id{};
  std::optional<std::string> detail{};
  std::optional<codec::Timestamp> started_at{};
  std::optional<codec::Timestamp> finished_at{};
  codec::Timestamp created_at{};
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
  TaskState state = TaskState::queued;
  RuntimeTaskKind kind = RuntimeTaskKind::process;
  std::string text{};
  bool truncated = false;
  std::optional<std::string> result{};
  std::optional<std::string> child_session_id{};  // a plain text: a child of any id form still reads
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
  TaskJobExecutor executor{};
  TaskJobSchedule schedule{};
  bool enabled = true;
  TaskJobConcurrencyPolicy concurrency_policy = TaskJobConcurrencyPolicy::allow;
  common::SessionId task_session_id{};
  codec::Timestamp created_at{};
  codec::Timestamp updated_at{};
};
struct TaskJobDraftReq {
  common::WorkspaceId workspace_id{};
  std::string instruction{};
  std::string timezone{};
};
struct TaskJobDraft {
  common::SessionId task_session_id{};
  std::string title{};
  TaskJobExecutor executor{};
  TaskJobSchedule schedule{};
  TaskJobConcurrencyPolicy concurrency_policy = TaskJobConcurrencyPolicy::allow;
};
struct TaskJobCreateReq {
  common::WorkspaceId workspace_id{};
  std::optional<common::SessionId> task_session_id{};
  std::string title{};
  TaskJobExecutor executor{};
  TaskJobSchedule schedule{};
  bool enabled = true;
  TaskJobConcurrencyPolicy concurrency_policy = TaskJobConcurrencyPolicy::allow;
};
// A job is reached only from its own workspace.
struct TaskJobSetEnabledReq {
  common::WorkspaceId workspace_id{};
  std::string job_id{};
  bool enabled = false;
};
struct TaskJobRunReq {
  common::WorkspaceId workspace_id{};
  std::string job_id{};
};
struct TaskJobDeleteReq {
  common::WorkspaceId workspace_id{};
  std::string job_id{};
};

// JSON forms: fields in the order above; optional reply fields are left out when absent.
constexpr auto describe(codec::tag_t<RuntimeTaskListReq>) {
  using namespace codec;
  using R = RuntimeTaskListReq;
  return record<R>("RuntimeTaskListReq", required("workspace_id", &R::workspace_id),
                   defaulted("stopped_offset", &R::stopped_offset), omissible("stopped_limit", &R::stopped_limit));
}
constexpr auto describe(codec::tag_t<RuntimeTask>) {
  using namespace codec;
  using R = RuntimeTask;
  return record<R>("RuntimeTask", required("task_id", &R::task_id), required("state", &R::state),
                   required("kind", &R::kind), required("title", &R::title), omissible("job_id", &R::job_id),
                   omissible("detail", &R::detail), omissible("started_at", &R::started_at),
                   omissible("finished_at", &R::finished_at), required("created_at", &R::created_at));
}
constexpr auto describe(codec::tag_t<RuntimeTaskPage>) {
  using namespace codec;
  using R = RuntimeTaskPage;
  return record<R>("RuntimeTaskPage", required("active", &R::active), required("stopped", &R::stopped),
                   required("stopped_total", &R::stopped_total));
}
constexpr auto describe(codec::tag_t<RuntimeTaskStopReq>) {
  using namespace codec;
  using R = RuntimeTaskStopReq;
  return record<R>("RuntimeTaskStopReq", required("workspace_id", &R::workspace_id), required("task_id", &R::task_id));
}
constexpr auto describe(codec::tag_t<RuntimeTaskLogReq>) {
  using namespace codec;
  using R = RuntimeTaskLogReq;
  return record<R>("RuntimeTaskLogReq", required("workspace_id", &R::workspace_id), required("task_id", &R::task_id));
}
constexpr auto describe(codec::tag_t<RuntimeTaskLog>) {
  using namespace codec;
  using R = RuntimeTaskLog;
  return record<R>("RuntimeTaskLog", required("task_id", &R::task_id), required("state", &R::state),
                   required("kind", &R::kind), required("text", &R::text), required("truncated", &R::truncated),
                   omissible("result", &R::result), omissible("child_session_id", &R::child_session_id),
                   omissible("output_object_id", &R::output_object_id), omissible("error", &R::error));
}
constexpr auto describe(codec::tag_t<TaskJobListReq>) {
  return codec::record<TaskJobListReq>("TaskJobListReq",
                                       codec::required("workspace_id", &TaskJobListReq::workspace_id));
}
constexpr auto describe(codec::tag_t<TaskJob>) {
  using namespace codec;
  using R = TaskJob;
  return record<R>("TaskJob", required("job_id", &R::job_id), required("workspace_id", &R::workspace_id),
                   required("title", &R::title), required("executor", &R::executor), required("schedule", &R::schedule),
                   required("enabled", &R::enabled), required("concurrency_policy", &R::concurrency_policy),
                   required("task_session_id", &R::task_session_id), required("created_at", &R::created_at),
                   required("updated_at", &R::updated_at));
}
constexpr auto describe(codec::tag_t<TaskJobDraftReq>) {
  using namespace codec;
  using R = TaskJobDraftReq;
  return record<R>("TaskJobDraftReq", required("workspace_id", &R::workspace_id),
                   required("instruction", &R::instruction), required("timezone", &R::timezone));
}
constexpr auto describe(codec::tag_t<TaskJobDraft>) {
  using namespace codec;
  using R = TaskJobDraft;
  return record<R>("TaskJobDraft", required("task_session_id", &R::task_session_id), required("title", &R::title),
                   required("executor", &R::executor), required("schedule", &R::schedule),
                   required("concurrency_policy", &R::concurrency_policy));
}
constexpr auto describe(codec::tag_t<TaskJobCreateReq>) {
  using namespace codec;
  using R = TaskJobCreateReq;
  return record<R>("TaskJobCreateReq", required("workspace_id", &R::workspace_id),
                   omissible("task_session_id", &R::task_session_id), required("title", &R::title),
                   required("executor", &R::executor), required("schedule", &R::schedule),
                   defaulted("enabled", &R::enabled), required("concurrency_policy", &R::concurrency_policy));
}
constexpr auto describe(codec::tag_t<TaskJobSetEnabledReq>) {
  using namespace codec;
  using R = TaskJobSetEnabledReq;
  return record<R>("TaskJobSetEnabledReq", required("workspace_id", &R::workspace_id), required("job_id", &R::job_id),
                   required("enabled", &R::enabled));
}
constexpr auto describe(codec::tag_t<TaskJobRunReq>) {
  using namespace codec;
  using R = TaskJobRunReq;
  return record<R>("TaskJobRunReq", required("workspace_id", &R::workspace_id), required("job_id", &R::job_id));
}
constexpr auto describe(codec::tag_t<TaskJobDeleteReq>) {
  using namespace codec;
  using R = TaskJobDeleteReq;
  return record<R>("TaskJobDeleteReq", required("workspace_id", &R::workspace_id), required("job_id", &R::job_id));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJobExecutor);
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJobSchedule);
VANTRO_CODEC_DECLARE(vantro::engine::api::RuntimeTaskListReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::RuntimeTask);
VANTRO_CODEC_DECLARE(vantro::engine::api::RuntimeTaskPage);
VANTRO_CODEC_DECLARE(vantro::engine::api::RuntimeTaskStopReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::RuntimeTaskLogReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::RuntimeTaskLog);
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJobListReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJob);
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJobDraftReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJobDraft);
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJobCreateReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJobSetEnabledReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJobRunReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::TaskJobDeleteReq);
