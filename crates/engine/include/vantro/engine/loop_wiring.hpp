#pragma once
// The agent loop's interfaces served by the engine's own services: the permission decision (the god-mode
// wrapper around the policy evaluator), the lifecycle hooks of a turn, the pending-interaction registry
// and the checkpoint router's turn snapshots.

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantro/agent/loop_services.hpp"
#include "vantro/checkpoint/walker.hpp"

namespace vantro::permissions {
class PermissionPolicy;
class HookRunner;
class InteractionRegistry;
}  // namespace vantro::permissions
namespace vantro::checkpoint {
class TurnSnapshotHook;
}
namespace vantro::store {
class WriteFence;
}

namespace vantro::engine {

class ThreadReserve;

// Allow, deny and reject pass as they are; an ask carries the evaluator's permission question. A grant
// wider than the turn is written by the policy's `remember`.
class LoopPolicy final : public agent::PolicyEvaluator {
 public:
  explicit LoopPolicy(std::shared_ptr<permissions::PermissionPolicy> policy) : policy_(std::move(policy)) {}
  agent::PolicyVerdict evaluate(const agent::PolicyRequest& request, std::stop_token stop) override;
  agent::FirstVerdict evaluate_at_once(const agent::PolicyRequest& request) override;
  void grant(const agent::PolicyRequest& request, transcript::GrantScope scope) override;
  [[nodiscard]] bool allows_everything() const override;

 private:
  std::shared_ptr<permissions::PermissionPolicy> policy_;
};

// The configured hook rules of a turn; an event the rules cannot name runs nothing.
class LoopHooks final : public agent::HookRunner {
 public:
  explicit LoopHooks(std::shared_ptr<permissions::HookRunner> runner) : runner_(std::move(runner)) {}
  agent::HookOutcome run(const agent::HookCall& call, std::stop_token stop) override;

 private:
  std::shared_ptr<permissions::HookRunner> runner_;
};

// Questions to the user through the registry; the answer comes through the turn's `control`.
class LoopInteractions final : public agent::InteractionHost {
 public:
  explicit LoopInteractions(std::shared_ptr<permissions::InteractionRegistry> registry)
      : registry_(std::move(registry)) {}
  [[nodiscard]] std::expected<transcript::InteractionDecision, std::string> request(
      const agent::InteractionRequest& request, std::stop_token stop, const Announce& announce) override;

 private:
  std::shared_ptr<permissions::InteractionRegistry> registry_;
};

// The turn's folder snapshots. The router's hook logs its own failures and never stops a turn. Given an opener,
// the shadow repository is opened and the turn-start snapshot taken on a thread of their own, beside the turn's
// first model request (nothing changes the folder before a tool runs). A snapshot asked for `behind` is walked on a
// thread of the hook's own, made on first use, while the turn records the call; its rows are stored by the next
// settle() or take(), on the caller's thread, so that the turn's writes never wait for it, and its failure is told
// by late_failures(). The same thread walks a call's snapshot before it ahead, while the call is judged; only that
// snapshot's take uses the walk. Every later snapshot, settle() and the end of the turn's use of this hook wait for
// those first, so they are taken and stored in order. A turn that ran no tool ends while its turn-start snapshot is
// still being taken: its turn-end snapshot is then taken after it on the same thread, and the turn's end does not
// wait for either (wait_beside() does, before the session goes to the next turn).
class LoopCheckpoints final : public agent::CheckpointHook {
 public:
  // None: checkpoints are off; an error: they are on and cannot be taken.
  using Opener = std::function<std::expected<std::shared_ptr<const checkpoint::TurnSnapshotHook>, std::string>()>;

  explicit LoopCheckpoints(std::shared_ptr<const checkpoint::TurnSnapshotHook> hook) : hook_(std::move(hook)) {}
  // `threads`, when given, may hand the snapshot's thread over. Once `fence` found its lock taken over, no snapshot
  // of its session is stored: it would name a turn another engine ended.
  explicit LoopCheckpoints(Opener open, std::shared_ptr<ThreadReserve> threads = nullptr,
                           std::shared_ptr<const store::WriteFence> fence = nullptr)
      : open_(std::move(open)), threads_(std::move(threads)), fence_(std::move(fence)) {}
  ~LoopCheckpoints() override;
  LoopCheckpoints(const LoopCheckpoints&) = delete;
  LoopCheckpoints& operator=(const LoopCheckpoints&) = delete;

