// The tools' face of the task service: one conversation's background tasks.
#include <fmt/format.h>

#include "vantro/codec/codec.hpp"
#include "vantro/common/uuid_v7.hpp"
#include "vantro/engine/task_service.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/task/store.hpp"
#include "scheduler.hpp"
#include "task_hub.hpp"

namespace vantro::engine {
namespace {

constexpr std::size_t kProcessLimit = 8;
// Background agents that one conversation may run at once: each may start its own, so without a bound
// the fan-out (and the spend against the session's budget) would grow with every level.
constexpr std::size_t kAgentLimit = 4;

bool is_process(const task::TaskRow& row) { return std::holds_alternative<task::ProcessSpec>(row.executor); }

std::size_t live_tasks(const std::vector<task::TaskRow>& rows, bool processes) {
  std::size_t live = 0;
  for (const auto& row : rows) live += is_process(row) == processes && task::is_live(row.state) ? 1 : 0;
  return live;
}

// Refuses a new task of the conversation once `limit` of its kind are live, counted in the writing transaction.
tasks::TaskHub::Admit below_limit(const common::SessionId& session, bool processes, std::size_t limit,
                                  std::string refusal) {
  return [=](task::TaskStore& store) -> std::optional<std::string> {
    auto rows = store.list_for_session(session);
    if (!rows) return rows.error().message();
    if (live_tasks(*rows, processes) >= limit) return refusal;
    return std::nullopt;
  };
}

tool_api::TaskSummary summary_of(const task::TaskRow& row) {
  tool_api::TaskSummary out;
  out.task_id = row.task_id.to_string();
  out.state = std::string(task::as_str(row.state));
  out.turn_scoped = row.turn_scoped;
  if (const auto* process = std::get_if<task::ProcessSpec>(&row.executor)) {
    out.program = process->program;
    out.args = process->args;
  } else {
    out.is_agent = true;
    out.agent = std::get<task::AgentSpec>(row.executor).agent;
  }
  if (const auto* tool = std::get_if<task::trigger::Tool>(&row.trigger)) out.trigger_turn = tool->turn_id;
  return out;
}

}  // namespace

TaskService::TaskService(std::shared_ptr<tasks::TaskHub> hub) : hub_(std::move(hub)) {}

TaskService::~TaskService() = default;

void TaskService::start_scheduler() {
  std::call_once(scheduler_once_, [this] { scheduler_ = std::make_unique<tasks::JobScheduler>(hub_); });
}

void TaskService::wake_scheduler() {
  bool started = false;
  std::call_once(scheduler_once_, [&] {
    scheduler_ = std::make_unique<tasks::JobScheduler>(hub_);
    started = true;
  });
  // A scheduler that was just started runs its first pass at once.
  if (!started) scheduler_->wake();
}

std::expected<std::vector<tool_api::TaskSummary>, std::string> TaskService::list_tasks(
    const common::SessionId& session) {
  auto rows = hub_->db().session_tasks(session);
  if (!rows) return std::unexpected(rows.error().message());
  std::vector<tool_api::TaskSummary> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(summary_of(row));
  return out;
}

namespace {

// The task when it reports to this conversation; none for a task of another one, or no task.
std::expected<std::optional<task::TaskRow>, std::string> conversation_task(const state::StateDb& db,
                                                                           const common::SessionId& session,
                                                                           const std::string& task_id) {
  auto id = task::TaskId::from_str(task_id);
  if (!id) return std::optional<task::TaskRow>();
  auto row = db.task_find(*id);
  if (!row) return std::unexpected(row.error().message());
  if (!*row || (*row)->notification_session_id != session) return std::optional<task::TaskRow>();
  return std::move(*row);
}

}  // namespace

std::expected<void, std::string> TaskService::stop_task(const common::SessionId& session, const std::string& task_id) {
  auto row = conversation_task(hub_->db(), session, task_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected("no task " + task_id + " in this conversation");
  if (task::is_terminal((*row)->state)) return {};
  if (hub_->request_stop((*row)->task_id)) return {};
  auto again = conversation_task(hub_->db(), session, task_id);
  if (!again) return std::unexpected(std::move(again.error()));
  if (*again && task::is_terminal((*again)->state)) return {};
  return std::unexpected("task " + task_id +
                         " is not running in this process; cross-process control is not available yet");
}

std::expected<void, std::string> TaskService::send_message(const common::SessionId& session, const std::string& task_id,
                                                           const std::string& message) {
  auto row = conversation_task(hub_->db(), session, task_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected("no task " + task_id + " in this conversation");
  if (is_process(**row)) return std::unexpected("task " + task_id + " is not an agent");
  if (task::is_terminal((*row)->state))
    return std::unexpected("task " + task_id + " already " + std::string(task::as_str((*row)->state)));
  auto link = hub_->agent_link((*row)->task_id);
  if (!link) return std::unexpected("agent task " + task_id + " is not running in this process");
  // The runner moves the link past Waiting however the spawn ends, so this wait is bounded by the spawn.
  link->wait_past_waiting(std::stop_token{});
  const std::string client_request_id =
      "task-message:" + task_id + ":" + common::process_uuid_generator().next().to_string();
  const std::vector<transcript::MessagePart> parts{transcript::message_part::Text{message}};
  // Held while the child's last round looks at its mailbox, so a message is either taken or refused.
  auto hold = link->hold_delivery();
  const tool_api::AgentTaskLink::State state = link->state();
  const auto* running = std::get_if<tool_api::AgentTaskLink::Running>(&state);
  if (running == nullptr) return std::unexpected("agent task " + task_id + " is no longer accepting messages");
  auto queued = hub_->db().mailbox_enqueue(running->session, client_request_id, codec::write_json(parts));
  if (!queued) return std::unexpected(queued.error().message());
  return {};
}

std::expected<std::string, std::string> TaskService::spawn_agent(tool_api::SpawnRequest request,
                                                                 std::shared_ptr<tool_api::AgentSpawner> spawner) {
  if (!spawner) return std::unexpected(std::string("background agents need an agent runtime"));
  const state::StateDb& db = hub_->db();
  auto session = db.session_get(request.parent_session_id);
  if (!session) return std::unexpected(session.error().message());
  task::AgentSpec spec{
      .prompt = request.task, .agent = request.agent, .model_ref = session->model_ref, .cwd = session->exec_cwd};
  task::NewTask new_task{.workspace_id = session->workspace_id,
                         .executor = std::move(spec),
                         .permission_policy = task::PermissionPolicy::deny_requests,
                         .notification_session_id = request.parent_session_id,
                         .trigger = task::trigger::Tool{request.parent_session_id, request.turn_id, request.call_id},
                         .turn_scoped = false};
  auto row = hub_->record_task(
      new_task, below_limit(request.parent_session_id, false, kAgentLimit,
                            fmt::format("this conversation already has {} active background agents; wait for one to "
                                        "finish or stop one first",
                                        kAgentLimit)));
  if (!row) return std::unexpected(std::move(row.error()));
  return hub_->start_agent_task(*row, std::move(request), std::move(spawner)).to_string();
}

std::expected<std::string, std::string> TaskService::start_process(tool_api::ProcessTaskRequest request,
                                                                   tool_api::ProcessHandoff handoff) {
  // A refusal drops the hand-over, whose process is then ended with its whole group and reaped.
  const state::StateDb& db = hub_->db();
  auto session = db.session_get(request.session_id);
  if (!session) return std::unexpected(session.error().message());
  // The environment is left out of the row: it may carry credentials, and the process already has it.
  task::ProcessSpec spec{.program = request.spec.program, .args = request.spec.args, .cwd = request.spec.cwd};
  task::NewTask new_task{.workspace_id = session->workspace_id,
                         .executor = std::move(spec),
                         .permission_policy = task::PermissionPolicy::deny_requests,
                         .notification_session_id = request.session_id,
                         .trigger = task::trigger::Tool{request.session_id, request.turn_id, request.call_id},
                         .turn_scoped = request.turn_scoped};
  auto row = hub_->record_task(new_task, below_limit(request.session_id, true, kProcessLimit,
                                                     "this conversation already has 8 active process tasks; stop "
                                                     "one first"));
  if (!row) return std::unexpected(std::move(row.error()));
  return hub_->start_process_task(*row, std::move(handoff)).to_string();
}

}  // namespace vantro::engine
