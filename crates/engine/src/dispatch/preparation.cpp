// A turn's preparation on its own thread: what the engine's preparation gives (tools, prompt, skills),
// the spending budget, the sub-agent host and the session's worktree host.
#include <cstdlib>
#include <utility>

#include "preparation/sub_agents.hpp"
#include "preparation/turn_budget.hpp"
#include "prepared.hpp"
#include "vantro/engine/router.hpp"
#include "worktree/session_worktree_host.hpp"
#include "worktree/worktree_git.hpp"

namespace vantro::engine {

namespace {

std::shared_ptr<tool_api::WorktreeHost> worktree_host(const Router& router, const state::StateDb& db,
                                                      const TurnSetup& setup) {
  auto snapshot = router.config();
  const std::string dir_template =
      snapshot ? static_cast<const std::string&>(snapshot->config.worktree.dir) : config::default_worktree_dir();
  std::optional<std::string> home;
  if (const char* value = std::getenv("HOME")) home = value;
  return std::make_shared<worktree::SessionWorktreeHost>(
      setup.workspace_root, worktree::resolve_worktree_dir(setup.workspace_root, dir_template, home), db,
      setup.session.session_id);
}

}  // namespace

void Dispatcher::prepare_turn(Prepared& prepared) {
  agent::TurnOptions& options = prepared.options;
  agent::AgentRun& run = *prepared.run;
  TurnExtras extras = options_.prepare ? options_.prepare(prepared.setup) : TurnExtras{};
  for (auto& notice : extras.notices) options.start_notices.push_back(std::move(notice));
  options.system = std::move(extras.system);
  run.tools = std::move(extras.tools);
  run.worktree_handle =
      extras.worktree ? std::move(extras.worktree) : worktree_host(*router_, services_->store, prepared.setup);
  run.skills = std::move(extras.skills);

  options.cost_meter = extras.cost_meter;
  if (!options.cost_meter) {
    agent::BudgetSettings budget =
        prepare_turn_budget(BudgetSources{options_.config_dir, services_->store}, cost_settings(*router_),
                            prepared.setup.workspace_root, prepared.session.session_id, options.start_notices);
    options.cost_meter = std::make_shared<agent::CostMeter>(std::move(budget));
  }

  run.spawner = std::move(extras.spawner);
  if (run.spawner || options_.sub_agents.empty()) return;
  auto agents = resolve_sub_agent_profiles(
      options_.sub_agents, ProfileInputs{*router_, prepared.model_ref, options.system, options.tool_selection});
  if (agents.empty()) return;
  agent::TurnToolHost::Setup setup;
  setup.agents = std::move(agents);
  setup.services = run.services;
  setup.sink = run.sink;
  setup.cwd = run.cwd;
  setup.tools = run.tools;
  setup.checkpoint_hook = run.checkpoint_hook;
  setup.hooks = run.hooks;
  // Children work in the same workspace, so the turn's skills serve them too.
  if (auto skills = run.skills) setup.skills = [skills](const common::SessionId&) { return skills; };
  auto host = agent::TurnToolHost::make(std::move(setup));
  host->replace_cost_meter(options.cost_meter);
  run.spawner = std::move(host);
}

}  // namespace vantro::engine
