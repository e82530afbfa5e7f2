#pragma once
// The value types of jobs and tasks, with the JSON forms their table columns hold. Rows written by one run
// of the program are read back by the next, so these forms are fixed to the byte.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/objects/object_id.hpp"
#include "vantro/objects/object_id_json.hpp"

namespace vantro::task {

struct JobIdTag {
  static constexpr std::string_view kind = "JobId";
};
using JobId = common::BasicId<JobIdTag>;
// One identifier type for every component: the task tools parse it below the task runtime.
using TaskId = common::TaskId;

// Instants of the stored rows (UTC, nanoseconds).
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Also the state that the engine interface shows: one enumeration, so the two cannot drift apart.
enum class TaskState { queued, running, needs_input, succeeded, failed, cancelled, interrupted };
inline constexpr std::array<std::string_view, 7> kTaskStateTexts = {"queued", "running",   "needs_input", "succeeded",
                                                                    "failed", "cancelled", "interrupted"};
constexpr auto describe(codec::tag_t<TaskState>) {
  return codec::unit_enum<TaskState>("TaskState", kTaskStateTexts[0], kTaskStateTexts[1], kTaskStateTexts[2],
                                     kTaskStateTexts[3], kTaskStateTexts[4], kTaskStateTexts[5], kTaskStateTexts[6]);
}
enum class ConcurrencyPolicy { allow, forbid, replace };
inline constexpr std::array<std::string_view, 3> kConcurrencyPolicyTexts = {"allow", "forbid", "replace"};
enum class PermissionPolicy { require_interaction, deny_requests };
inline constexpr std::array<std::string_view, 2> kPermissionPolicyTexts = {"require_interaction", "deny_requests"};

std::string_view as_str(TaskState s);
std::string_view as_str(ConcurrencyPolicy p);
std::string_view as_str(PermissionPolicy p);
// Exact texts only: no other case, no spaces, no aliases.
std::optional<TaskState> parse_task_state(std::string_view text);
std::optional<ConcurrencyPolicy> parse_concurrency_policy(std::string_view text);
std::optional<PermissionPolicy> parse_permission_policy(std::string_view text);
constexpr bool is_live(TaskState s) { return s <= TaskState::needs_input; }
constexpr bool is_terminal(TaskState s) { return !is_live(s); }

// Who owns a job.
namespace owner {
struct User {
  friend bool operator==(const User&, const User&) = default;
};
struct Agent {
  common::SessionId session_id;
  friend bool operator==(const Agent&, const Agent&) = default;
};
struct System {
  friend bool operator==(const System&, const System&) = default;
};
constexpr auto describe(codec::tag_t<Agent>) {
  return codec::record<Agent>("Agent", codec::required("session_id", &Agent::session_id));
}
}  // namespace owner
struct JobOwner : std::variant<owner::User, owner::Agent, owner::System> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<JobOwner>) {
  using namespace codec;
  return internally_tagged<JobOwner>("JobOwner", "kind", unit<owner::User>("user"), variant<owner::Agent>("agent"),
                                     unit<owner::System>("system"));
}

// When a job runs.
namespace schedule {
struct Manual {
  friend bool operator==(const Manual&, const Manual&) = default;
};
struct Once {
  codec::Timestamp at;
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
}  // namespace schedule
struct Schedule : std::variant<schedule::Manual, schedule::Once, schedule::Cron> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<Schedule>) {
  using namespace codec;
  return internally_tagged<Schedule>("Schedule", "kind", unit<schedule::Manual>("manual"),
                                     variant<schedule::Once>("once"), variant<schedule::Cron>("cron"));
}

// What a task executes.
struct ProcessSpec {
  std::string program;
  std::vector<std::string> args{};
  std::optional<std::string> cwd{};
  std::map<std::string, std::string> env{};
  friend bool operator==(const ProcessSpec&, const ProcessSpec&) = default;
};
constexpr auto describe(codec::tag_t<ProcessSpec>) {
  using namespace codec;
  using T = ProcessSpec;
  return record<T>("ProcessSpec", required("program", &T::program), defaulted("args", &T::args),
                   nullable("cwd", &T::cwd), defaulted("env", &T::env));
}
struct AgentSpec {
  std::string prompt;
  std::string agent;
  std::optional<std::string> model_ref{};
  std::optional<std::string> cwd{};
  friend bool operator==(const AgentSpec&, const AgentSpec&) = default;
};
constexpr auto describe(codec::tag_t<AgentSpec>) {
  using namespace codec;
  using T = AgentSpec;
  return record<T>("AgentSpec", required("prompt", &T::prompt), required("agent", &T::agent),
                   nullable("model_ref", &T::model_ref), nullable("cwd", &T::cwd));
}
struct ExecutorSpec : std::variant<ProcessSpec, AgentSpec> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<ExecutorSpec>) {
  using namespace codec;
  return internally_tagged<ExecutorSpec>("ExecutorSpec", "kind", variant<ProcessSpec>("process"),
                                         variant<AgentSpec>("agent"));
}

