// Sub-agents in child sessions.
#include "vantro/agent/sub_agent.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantro/common/utf8.hpp"
#include "vantro/agent/turn.hpp"

namespace vantro::agent {

namespace {

// The spawner a child run carries: requests counted from the child's depth.
class NestedSpawner : public tool_api::AgentSpawner {
 public:
  NestedSpawner(std::weak_ptr<TurnToolHost> host, std::uint32_t depth, InteractionPlace asks_in)
      : host_(std::move(host)), depth_(depth), asks_in_(asks_in) {}
  std::expected<tool_api::SpawnOutput, std::string> spawn(tool_api::SpawnRequest request) override {
    auto host = host_.lock();
    if (!host) return std::unexpected("the turn that could start sub-agents has ended");
    return host->spawn_from(depth_, std::move(request), asks_in_);
  }
  std::vector<std::string> agents() const override {
    auto host = host_.lock();
    return host ? host->agents() : std::vector<std::string>{};
  }

 private:
  std::weak_ptr<TurnToolHost> host_;
  std::uint32_t depth_;
  InteractionPlace asks_in_;
};

// The hooks a child runs: the tool and permission hooks, the user's guard rails, hold inside delegated
// work too; the turn-lifecycle hooks belong to the user's own turn, and a finishing hook that asks for
// more would send every child round again.
class ChildHooks : public HookRunner {
 public:
  explicit ChildHooks(std::shared_ptr<HookRunner> parent) : parent_(std::move(parent)) {}
  HookOutcome run(const HookCall& call, std::stop_token stop) override {
    switch (call.event) {
      case HookEvent::ToolExecuteBefore:
      case HookEvent::ToolExecuteAfter:
      case HookEvent::ToolExecuteFailed:
      case HookEvent::PermissionRequested:
      case HookEvent::PermissionDenied: return parent_->run(call, std::move(stop));
      case HookEvent::TurnFinishBefore:
      case HookEvent::TurnFailed:
      case HookEvent::ContextCompactBefore:
      case HookEvent::ContextCompactAfter: break;
    }
    return HookOutcome{};
  }

 private:
  std::shared_ptr<HookRunner> parent_;
};

// A foreground child's questions wait in the turn that started it, where the user sees them; their entries
// stay in the child's own transcript.
class ParentTurnInteractions final : public InteractionHost {
 public:
  ParentTurnInteractions(std::shared_ptr<InteractionHost> parent, common::SessionId session, common::TurnId turn)
      : parent_(std::move(parent)), session_(session), turn_(turn) {}
  std::expected<transcript::InteractionDecision, std::string> request(const InteractionRequest& request,
                                                                      std::stop_token stop,
                                                                      const Announce& announce) override {
    InteractionRequest lifted = request;
    if (!lifted.stored_in) lifted.stored_in = InteractionPlace{request.session_id, request.turn_id};
    lifted.session_id = session_;
    lifted.turn_id = turn_;
    return parent_->request(lifted, std::move(stop), announce);
  }

