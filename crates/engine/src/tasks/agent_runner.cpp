// An agent task's runner: claims the task, runs the agent in a child session with a stop signal that both a
// stop request and the caller's cancellation raise, and records the end with the child session and its
// conclusion.
#include "task_hub.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine::tasks {
namespace {

using task::TaskState;
using tool_api::AgentTaskLink;

std::optional<task::TaskResult> agent_result(const std::optional<common::SessionId>& child,
                                             std::optional<std::string> conclusion = std::nullopt) {
  if (!child) return std::nullopt;
  return task::TaskResult{task::AgentResult{*child, std::nullopt, std::move(conclusion)}};
}

}  // namespace

void run_agent_task(TaskHub& hub, task::TaskId id, tool_api::SpawnRequest request,
                    const std::shared_ptr<tool_api::AgentSpawner>& spawner, const std::shared_ptr<AgentTaskLink>& link,
                    std::stop_token stop) {
  // A message sender waits while the link is Waiting: every early end moves it on.
  if (stop.stop_requested()) {
    const bool closing = hub.closing();
    (void)hub.finish(id, TaskState::queued, closing ? TaskState::interrupted : TaskState::cancelled, std::nullopt,
                     closing ? std::string(kInterruptedText) : std::string("stopped before the task started"));
    link->move_to(AgentTaskLink::Ended{});
    return;
  }
  if (auto claimed = hub.db().task_transition(id, TaskState::queued, TaskState::running, std::nullopt, std::nullopt);
      !claimed) {
    const std::string text = "could not claim task: " + claimed.error().message();
    telemetry::log(telemetry::Level::error, kTaskLogTarget, text, {{"task_id", id.to_string()}});
    // A task left queued would count against the conversation's limit until the next start.
    (void)hub.finish(id, TaskState::queued, TaskState::failed, std::nullopt, text);
    link->move_to(AgentTaskLink::Ended{});
    return;
  }

  std::stop_source run;
  std::stop_callback by_request(stop, [&run] { run.request_stop(); });
  std::stop_callback by_caller(request.cancel, [&run] { run.request_stop(); });
  request.cancel = run.get_token();
  request.link = link;
  request.background = true;
  auto outcome = spawner->spawn(std::move(request));
  // A spawn refused before its child session existed leaves the link Waiting.
  link->move_to(AgentTaskLink::Ended{});

  const std::optional<common::SessionId> child = link->child_session();
  if (run.stop_requested()) {
    const bool closing = hub.closing();
    (void)hub.finish(id, TaskState::running, closing ? TaskState::interrupted : TaskState::cancelled,
                     agent_result(child), closing ? std::string(kInterruptedText) : std::string("stopped by request"));
  } else if (outcome) {
    (void)hub.finish(id, TaskState::running, TaskState::succeeded, agent_result(outcome->session_id, outcome->text),
                     std::nullopt);
  } else {
    (void)hub.finish(id, TaskState::running, TaskState::failed, agent_result(child), outcome.error());
  }
}

}  // namespace vantro::engine::tasks
