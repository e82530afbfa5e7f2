#include "vantro/engine/loop_wiring.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "vantro/checkpoint/router.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/thread_priority.hpp"
#include "vantro/permissions/hook_runner.hpp"
#include "vantro/permissions/interactions.hpp"
#include "vantro/store/write_fence.hpp"
#include "vantro/permissions/permission.hpp"
#include "startup/thread_reserve.hpp"

namespace vantro::engine {
namespace {

permissions::PolicyRisk risk_of(const agent::PolicyRequest& request) {
  // A tool from an MCP server never vouches for itself: its declared effect is not trusted here.
  if (request.tool_source != tool_api::kBuiltinSource) return permissions::PolicyRisk::High;
  switch (request.effect) {
    case tool_api::ToolEffect::ReadOnly: return permissions::PolicyRisk::Read;
    case tool_api::ToolEffect::Write: return permissions::PolicyRisk::Write;
    case tool_api::ToolEffect::SideEffect: return permissions::PolicyRisk::High;
  }
  return permissions::PolicyRisk::High;
}

permissions::PolicyRequest policy_request(const agent::PolicyRequest& request) {
  return permissions::PolicyRequest{request.tool_name, risk_of(request),   request.args,   request.run_cwd,
                                    request.cwd,       request.session_id, request.turn_id};
}

permissions::HookEvent hook_event(agent::HookEvent event) {
  switch (event) {
    case agent::HookEvent::ToolExecuteBefore: return permissions::HookEvent::ToolExecuteBefore;
    case agent::HookEvent::ToolExecuteAfter: return permissions::HookEvent::ToolExecuteAfter;
    case agent::HookEvent::ToolExecuteFailed: return permissions::HookEvent::ToolExecuteFailed;
    case agent::HookEvent::PermissionRequested: return permissions::HookEvent::PermissionRequested;
    case agent::HookEvent::PermissionDenied: return permissions::HookEvent::PermissionDenied;
    case agent::HookEvent::TurnFinishBefore: return permissions::HookEvent::TurnFinishBefore;
    case agent::HookEvent::TurnFailed: return permissions::HookEvent::TurnFailed;
    case agent::HookEvent::ContextCompactBefore: return permissions::HookEvent::ContextCompactBefore;
    case agent::HookEvent::ContextCompactAfter: return permissions::HookEvent::ContextCompactAfter;
  }
  return permissions::HookEvent::ToolExecuteBefore;
}

agent::PolicyVerdict verdict_of(permissions::PermissionOutcome outcome) {
  return std::visit(common::Overloaded{
                        [](permissions::outcome::Allow& a) -> agent::PolicyVerdict {
                          return agent::policy_verdict::Allow{a.full_access, std::move(a.confinement)};
                        },
                        [](permissions::outcome::Deny& d) -> agent::PolicyVerdict {
                          return agent::policy_verdict::Deny{std::move(d.reason)};
                        },
                        [](permissions::outcome::Reject& r) -> agent::PolicyVerdict {
                          return agent::policy_verdict::Reject{std::move(r.reason)};
                        },
                        [](permissions::outcome::Ask& a) -> agent::PolicyVerdict {
                          return agent::policy_verdict::Ask{std::move(a.body), a.full_access, std::move(a.confinement)};
                        },
                    },
                    outcome);
}

}  // namespace

agent::PolicyVerdict LoopPolicy::evaluate(const agent::PolicyRequest& request, std::stop_token stop) {
  return verdict_of(policy_->decide(policy_request(request), std::move(stop)));
}

agent::FirstVerdict LoopPolicy::evaluate_at_once(const agent::PolicyRequest& request) {
  permissions::FirstOutcome first = policy_->decide_at_once(policy_request(request));
  if (auto* outcome = std::get_if<permissions::PermissionOutcome>(&first))
    return agent::PolicyVerdict(verdict_of(std::move(*outcome)));
  return agent::PendingVerdict([rest = std::move(std::get<permissions::PendingOutcome>(first))](std::stop_token stop) {
    return verdict_of(rest(std::move(stop)));
  });
}

void LoopPolicy::grant(const agent::PolicyRequest& request, transcript::GrantScope scope) {
  policy_->remember(policy_request(request), scope);
}

bool LoopPolicy::allows_everything() const { return policy_->allows_everything(); }

agent::HookOutcome LoopHooks::run(const agent::HookCall& call, std::stop_token stop) {
  permissions::HookInput input;
  input.session_id = call.session_id;
  input.cwd = call.project_dir;
  input.payload = call.payload;
  for (const auto& [name, value] : call.match) input.match_fields.insert_or_assign(name, value);
  input.event = hook_event(call.event);
  permissions::HookOutcome got = runner_->run(input, std::move(stop));

  agent::HookOutcome out;
  if (got.decision) {
    out.decision = got.decision->kind == permissions::HookDecision::Kind::Allow ? agent::HookDecision::Allow
                                                                                : agent::HookDecision::Deny;
    out.reason = std::move(got.decision->reason);
  }
  out.contexts = std::move(got.contexts);
  out.failures = std::move(got.failures);
  out.block_reason = std::move(got.block);
  out.modified_input = std::move(got.input);
  return out;
}

std::expected<transcript::InteractionDecision, std::string> LoopInteractions::request(
    const agent::InteractionRequest& request, std::stop_token stop, const Announce& announce) {
  permissions::InteractionAsk ask{request.interaction_id, request.call_id, request.body, request.session_id,
                                  request.turn_id};
  if (request.stored_in)
    ask.stored_in = permissions::InteractionPlace{request.stored_in->session_id, request.stored_in->turn_id};
  std::optional<std::string> failed;
  auto decision = registry_->request(std::move(ask), std::move(stop), [&] {
    if (!announce) return true;
    auto announced = announce();
    if (!announced) failed = std::move(announced.error());
    return announced.has_value();
  });
  if (failed) return std::unexpected(std::move(*failed));
  return decision;
}

namespace {

checkpoint::SnapshotPoint point_of(const agent::CheckpointTrigger& trigger) {
  switch (trigger.occasion) {
    case agent::CheckpointOccasion::TurnStart: return checkpoint::snapshot_point::TurnStart{};
    case agent::CheckpointOccasion::TurnEnd: return checkpoint::snapshot_point::TurnEnd{};
    case agent::CheckpointOccasion::PreTool:
      return checkpoint::snapshot_point::PreTool{trigger.call_id, trigger.tool_name};
    case agent::CheckpointOccasion::PostTool:
      return checkpoint::snapshot_point::PostTool{trigger.call_id, trigger.tool_name};
  }
  return checkpoint::snapshot_point::TurnStart{};
}

checkpoint::TurnSnapshotIds snapshot_ids(const agent::IdTriple& ids) {
  return checkpoint::TurnSnapshotIds{ids.session, ids.root_session, ids.turn};
}

}  // namespace

LoopCheckpoints::~LoopCheckpoints() {
  if (beside_.joinable()) beside_.join();
  // A walk still handed over is stored first: its rows hold the call's way back.
  finish_behind();
  if (behind_.joinable()) {
    {
      std::lock_guard lock(behind_mutex_);
      closing_ = true;
    }
    behind_changed_.notify_all();
    behind_.join();
  }
}

std::expected<std::shared_ptr<const checkpoint::TurnSnapshotHook>, std::string> LoopCheckpoints::opened() {
  if (open_) {
    auto hook = open_();
    open_ = nullptr;
    if (hook) hook_ = std::move(*hook);
    else open_failure_ = "the snapshot repository cannot be opened: " + hook.error();
  }
  if (open_failure_) return std::unexpected(*open_failure_);
  return hook_;
}

std::expected<void, std::string> LoopCheckpoints::snapshot(const agent::CheckpointTrigger& trigger,
                                                           const agent::IdTriple& ids) {
  auto hook = opened();
  if (!hook) return std::unexpected(std::move(hook.error()));
  if (!*hook || fenced_out(ids)) return {};
  return (*hook)->snapshot_at(point_of(trigger), snapshot_ids(ids));
}

// A sub-agent's session is not the lock's: a background one outlives the turn, and its snapshots with it.
bool LoopCheckpoints::fenced_out(const agent::IdTriple& ids) const {
  return fence_ && fence_->lost() && ids.session == fence_->session();
}

std::optional<std::string> LoopCheckpoints::join_beside() {
  if (beside_.joinable()) beside_.join();
  return std::exchange(beside_failure_, std::nullopt);
}

std::vector<agent::LateCheckpointFailure> LoopCheckpoints::late_failures(const common::SessionId& session) {
  std::lock_guard lock(mutex_);
  std::vector<agent::LateCheckpointFailure> own;
  std::erase_if(late_, [&](agent::LateCheckpointFailure& late) {
    if (late.session != session) return false;
    own.push_back(std::move(late));
    return true;
  });
  return own;
}

bool LoopCheckpoints::wait_beside(std::stop_token stop) {
  std::unique_lock lock(beside_mutex_);
  // Only the turn's thread starts or joins the thread beside, and this is called on it.
  return beside_changed_.wait(lock, stop,
                              [this] { return !beside_.joinable() || beside_ended_.load(std::memory_order_acquire); });
}

void LoopCheckpoints::settle() {
  std::lock_guard lock(mutex_);
  if (beside_.joinable()) beside_.join();
  finish_behind();
}

// The threads of a turn's snapshots. The turn's first one runs beside the turn (`beside_`), joined by the
// next take. A call's walks run on the thread behind (`behind_`), one job at a time in `behind_job_`:
// a walk ahead (walk_ahead, the pre-tool walk started while the call is judged) is used only by the take of
// that very call and dropped otherwise; a walk behind (a post-tool snapshot) is stored by whoever comes
// next: a take, walk_ahead, store_behind() before the next request, or settle(). Storing goes through the
// hook, where a pre-tool row is held until the next write (checkpoint/src/service_snapshot.cpp). A kill
// loses the walks not yet stored and the held row; what was stored stays.

// A walk behind is handed over only by a take that joined the turn's first snapshot, so this never waits for that
// one: the first request goes out while it is taken.
void LoopCheckpoints::store_behind() {
  std::lock_guard lock(mutex_);
  finish_behind();
}

// Only a walk that found the folder as the last one stored it, whose storing writes rows and syncs no object: it is
// handed back to the thread behind, which stores it while the request waits for its sync and goes out, and the caller
// goes on at once. A walk ahead stays for its call's take, and any other for store_behind() once the request is out.
// Whoever takes the job next waits for its rows.
void LoopCheckpoints::store_walked_behind() {
  std::lock_guard lock(mutex_);
  {
    std::lock_guard behind(behind_mutex_);
    if (!behind_job_ || !behind_job_->walked || behind_job_->ahead || behind_job_->store || !behind_job_->walk ||
        !*behind_job_->walk || !stored_tree_ || (*behind_job_->walk)->tree != *stored_tree_)
      return;
    behind_job_->store = true;
  }
  behind_changed_.notify_all();
}

// Walks and their rows keep their order: the turn's first snapshot comes first, its failure left for the take to
// tell. One still being taken is not waited for here but by that take, beside the call's judgement, as without this.
void LoopCheckpoints::walk_ahead(const agent::CheckpointTrigger& trigger, const agent::IdTriple& ids) {
  std::lock_guard lock(mutex_);
  if (beside_.joinable()) {
    if (!beside_ended_.load(std::memory_order_acquire)) return;
    beside_.join();
  }
  finish_behind();
  (void)start_behind(trigger, ids, true);
}

bool LoopCheckpoints::start_behind(const agent::CheckpointTrigger& trigger, const agent::IdTriple& ids, bool ahead) {
  {
    std::lock_guard lock(behind_mutex_);
    behind_job_ = Behind{trigger, ids, ahead};
  }
  if (behind_.joinable()) {
    behind_changed_.notify_all();
    return true;
  }
  try {
    behind_ = std::thread([this] { work_behind(); });
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(behind_mutex_);
    behind_job_.reset();
    return false;
  }
}

std::optional<LoopCheckpoints::Behind> LoopCheckpoints::wait_behind() {
  std::unique_lock lock(behind_mutex_);
  behind_changed_.wait(
      lock, [this] { return !behind_job_ || (behind_job_->walked && behind_job_->store == behind_job_->stored); });
  return std::exchange(behind_job_, std::nullopt);
}

void LoopCheckpoints::finish_behind() { store_behind_job(wait_behind()); }

// A walk ahead that no take used is dropped: the folder may have changed since.
void LoopCheckpoints::store_behind_job(std::optional<Behind> job) {
  if (!job || job->ahead) return;
  std::optional<std::string> failure = std::move(job->store_failure);
  if (!job->stored)
    if (auto stored = store_walk(job->trigger, job->ids, std::move(job->walk)); !stored)
      failure = std::move(stored.error());
  if (failure) late_.push_back({job->ids.session, job->trigger.call_id, job->trigger.tool_name, std::move(*failure)});
}

std::expected<void, std::string> LoopCheckpoints::store_walk(
    const agent::CheckpointTrigger& trigger, const agent::IdTriple& ids,
    std::optional<std::expected<checkpoint::WalkOutput, std::string>> walk) {
  if (!walk) return {};
  // Without a hook the walk is the opener's failure.
  if (!hook_) return std::unexpected(std::move(walk->error()));
  if (fenced_out(ids)) return {};
  const std::optional<objects::ObjectId> tree = *walk ? std::optional((*walk)->tree) : std::nullopt;
  auto stored = hook_->store_at(point_of(trigger), snapshot_ids(ids), std::move(*walk));
  stored_tree_ = stored ? tree : std::nullopt;
  return stored;
}

// It walks, and stores rows only of a job handed back: the turn's writes after the call, and its reads before the next
// request, would wait for it.
void LoopCheckpoints::work_behind() {
  std::unique_lock lock(behind_mutex_);
  for (;;) {
    behind_changed_.wait(lock, [this] {
      return (behind_job_ && (!behind_job_->walked || behind_job_->store != behind_job_->stored)) || closing_;
    });
    if (behind_job_ && behind_job_->walked && behind_job_->store && !behind_job_->stored) {
      // Nobody else touches a job handed back until it is stored.
      Behind& job = *behind_job_;
      lock.unlock();
      auto stored = store_walk(job.trigger, job.ids, std::move(job.walk));
      lock.lock();
      if (!stored) job.store_failure = std::move(stored.error());
      job.stored = true;
      behind_changed_.notify_all();
      continue;
    }
    if (!behind_job_ || behind_job_->walked) return;
    lock.unlock();
    std::optional<std::expected<checkpoint::WalkOutput, std::string>> walk;
    if (auto hook = opened(); !hook) walk = std::unexpected(std::move(hook.error()));
    else if (*hook) walk = (*hook)->walk();
    lock.lock();
    behind_job_->walk = std::move(walk);
    behind_job_->walked = true;
    behind_changed_.notify_all();
  }
}

// The turn's first snapshot runs beside it, and a failure of it is told with the next snapshot's result.
std::expected<void, std::string> LoopCheckpoints::take(const agent::CheckpointTrigger& trigger,
                                                       const agent::IdTriple& ids) {
  std::lock_guard lock(mutex_);
  // No tool ran while the first snapshot is taken, so the folder is still as the turn found it: the end's
  // snapshot follows on that thread and the turn ends now.
  if (trigger.occasion == agent::CheckpointOccasion::TurnEnd && beside_.joinable()) {
    std::lock_guard beside(beside_mutex_);
    if (!beside_ended_.load(std::memory_order_acquire)) {
      end_beside_.emplace(trigger, ids);
      return {};
    }
  }
  // The threads are the only users of the members until they are joined or waited for here.
  std::optional<std::string> earlier = join_beside();
  if (earlier) earlier = "the turn's first snapshot: " + *earlier;
  const auto told = [&](std::expected<void, std::string> taken) -> std::expected<void, std::string> {
    if (!earlier) return taken;
    if (taken) return std::unexpected(*earlier);
    return std::unexpected(taken.error() + "; " + *earlier);
  };
  std::optional<Behind> job = wait_behind();
  // A sub-agent's turn may share the hook: the walk is the call's only when its session's too.
  if (job && job->ahead && trigger.occasion == agent::CheckpointOccasion::PreTool &&
      job->trigger.call_id == trigger.call_id && job->ids.session == ids.session && job->ids.turn == ids.turn)
    return told(store_walk(trigger, ids, std::move(job->walk)));
  store_behind_job(std::move(job));
  if (open_ && trigger.occasion == agent::CheckpointOccasion::TurnStart) {
    try {
      auto body = [this, trigger, ids] {
        common::lower_thread_priority();
        if (auto taken = snapshot(trigger, ids); !taken) beside_failure_ = std::move(taken.error());
        std::unique_lock beside(beside_mutex_);
        if (auto end = std::exchange(end_beside_, std::nullopt)) {
          beside.unlock();
          (void)snapshot(end->first, end->second);  // the hook logs a failure; the turn has ended
          beside.lock();
        }
        beside_ended_.store(true, std::memory_order_release);
        beside_changed_.notify_all();
      };
      beside_ended_.store(false, std::memory_order_relaxed);
      beside_ = launch_thread(threads_.get(), std::move(body));
      if (earlier) return std::unexpected(*earlier);
      return {};
    } catch (const std::system_error&) {
      // No thread to be had: taken here, as without an opener.
    }
  }
  std::expected<void, std::string> taken;
  if (!trigger.behind || !start_behind(trigger, ids, false)) taken = snapshot(trigger, ids);
  return told(std::move(taken));
}

}  // namespace vantro::engine