  [[nodiscard]] std::expected<void, std::string> take(const agent::CheckpointTrigger& trigger,
                                                      const agent::IdTriple& ids) override;
  void walk_ahead(const agent::CheckpointTrigger& trigger, const agent::IdTriple& ids) override;
  void settle() override;
  void store_behind() override;
  void store_walked_behind() override;
  std::vector<agent::LateCheckpointFailure> late_failures(const common::SessionId& session) override;
  // Waits until the snapshots taken beside the turn are stored, or `stop` is asked; whether they are.
  bool wait_beside(std::stop_token stop);

 private:
  struct Behind {
    agent::CheckpointTrigger trigger;
    agent::IdTriple ids;
    bool ahead = false;   // walked for the take of `trigger` alone
    bool walked = false;  // the thread behind the turn is done with it
    // Handed back by store_walked_behind() for the thread behind to store; `stored` once it has, and its failure.
    bool store = false;
    bool stored = false;
    std::optional<std::string> store_failure{};
    std::optional<std::expected<checkpoint::WalkOutput, std::string>> walk{};  // none: checkpoints are off
  };

  std::expected<void, std::string> snapshot(const agent::CheckpointTrigger& trigger, const agent::IdTriple& ids);
  bool fenced_out(const agent::IdTriple& ids) const;
  // Joins the snapshot taken beside the turn; its failure, if it had one.
  std::optional<std::string> join_beside();
  // The hook, opened on first use; none when checkpoints are off.
  std::expected<std::shared_ptr<const checkpoint::TurnSnapshotHook>, std::string> opened();
  // Hands the snapshot to the thread behind the turn (`ahead`: its walk only); false when no thread can be made.
  bool start_behind(const agent::CheckpointTrigger& trigger, const agent::IdTriple& ids, bool ahead);
  // Waits for what was handed behind, if anything, and takes it back.
  std::optional<Behind> wait_behind();
  // The same, and its rows stored here; a failure stays for late_failures().
  void finish_behind();
  void store_behind_job(std::optional<Behind> job);
  // A walk's rows; none walked: checkpoints are off.
  std::expected<void, std::string> store_walk(const agent::CheckpointTrigger& trigger, const agent::IdTriple& ids,
                                              std::optional<std::expected<checkpoint::WalkOutput, std::string>> walk);
  void work_behind();

  std::mutex mutex_;
  Opener open_;
  std::shared_ptr<const checkpoint::TurnSnapshotHook> hook_;
  std::shared_ptr<ThreadReserve> threads_;
  std::shared_ptr<const store::WriteFence> fence_;
  std::thread beside_;
  std::optional<std::string> beside_failure_;  // written by the thread, read once it is joined
  std::atomic<bool> beside_ended_{false};      // the thread is done: joining it waits for nothing
  std::mutex beside_mutex_;                    // guards `end_beside_` and the setting of `beside_ended_`
  std::condition_variable_any beside_changed_;
  // The turn-end snapshot of a turn that ran no tool, taken by the thread beside once its first one is.
  std::optional<std::pair<agent::CheckpointTrigger, agent::IdTriple>> end_beside_;
  std::optional<std::string> open_failure_;       // why the opener gave no hook
  std::optional<objects::ObjectId> stored_tree_;  // of the walk last stored here, when it was stored whole

  // The thread behind the turn uses the members above only while a job is handed to it, when every other use of
  // them waits for it first. It stores rows only of a job store_walked_behind() hands back, while the request
  // goes out, so that the turn's writes after the call and its reads for the request never wait for it.
  std::thread behind_;
  std::mutex behind_mutex_;
  std::condition_variable behind_changed_;
  std::optional<Behind> behind_job_;                // handed over and not yet stored
  std::vector<agent::LateCheckpointFailure> late_;  // found by store_behind_job(), told by late_failures()
  bool closing_ = false;
};

}  // namespace vantro::engine
