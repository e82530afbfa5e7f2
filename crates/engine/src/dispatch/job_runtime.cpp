// What a scheduled agent job runs on: the checks of its request, then a turn's equipment without a turn.
#include <fmt/format.h>

#include <algorithm>

#include "preparation/sub_agents.hpp"
#include "preparation/turn_budget.hpp"
#include "tasks/task_hub.hpp"
#include "vantro/agent/sub_agent.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/loop_wiring.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {

namespace {

class DispatcherJobRuntime final : public tasks::AgentJobRuntime {
 public:
  explicit DispatcherJobRuntime(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  std::expected<std::shared_ptr<tool_api::AgentSpawner>, std::string> prepare(const common::WorkspaceId& workspace,
                                                                              const common::SessionId& session,
                                                                              const task::AgentSpec& spec) override {
    AgentJobRequest request{workspace, session, spec.model_ref, std::nullopt, spec.agent};
    if (spec.cwd) request.cwd = std::filesystem::path(*spec.cwd);
    return dispatcher_.runtime_for_job(request);
  }

 private:
  Dispatcher& dispatcher_;
};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

std::shared_ptr<tasks::AgentJobRuntime> Dispatcher::agent_job_runtime(const std::shared_ptr<Dispatcher>& self) {
  std::call_once(self->job_runtime_once_, [&] { self->job_runtime_ = std::make_shared<DispatcherJobRuntime>(*self); });
  return {self, self->job_runtime_.get()};
}

std::expected<std::shared_ptr<tool_api::AgentSpawner>, std::string> Dispatcher::runtime_for_job(
    const AgentJobRequest& request) {
  const std::vector<std::string>& offered = options_.sub_agents;
  if (std::ranges::find(offered, request.profile) == offered.end())
    return std::unexpected(fmt::format("unknown agent profile `{}`; available: {}", request.profile, joined(offered)));
  auto row = services_->store.session_get(request.session);
  if (!row) return std::unexpected(row.error().message());
  if (row->workspace_id != request.workspace)
    return std::unexpected(std::string("agent job session does not belong to its workspace"));
  auto root = workspaces_->root_of(request.workspace);
  if (!root) return std::unexpected(fmt::format("workspace {} has no registered root", request.workspace.to_string()));
  const auto tools = workspaces_->tools_of(request.workspace);
  if (!tools) return std::unexpected(tools.error().message());
  const std::optional<std::vector<std::string>>& allowed = *tools;

  // Every offered profile needs its model; the prompt is filled in once the tools are known.
  const std::vector<std::string> no_prompt;
  std::map<std::string, agent::AgentDefinition> agents;
  for (const auto& name : offered) {
    auto profile = resolve_sub_agent_profile(name, ProfileInputs{*router_, request.model_ref, no_prompt, allowed});
    if (!profile) return std::unexpected(profile.error().message());
    agents.insert_or_assign(name, std::move(*profile));
  }
  const std::uint64_t window = agents.at(request.profile).model.context_window;

  const std::filesystem::path cwd = request.cwd.value_or(*root);
  TurnSetup setup{*row, *root, cwd, allowed};
  if (window != 0) setup.context_window = window;
  TurnExtras extras = options_.prepare ? options_.prepare(setup) : TurnExtras{};
  // A job has nobody to show notices to: the extension ones were logged, unreadable memory stops it.
  for (const auto& notice : extras.notices)
    if (notice.code == "memory.read_global" || notice.code == "memory.read_workspace")
      return std::unexpected(notice.message);
  for (auto& [name, agent] : agents) {
    agent.system = extras.system;
    agent.system.push_back(sub_agent_section(name));
  }

  agent::TurnToolHost::Setup host;
  host.agents = std::move(agents);
  host.services = turn_services();
  host.sink = event_sink();
  host.cwd = cwd;
  host.tools = std::move(extras.tools);
  if (options_.checkpoints) {
    if (auto hook = checkpoint::checkpoints_for_workspace(*options_.checkpoints, request.workspace, cwd))
      host.checkpoint_hook = std::make_shared<LoopCheckpoints>(std::move(hook));
  }
  if (auto skills = extras.skills) host.skills = [skills](const common::SessionId&) { return skills; };
  auto spawner = agent::TurnToolHost::make(std::move(host));
  // A job's spending counts against its task limit and the policy's windows.
  std::vector<agent::StartNotice> notices;
  agent::BudgetSettings budget =
      prepare_job_budget(BudgetSources{options_.config_dir, services_->store}, cost_settings(*router_), *root, notices);
  for (const auto& notice : notices)
    telemetry::log(telemetry::Level::warn, kEngineLogTarget, notice.message, {{"code", notice.code}});
  spawner->replace_cost_meter(agent::CostMeter::for_task(std::move(budget)));
  return spawner;
}

}  // namespace vantro::engine