// Why a task was started.
namespace trigger {
struct Manual {
  friend bool operator==(const Manual&, const Manual&) = default;
};
struct Tool {
  common::SessionId session_id;
  common::TurnId turn_id;
  std::string call_id;
  friend bool operator==(const Tool&, const Tool&) = default;
};
struct Scheduled {
  codec::Timestamp scheduled_for;
  friend bool operator==(const Scheduled&, const Scheduled&) = default;
};
struct Retry {
  TaskId previous_task_id;
  friend bool operator==(const Retry&, const Retry&) = default;
};
constexpr auto describe(codec::tag_t<Tool>) {
  using namespace codec;
  return record<Tool>("Tool", required("session_id", &Tool::session_id), required("turn_id", &Tool::turn_id),
                      required("call_id", &Tool::call_id));
}
constexpr auto describe(codec::tag_t<Scheduled>) {
  return codec::record<Scheduled>("Scheduled", codec::required("scheduled_for", &Scheduled::scheduled_for));
}
constexpr auto describe(codec::tag_t<Retry>) {
  return codec::record<Retry>("Retry", codec::required("previous_task_id", &Retry::previous_task_id));
}
}  // namespace trigger
struct TaskTrigger : std::variant<trigger::Manual, trigger::Tool, trigger::Scheduled, trigger::Retry> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<TaskTrigger>) {
  using namespace codec;
  return internally_tagged<TaskTrigger>("TaskTrigger", "kind", unit<trigger::Manual>("manual"),
                                        variant<trigger::Tool>("tool"), variant<trigger::Scheduled>("scheduled"),
                                        variant<trigger::Retry>("retry"));
}
// "manual", "tool", "scheduled" or "retry".
std::string_view trigger_text(const TaskTrigger& t);

// How a task ended.
struct ProcessResult {
  std::optional<std::int32_t> exit_code{};
  std::optional<objects::ObjectId> output_object_id{};
  std::uint64_t output_chars = 0;
  friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};
constexpr auto describe(codec::tag_t<ProcessResult>) {
  using namespace codec;
  using T = ProcessResult;
  return record<T>("ProcessResult", nullable("exit_code", &T::exit_code),
                   nullable("output_object_id", &T::output_object_id), required("output_chars", &T::output_chars));
}
struct AgentResult {
  common::SessionId child_session_id;
  std::optional<common::EntryId> final_entry_id{};
  std::optional<std::string> conclusion{};
  friend bool operator==(const AgentResult&, const AgentResult&) = default;
};
constexpr auto describe(codec::tag_t<AgentResult>) {
  using namespace codec;
  using T = AgentResult;
  return record<T>("AgentResult", required("child_session_id", &T::child_session_id),
                   nullable("final_entry_id", &T::final_entry_id), nullable("conclusion", &T::conclusion));
}
struct TaskResult : std::variant<ProcessResult, AgentResult> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<TaskResult>) {
  using namespace codec;
  return internally_tagged<TaskResult>("TaskResult", "kind", variant<ProcessResult>("process"),
                                       variant<AgentResult>("agent"));
}

// The JSON text of a column (compact), and its reading; a failure carries the reader's message.
// Defined for the column types JobOwner, Schedule, ExecutorSpec, TaskTrigger and TaskResult.
template <class T>
std::string to_json(const T& value);
template <class T>
[[nodiscard]] std::expected<T, std::string> from_json(std::string_view text);

struct NewJob {
  common::WorkspaceId workspace_id{};
  JobOwner owner{owner::User{}};
  std::string title;
  ExecutorSpec executor{ProcessSpec{}};
  Schedule schedule{schedule::Manual{}};
  bool enabled = true;
  ConcurrencyPolicy concurrency_policy = ConcurrencyPolicy::allow;
  PermissionPolicy permission_policy = PermissionPolicy::require_interaction;
  std::optional<common::SessionId> notification_session_id{};
};

struct JobRow {
  JobId job_id;
  common::WorkspaceId workspace_id;
  JobOwner owner;
  std::string title;
  ExecutorSpec executor;
  Schedule schedule;
  bool enabled = true;
  ConcurrencyPolicy concurrency_policy = ConcurrencyPolicy::allow;
  PermissionPolicy permission_policy = PermissionPolicy::require_interaction;
  std::optional<common::SessionId> notification_session_id;
  Instant created_at;
  Instant updated_at;
  friend bool operator==(const JobRow&, const JobRow&) = default;
};

struct NewTask {
  std::optional<JobId> job_id{};
  common::WorkspaceId workspace_id{};
  ExecutorSpec executor{ProcessSpec{}};
  PermissionPolicy permission_policy = PermissionPolicy::require_interaction;
  std::optional<common::SessionId> notification_session_id{};
  TaskTrigger trigger{trigger::Manual{}};
  bool turn_scoped = true;
  std::uint32_t attempt = 1;
  std::optional<Instant> scheduled_for{};
};

struct TaskRow {
  TaskId task_id;
  std::optional<JobId> job_id;
  common::WorkspaceId workspace_id;
  ExecutorSpec executor;
  PermissionPolicy permission_policy = PermissionPolicy::require_interaction;
  std::optional<common::SessionId> notification_session_id;
  TaskTrigger trigger;
  bool turn_scoped = true;
  TaskState state = TaskState::queued;
  std::uint32_t attempt = 1;
  std::optional<Instant> scheduled_for;
  std::optional<Instant> started_at;
  std::optional<Instant> finished_at;
  std::optional<TaskResult> result;
  std::optional<std::string> error;
  Instant created_at;
  Instant updated_at;
  friend bool operator==(const TaskRow&, const TaskRow&) = default;
};

}  // namespace vantro::task

// Its codec is compiled once, in src/records_json.cpp: the engine reads schedules too.
VANTRO_CODEC_DECLARE(vantro::task::Schedule);