 private:
  std::shared_ptr<InteractionHost> parent_;
  common::SessionId session_;
  common::TurnId turn_;
};

std::expected<store::SessionRow, store::StoreError> create_child_session_locked(const state::StateDb& db,
                                                                                const tool_api::SpawnRequest& request) {
  return db.with([&](auto& conn, auto& clock) -> std::expected<store::SessionRow, store::StoreError> {
    store::SessionStore sessions(conn, clock);
    auto parent = sessions.get(request.parent_session_id);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (!*parent) return std::unexpected(store::StoreError::no_such_session(request.parent_session_id));
    return sessions.create(store::NewSession{.workspace_id = (*parent)->workspace_id,
                                             .kind = (*parent)->kind,
                                             .exec_cwd = request.cwd ? request.cwd : (*parent)->exec_cwd,
                                             .agent = request.agent,
                                             .model_ref = std::nullopt,
                                             .parent_session_id = request.parent_session_id});
  });
}

void report_end(const std::shared_ptr<AgentTaskLink>& link) {
  if (!link) return;
  auto hold = link->hold_delivery();
  const bool running = std::holds_alternative<AgentTaskLink::Running>(link->state());
  link->move_to(AgentTaskLink::Ended{running});
}

}  // namespace

std::shared_ptr<TurnToolHost> TurnToolHost::make(Setup setup) {
  return std::shared_ptr<TurnToolHost>(new TurnToolHost(std::move(setup)));
}

void TurnToolHost::replace_cost_meter(std::shared_ptr<CostMeter> meter) {
  std::lock_guard lock(meter_mutex_);
  meter_ = std::move(meter);
}

std::shared_ptr<CostMeter> TurnToolHost::cost_meter() const {
  std::lock_guard lock(meter_mutex_);
  return meter_;
}

std::vector<std::string> TurnToolHost::agents() const {
  std::vector<std::string> names;
  for (const auto& [name, definition] : setup_.agents) names.push_back(name);
  return names;
}

std::expected<tool_api::SpawnOutput, std::string> TurnToolHost::spawn(tool_api::SpawnRequest request) {
  return spawn_from(setup_.depth, std::move(request));
}

std::expected<tool_api::SpawnOutput, std::string> TurnToolHost::spawn_from(std::uint32_t depth,
                                                                           tool_api::SpawnRequest request,
                                                                           std::optional<InteractionPlace> asks_in) {
  const RunServices& services = *setup_.services;
  const std::uint32_t child_depth = depth + 1;
  if (child_depth > services.max_depth)
    return std::unexpected(
        fmt::format("sub-agents may nest {} deep; `{}` would be {}", services.max_depth, request.agent, child_depth));
  auto found = setup_.agents.find(request.agent);
  if (found == setup_.agents.end())
    return std::unexpected(fmt::format("unknown agent `{}`. Available: {}", request.agent, fmt::join(agents(), ", ")));
  const AgentDefinition& agent = found->second;
  auto child = create_child_session_locked(services.store, request);
  if (!child) return std::unexpected("cannot create the sub-agent's session: " + child.error().message());
  const common::SessionId child_id = child->session_id;
  if (request.link) {
    auto hold = request.link->hold_delivery();
    if (std::holds_alternative<AgentTaskLink::Waiting>(request.link->state()))
      request.link->move_to(AgentTaskLink::Running{child_id});
  }

  // Every generation below a user's turn asks in that turn.
  const InteractionPlace answering = asks_in.value_or(InteractionPlace{request.parent_session_id, request.turn_id});
  std::shared_ptr<const RunServices> child_services = setup_.services;
  if (request.background || services.interactions) {
    auto copy = std::make_shared<RunServices>(services);
    if (request.background) {
      copy->interactions = nullptr;  // nobody watches a background run
      // It outlives the turn that started it, and that turn's lock with it.
      copy->store = copy->store.fenced(nullptr);
    } else {
      copy->interactions =
          std::make_shared<ParentTurnInteractions>(services.interactions, answering.session_id, answering.turn_id);
    }
    child_services = std::move(copy);
  }
  auto run = std::make_shared<AgentRun>(AgentRun::make(child_services, child_id, setup_.cwd, setup_.sink));
  run->agent = AgentRef{request.agent, child_id.to_string(), request.parent_session_id.to_string()};
  run->depth = child_depth;
  run->spawner = std::make_shared<NestedSpawner>(weak_from_this(), child_depth, answering);
  run->tools = setup_.tools;
  run->checkpoint_hook = setup_.checkpoint_hook;
  if (setup_.skills) run->skills = setup_.skills(child_id);
  run->task_link = request.link;
  if (setup_.hooks) run->hooks = std::make_shared<ChildHooks>(setup_.hooks);

  TurnOptions options;
  options.model = agent.model;
  options.provider = agent.provider;
  options.system = agent.system;
  options.tool_selection = agent.tools;
  options.thinking = agent.thinking;
  options.purpose = common::Purpose::agent_named(request.agent);
  std::shared_ptr<CostMeter> meter = cost_meter();
  options.cost_meter = request.background && meter ? meter->fresh_copy() : meter;

  auto outcome = run_turn(run, std::move(options), {transcript::ContentPart{transcript::TextPart{request.task}}},
                          common::TurnId::generate(), request.cancel);
  report_end(request.link);
  if (!outcome)
    return std::unexpected(fmt::format("sub-agent `{}` failed: {}", request.agent, outcome.error().message()));
  if (!common::is_unicode_blank(outcome->answer)) return tool_api::SpawnOutput{outcome->answer, child_id};
  return tool_api::SpawnOutput{
      fmt::format("`{}` finished with status {} and produced no text. Its transcript is in session {}.", request.agent,
                  turn_status_debug(outcome->status), child_id.to_string()),
      child_id};
}

}  // namespace vantro::agent
